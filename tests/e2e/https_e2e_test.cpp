// Packages over HTTPS from a real nginx on 127.0.0.1 with certificates of a
// test CA that the station's trust store (under its system root) holds:
// the fetch itself, then the station end to end. Refusals end in the fetch
// box with their cause in the event log.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>

#include "e2e_fixture.h"
#include "package.h"
#include "system.h"
#include "line_servers.h"
#include "test_ca.h"

using namespace std::chrono_literals;
using harness::Station;

namespace {

// The result is the first of two fixed paths that is executable; PATH is not searched. An empty
// string means neither is, which Start turns into its error text.
std::string FindNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// One nginx for the suite: the package folder over https with a good
// certificate, plain http that redirects there, and three servers whose
// certificates the fetch must refuse.
class Nginx {
 public:
  // The values index m_ports and the certificate list in Start. kGood must stay ahead of
  // kRedirect, because the redirect's config line is built from the port that kGood got in an
  // earlier pass of the loop. kCount stays last, as it sizes the arrays.
  enum Server { kGood, kRedirect, kOtherCa, kWrongHost, kExpired, kCount };

  bool Start() {
    if (FindNginx().empty()) {
      m_error = "nginx is not installed (Debian package nginx-light; ./run deps installs it)";
      return false;
    }
    // The process id in the folder name keeps test programs running side by side out of each
    // other's files.
    m_dir = std::filesystem::temp_directory_path() / ("quenta-nginx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir / "www");
    std::filesystem::create_directories(m_dir / "tmp");
    // This authority is never written to a trust store by Trust, so its certificate names the
    // right address but has an unknown issuer.
    testca::Authority other("Another Line CA");
    const auto good = m_ca.Issue("127.0.0.1");
    const auto foreign = other.Issue("127.0.0.1");
    // Each bad certificate has one defect, so the refusal can have one cause: this one has the
    // trusted issuer and valid dates but another host, the next the right host but a validity long
    // past.
    const auto wrongHost = m_ca.Issue("packages.other-line.example");
    const auto expired = m_ca.Issue("127.0.0.1", "20200101000000", "20210101000000");
    // Indexed by Server. The redirect speaks plain http and has no certificate; the loop continues
    // before it would dereference the nullptr.
    const testca::Authority::Issued* certs[] = {&good, nullptr, &foreign, &wrongHost, &expired};
    std::string servers;
    for (int s = 0; s < kCount; ++s) {
      m_ports[s] = testsupport::FreeTcpPort();
      if (s == kRedirect) {
        // nginx fills in $request_uri itself, so a request for /fetch.bin is sent on to /fetch.bin
        // on the good server.
        servers += "  server { listen 127.0.0.1:" + std::to_string(m_ports[s]) +
                   "; return 301 https://127.0.0.1:" + std::to_string(m_ports[kGood]) + "$request_uri; }\n";
        continue;
      }
      const std::string name = "server" + std::to_string(s);
      testsupport::WriteFile((m_dir / (name + ".crt")).string(), certs[s]->certificatePem);
      testsupport::WriteFile((m_dir / (name + ".key")).string(), certs[s]->keyPem);
      servers += "  server { listen 127.0.0.1:" + std::to_string(m_ports[s]) + " ssl; ssl_certificate " +
                 (m_dir / (name + ".crt")).string() + "; ssl_certificate_key " + (m_dir / (name + ".key")).string() +
                 "; root " + (m_dir / "www").string() + "; }\n";
    }
    const std::string d = m_dir.string();
    // Started as root, nginx would hand its workers to an unprivileged user that may not be able
    // to read this folder, hence the user line. The temp paths lie in the folder too, so that an
    // ordinary user can start nginx without write access to the system's directories.
    const std::string conf = std::string(::geteuid() == 0 ? "user root;\n" : "") +
                             "worker_processes 1;\nerror_log " + d + "/error.log;\npid " + d +
                             "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                             "  client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;\n"
                             "  fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp; scgi_temp_path " + d +
                             "/tmp;\n  default_type application/octet-stream;\n" + servers + "}\n";
    testsupport::WriteFile(d + "/nginx.conf", conf);
    m_pid = ::fork();
    // With "daemon off" nginx stays the direct child, so m_pid is the process that Stop signals
    // and reaps. If exec fails, _exit ends the child before it can run on into the tests.
    if (m_pid == 0) {
      const std::string nginx = FindNginx();
      ::execl(nginx.c_str(), nginx.c_str(), "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-g", "daemon off;",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 100 rounds with 50 ms pauses, about 5 seconds. All five ports must answer in the same
    // round, so no test meets a server that is still starting.
    for (int i = 0; i < 100; ++i) {
      bool all = true;
      for (int s = 0; s < kCount; ++s) all = all && testsupport::Listening(m_ports[s]);
      if (all) return true;
      std::this_thread::sleep_for(50ms);
    }
    m_error = "nginx did not start: " + testsupport::ReadFile(d + "/error.log");
    return false;
  }
  void Stop() {
    // The guard matters: kill with -1 would signal every process the user may signal. It also
    // makes Stop harmless after a Start that never forked, and when called twice.
    if (m_pid > 0) {
      ::kill(m_pid, SIGQUIT);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    // The folder goes after nginx has exited, and the error code keeps a failed removal from
    // throwing during teardown.
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    testsupport::WriteFile((m_dir / "www" / name).string(), std::string(bytes.begin(), bytes.end()));
  }
  std::string Url(Server s, const std::string& name) const {
    return std::string(s == kRedirect ? "http" : "https") + "://127.0.0.1:" + std::to_string(m_ports[s]) + "/" + name;
  }
  // The trust store of a machine that has installed the line's CA.
  void Trust(const std::string& root) const {
    testsupport::MakeDirs(root + "/etc/ssl/certs");
    testsupport::WriteFile(root + "/etc/ssl/certs/ca-certificates.crt", m_ca.CertificatePem());
  }
  const std::string& Error() const { return m_error; }

 private:
  testca::Authority m_ca{"Quenta Test Line CA"};
  std::filesystem::path m_dir;
  int m_ports[kCount] = {};
  pid_t m_pid = -1;
  std::string m_error;
};

Nginx* g_nginx = nullptr;

class NginxEnvironment : public ::testing::Environment {
 public:
  // A fatal failure here makes gtest skip the tests but still call TearDown, so Stop must cope
  // with a half-finished Start.
  void SetUp() override {
    g_nginx = new Nginx;
    if (!g_nginx->Start()) FAIL() << g_nginx->Error();
  }
  void TearDown() override {
    g_nginx->Stop();
    delete g_nginx;
    g_nginx = nullptr;
  }
};

// Registration has to happen before RUN_ALL_TESTS, which this static initializer ensures. gtest
// owns the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NginxEnvironment);

struct Refusal {
  const char* name;
  Nginx::Server server;
  const char* cause;  // a piece of the fetch's reason
};

// kRows takes its causes from here by position, so a row inserted or moved must be followed there.
const Refusal kRefusals[] = {
    {"another_ca", Nginx::kOtherCa, "unable to get local issuer certificate"},
    {"wrong_host", Nginx::kWrongHost, "no alternative certificate subject name matches target host name '127.0.0.1'"},
    {"expired", Nginx::kExpired, "certificate has expired"},
};

// The fetch in this process, its system root holding the trust store.
class HttpsFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nginx->Trust(m_root.path());
    platform::SetSystemRoot(m_root.path());
    std::vector<uint8_t> bytes(300000);
    // The values run 0, 7, 14 and wrap at 256 (index 37 gives 259, stored as 3), so a block lost
    // or shifted by other than a multiple of 256 bytes shows in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    g_nginx->Put("fetch.bin", bytes);
    m_expected = bytes;
  }
  // The system root is process-wide; without the reset, later tests would look in this test's
  // temporary folder.
  void TearDown() override { platform::SetSystemRoot("/"); }
  bool Fetch(const std::string& url, std::string& why) {
    m_buffer.assign(package::kCacheCapacity, 0);
    // Goes in as the room available and comes back as the bytes received. After a failure the
    // buffer is emptied, so old bytes cannot pass for a result.
    uint32_t length = package::kCacheCapacity;
    const bool ok = package::FetchUrl(url, m_buffer.data(), length, {}, &why);
    m_buffer.resize(ok ? length : 0);
    return ok;
  }
  testsupport::TempDir m_root;
  std::vector<uint8_t> m_buffer, m_expected;
};

TEST_F(HttpsFetch, TrustedCertificateAndRedirectFromHttp) {
  for (Nginx::Server s : {Nginx::kGood, Nginx::kRedirect}) {
    std::string why;
    EXPECT_TRUE(Fetch(g_nginx->Url(s, "fetch.bin"), why)) << why;
    EXPECT_EQ(m_buffer, m_expected);
  }
}

TEST_F(HttpsFetch, RefusedCertificatesNameTheirCause) {
  for (const Refusal& r : kRefusals) {
    std::string why;
    EXPECT_FALSE(Fetch(g_nginx->Url(r.server, "fetch.bin"), why)) << r.name;
    // A refusal alone would also come from a dead server; the cause shows that the certificate was
    // what failed.
    EXPECT_NE(why.find(r.cause), std::string::npos) << r.name << ": " << why;
  }
}

TEST_F(HttpsFetch, WithoutTheLinesCaInTheStoreNothingIsTrusted) {
  std::filesystem::remove(m_root.path() + "/etc/ssl/certs/ca-certificates.crt");
  // The store holds a well-formed but unrelated CA, so the good server is refused for its issuer
  // and not for a missing file.
  testsupport::WriteFile(m_root.path() + "/etc/ssl/certs/ca-certificates.crt", testca::Authority("Unrelated").CertificatePem());
  std::string why;
  EXPECT_FALSE(Fetch(g_nginx->Url(Nginx::kGood, "fetch.bin"), why));
  EXPECT_NE(why.find("unable to get local issuer certificate"), std::string::npos) << why;
}

// The station end to end: its root's trust store holds the line's CA.
struct Row {
  const char* name;
  Nginx::Server server;
  const char* cause;  // nullptr: the job succeeds
};

class HttpsStation : public e2e::StationTest, public ::testing::WithParamInterface<Row> {};

TEST_P(HttpsStation, FetchesOrRefusesWithItsCause) {
  const Row& row = GetParam();
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  // The package bytes are copied to nginx under the row's own name, so rows do not overwrite each
  // other's file.
  g_nginx->Put(std::string(row.name) + ".pkg", station->ServedBytes("/group0.pkg"));
  station->SetIni("DATABASE", "URLZel-0", g_nginx->Url(row.server, std::string(row.name) + ".pkg"));
  // The address and the trust store are both in place before the launch, so the station starts
  // with them.
  g_nginx->Trust(station->Root());
  LaunchAndSettle();
  auto& t = Plug("1-1", 1, g.keyHash);
  if (!row.cause) {
    ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
    t.WaitUntilDone(5000);
    EXPECT_EQ(t.Body(), e2e::BodyOf(g));
    return;
  }
  ASSERT_TRUE(station->WaitForLine("message Failed to read the App, please contact the manufacturer!", 60000))
      << station->AllLines();
  bool logged = false;
  // One line must be a log line and hold both pieces; rfind at position 0 tests how the line
  // begins.
  for (const std::string& line : station->Lines())
    logged |= line.rfind("log ", 0) == 0 && line.find("package fetch failed") != std::string::npos &&
              line.find(row.cause) != std::string::npos;
  EXPECT_TRUE(logged) << station->AllLines();
  EXPECT_TRUE(t.Body().empty());
}

const Row kRows[] = {
    {"https", Nginx::kGood, nullptr},
    {"redirect_from_http", Nginx::kRedirect, nullptr},
    {"another_ca", Nginx::kOtherCa, kRefusals[0].cause},
    {"wrong_host", Nginx::kWrongHost, kRefusals[1].cause},
    {"expired", Nginx::kExpired, kRefusals[2].cause},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HttpsStation, ::testing::ValuesIn(kRows), [](const auto& p) { return std::string(p.param.name); });

}  // namespace
