// A SoftHSM2 token of its own (Debian's softhsm2), for a test or the demo:
// its own token folder through SOFTHSM2_CONF, which the station started
// afterwards inherits, a token "line" with PIN 1234 in a file only its
// owner reads, and keys imported into it.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pkgmaker.h"

namespace testsupport {

class SoftToken {
 public:
  static constexpr char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
  static bool Available() { return std::filesystem::exists(kModule); }

  // In `folder` (made; kept), or in a temporary folder of its own (removed
  // with it).
  explicit SoftToken(const std::string& folder = {}) {
    if (folder.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "quenta-token-XXXXXX").string();
      if (::mkdtemp(pattern.data())) m_dir = pattern;
      m_temporary = true;
    } else {
      m_dir = folder;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_dir + "/tokens", ec);
    Write(m_dir + "/softhsm2.conf",
          "directories.tokendir = " + m_dir + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv("SOFTHSM2_CONF", (m_dir + "/softhsm2.conf").c_str(), 1);
    Write(PinFile(), "1234\n");
    ::chmod(PinFile().c_str(), 0600);
    m_ready = !m_dir.empty() && Run("softhsm2-util --init-token --free --label line --pin 1234 --so-pin 5678");
  }
  ~SoftToken() {
    if (m_server > 0) {
      ::kill(m_server, SIGTERM);
      ::waitpid(m_server, nullptr, 0);
      ::unsetenv("P11_KIT_SERVER_ADDRESS");
    }
    ::unsetenv("SOFTHSM2_CONF");
    std::error_code ec;
    if (m_temporary && !m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  SoftToken(const SoftToken&) = delete;
  SoftToken& operator=(const SoftToken&) = delete;

  bool Ready() const { return m_ready; }
  const std::string& Output() const { return m_output; }
  std::string PinFile() const { return m_dir + "/pin"; }
  std::string Folder() const { return m_dir; }
  // The URI of key `object` on the token, its PIN from `pinFile`.
  std::string Uri(const std::string& object, const std::string& pinFile = "") const {
    return "pkcs11:token=line;object=" + object + "?module-path=" + kModule +
           "&pin-source=file:" + (pinFile.empty() ? PinFile() : pinFile);
  }
  // The token served by `p11-kit server` from a process of its own, as a
  // smart card or an HSM holds its keys outside the station's process: the
  // station reaches it through p11-kit's client module (ServedUri), the
  // server's address in P11_KIT_SERVER_ADDRESS, which it inherits.
  static std::string ClientModule() {
    for (const char* arch : {"x86_64-linux-gnu", "aarch64-linux-gnu", "i386-linux-gnu"}) {
      const std::string path = std::string("/usr/lib/") + arch + "/pkcs11/p11-kit-client.so";
      if (std::filesystem::exists(path)) return path;
    }
    return {};
  }
  static bool CanServe() { return Available() && !ClientModule().empty() && std::filesystem::exists("/usr/bin/p11-kit"); }
  bool Serve() {
    const std::string socket = m_dir + "/p11-kit.socket";
    m_server = ::fork();
    if (m_server == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that ends early
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
      ::execl("/usr/bin/p11-kit", "p11-kit", "server", "-f", "-n", socket.c_str(), "-p", kModule, "pkcs11:token=line",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (m_server < 0) return false;
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) ::usleep(50000);
    ::setenv("P11_KIT_SERVER_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return std::filesystem::exists(socket);
  }
  std::string ServedUri(const std::string& object) const {
    return "pkcs11:token=line;object=" + object + "?module-path=" + ClientModule() + "&pin-source=file:" + PinFile();
  }
  // A PKCS #8 file of the token's folder, imported as `label` with `id`.
  bool Import(const std::string& file, const std::string& label, const std::string& id) {
    return Run("softhsm2-util --import " + file + " --token line --label " + label + " --id " + id + " --pin 1234");
  }
  // A station key made by quenta-pkg, imported as `label`; no copy is left.
  bool ImportStationKey(const pkgmaker::StationKey& k, const std::string& label) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    mbedtls_mpi n, e, d, p, q;
    for (mbedtls_mpi* m : {&n, &e, &d, &p, &q}) mbedtls_mpi_init(m);
    bool ok = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) == 0 &&
              mbedtls_mpi_read_string(&n, 16, k.N.c_str()) == 0 && mbedtls_mpi_read_string(&e, 16, k.E.c_str()) == 0 &&
              mbedtls_mpi_read_string(&d, 16, k.D.c_str()) == 0 && mbedtls_mpi_read_string(&p, 16, k.P.c_str()) == 0 &&
              mbedtls_mpi_read_string(&q, 16, k.Q.c_str()) == 0 &&
              mbedtls_rsa_import(mbedtls_pk_rsa(pk), &n, &p, &q, &d, &e) == 0 &&
              mbedtls_rsa_complete(mbedtls_pk_rsa(pk)) == 0;
    unsigned char pem[8192] = {};
    ok = ok && mbedtls_pk_write_key_pem(&pk, pem, sizeof pem) == 0;
    for (mbedtls_mpi* m : {&n, &e, &d, &p, &q}) mbedtls_mpi_free(m);
    mbedtls_pk_free(&pk);
    if (!ok) return false;
    Write(m_dir + "/rsa.pem", reinterpret_cast<const char*>(pem));
    mbedtls_platform_zeroize(pem, sizeof pem);
    ok = Run("openssl pkcs8 -topk8 -nocrypt -in rsa.pem -out key.p8") && Import("key.p8", label, "01");
    std::filesystem::remove(m_dir + "/rsa.pem");
    std::filesystem::remove(m_dir + "/key.p8");
    return ok;
  }
  // A command in the token's folder; its output kept for a failure's message.
  bool Run(const std::string& command) {
    m_output += command + "\n";
    FILE* out = ::popen(("cd '" + m_dir + "' && " + command + " 2>&1").c_str(), "r");
    if (!out) return false;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) m_output.append(buffer, n);
    const int status = ::pclose(out);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string m_dir;
  bool m_temporary = false;
  std::string m_output;
  bool m_ready = false;
  pid_t m_server = -1;
};

}  // namespace testsupport
