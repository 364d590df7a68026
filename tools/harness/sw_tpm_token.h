// A TPM of its own for a test or a benchmark: swtpm on 127.0.0.1 behind the
// TPM's resource manager (tpm2-abrmd) on a D-Bus session bus of its own, and
// a tpm2-pkcs11 store holding a token "line" with PIN 1234 in a file only its
// owner reads. The module and the tools started afterwards find it through
// the environment (TPM2_PKCS11_STORE, TPM2_PKCS11_TCTI,
// DBUS_SESSION_BUS_ADDRESS). All Debian packages: swtpm, tpm2-abrmd,
// libtss2-tcti-tabrmd0, libtpm2-pkcs11-1, libtpm2-pkcs11-tools, tpm2-tools.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_ports.h"

namespace testsupport {

class SwTpmToken {
 public:
  static constexpr char kModule[] = "/usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so";
  static bool Available() {
    namespace fs = std::filesystem;
    for (const char* p : {kModule, "/usr/bin/swtpm", "/usr/sbin/tpm2-abrmd", "/usr/bin/dbus-daemon", "/usr/bin/tpm2_ptool",
                          "/usr/lib/x86_64-linux-gnu/libtss2-tcti-tabrmd.so.0"})
      if (!fs::exists(p)) return false;
    return true;
  }

  SwTpmToken() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenta-tpm-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    m_dir = pattern;
    std::filesystem::create_directories(m_dir + "/state");
    std::filesystem::create_directories(m_dir + "/store");
    // The swtpm transport finds the control channel on the next port.
    int port = loopback::FreePort();
    for (int i = 0; i < 20 && (port == 0 || port >= 65535 || loopback::Bound(port + 1) == 0); ++i) port = loopback::FreePort();
    m_swtpm = Start({"swtpm", "socket", "--tpmstate", "dir=" + m_dir + "/state", "--tpm2", "--server",
                     "type=tcp,port=" + std::to_string(port) + ",bindaddr=127.0.0.1", "--ctrl",
                     "type=tcp,port=" + std::to_string(port + 1) + ",bindaddr=127.0.0.1", "--flags",
                     "not-need-init,startup-clear"});
    // The resource manager gives up on a TPM that does not answer yet.
    for (int i = 0; i < 100 && !loopback::Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A bus of its own: "--print-address" and "--print-pid" on one line each.
    if (!Capture("dbus-daemon --session --fork --print-address=1 --print-pid=1", m_output)) return;
    const size_t nl = m_output.find('\n');
    const std::string address = m_output.substr(0, nl);
    m_dbus = static_cast<pid_t>(std::atoi(m_output.c_str() + nl + 1));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::vector<std::string> abrmd = {"tpm2-abrmd", "--session",
                                      "--tcti=swtpm:host=127.0.0.1,port=" + std::to_string(port)};
    if (::geteuid() == 0) abrmd.push_back("--allow-root");
    m_abrmd = Start(abrmd);
    ::setenv("TPM2_PKCS11_STORE", (m_dir + "/store").c_str(), 1);
    ::setenv("TPM2_PKCS11_TCTI", "tabrmd:bus_type=session", 1);
    ::setenv("TPM2TOOLS_TCTI", "tabrmd:bus_type=session", 1);
    ::setenv("TPM2_PKCS11_LOG_LEVEL", "0", 1);
    std::ofstream(PinFile()) << "1234\n";
    ::chmod(PinFile().c_str(), 0600);
    // The resource manager takes its bus name a moment after it starts.
    bool initialized = false;
    for (int i = 0; i < 20 && !initialized; ++i) {
      initialized = Run("tpm2_ptool init --path '" + m_dir + "/store'");
      if (!initialized) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!initialized) {
      std::ifstream log(m_dir + "/tpm2-abrmd.log");
      m_output += "tpm2-abrmd said:\n" + std::string(std::istreambuf_iterator<char>(log), {});
    }
    m_ready = initialized && Run("tpm2_ptool addtoken --pid=1 --label=line --sopin=5678 --userpin=1234 --path '" +
                                 m_dir + "/store'");
  }
  ~SwTpmToken() {
    for (pid_t pid : {m_abrmd, m_swtpm, m_dbus})
      if (pid > 0) ::kill(pid, SIGTERM);
    for (pid_t pid : {m_abrmd, m_swtpm})
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "TPM2_PKCS11_STORE", "TPM2_PKCS11_TCTI", "TPM2TOOLS_TCTI",
                             "TPM2_PKCS11_LOG_LEVEL"})
      ::unsetenv(name);
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  SwTpmToken(const SwTpmToken&) = delete;
  SwTpmToken& operator=(const SwTpmToken&) = delete;

  bool Ready() const { return m_ready; }
  const std::string& Output() const { return m_output; }
  std::string PinFile() const { return m_dir + "/pin"; }
  std::string Uri(const std::string& object) const {
    return "pkcs11:token=line;object=" + object + "?module-path=" + kModule + "&pin-source=file:" + PinFile();
  }
  bool Run(const std::string& command) {
    std::string out;
    const bool ok = Capture(command, out);
    m_output += command + "\n" + out;
    return ok;
  }

 private:
  static bool Capture(const std::string& command, std::string& out) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return false;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  pid_t Start(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const std::string log = m_dir + "/" + args[0] + ".log";
      if (FILE* f = std::freopen(log.c_str(), "w", stdout)) ::dup2(::fileno(f), STDERR_FILENO);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  std::string m_dir, m_output;
  pid_t m_swtpm = -1, m_abrmd = -1, m_dbus = -1;
  bool m_ready = false;
};

}  // namespace testsupport
