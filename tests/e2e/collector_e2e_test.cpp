// The records of two stations reach one place through an existing
// collector, as the README shows it: on each station Debian's rsyslog reads
// the records files (imfile) and forwards each line over TCP; a second
// rsyslog on 127.0.0.1 stores the lines, and quenta-report sums them there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_fixture.h"
#include "jobrecord.h"

using namespace std::chrono_literals;

namespace {

constexpr char kRsyslogd[] = "/usr/sbin/rsyslogd";

int FreeTcpPort() {
  // The kernel hands out a free port for port 0; a short-lived listener finds one.
  const auto r = testsupport::RunCommand(
      "python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'");
  return r.status == 0 ? std::atoi(r.output.c_str()) : 0;
}

// One rsyslogd in the foreground on its own configuration and state.
class Rsyslog {
 public:
  Rsyslog(const std::string& dir, const std::string& config) : m_dir(dir) {
    testsupport::MakeDirs(dir + "/state");
    testsupport::WriteFile(dir + "/rsyslog.conf", "global(workDirectory=\"" + dir + "/state\")\n" + config);
    m_pid = ::fork();
    if (m_pid == 0) {
      const std::string log = dir + "/rsyslogd.out";
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      ::execl(kRsyslogd, kRsyslogd, "-n", "-f", (dir + "/rsyslog.conf").c_str(), "-i", (dir + "/rsyslogd.pid").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Rsyslog() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  bool Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
  std::string Output() const {
    const std::string out = m_dir + "/rsyslogd.out";
    return testsupport::FileExists(out) ? testsupport::ReadFile(out) : "";
  }

 private:
  std::string m_dir;
  pid_t m_pid = -1;
};

class Collector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kRsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed (./run installs it)";
  }
};

TEST_F(Collector, TwoStationsRecordsReachOnePlace) {
  testsupport::TempDir dir;
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  const std::string collected = dir / "collected/records.jsonl";
  testsupport::MakeDirs(dir / "collected");
  Rsyslog central(dir / "central",
                  "module(load=\"imtcp\")\n"
                  "template(name=\"recordOnly\" type=\"string\" string=\"%msg:2:$%\\n\")\n"
                  "ruleset(name=\"records\") {\n"
                  "  action(type=\"omfile\" file=\"" + collected + "\" template=\"recordOnly\")\n"
                  "}\n"
                  "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" ruleset=\"records\")\n");

  std::vector<std::unique_ptr<harness::Station>> stations;
  std::vector<std::unique_ptr<Rsyslog>> shippers;
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<harness::Station>(testsupport::BinDir());
    s->WriteKey();
    s->BindAt({1, 2});
    s->SetIni("RECORDS", "Folder", s->StationDir() + "/records");
    testsupport::MakeDirs(s->StationDir() + "/records");
    // The station's shipper: every line of every records file, as it is appended.
    shippers.push_back(std::make_unique<Rsyslog>(
        dir / ("station" + std::to_string(i)),
        "module(load=\"imfile\")\n"
        "input(type=\"imfile\" file=\"" + s->StationDir() + "/records/*.jsonl\" tag=\"quenta-records\""
        " ruleset=\"ship\" freshStartTail=\"off\")\n"
        "ruleset(name=\"ship\") {\n"
        "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" protocol=\"tcp\""
        " action.resumeRetryCount=\"-1\" queue.type=\"LinkedList\" queue.filename=\"ship\" queue.saveOnShutdown=\"on\")\n"
        "}\n"));
    stations.push_back(std::move(s));
  }
  for (auto& s : stations) {
    const harness::Group& g = s->AddGroup(0, e2e::kPayload);
    s->Launch(true);
    ASSERT_TRUE(s->WaitForLine("reset 10", 20000));
    std::this_thread::sleep_for(500ms);
    termsim::Config c;
    c.keyHash = g.keyHash;
    s->Plug("1-1", 1, c);
  }
  for (auto& s : stations)
    ASSERT_TRUE(s->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << s->AllLines();

  std::string text;
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(100ms)) {
    text = testsupport::FileExists(collected) ? testsupport::ReadFile(collected) : "";
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
  }
  ASSERT_TRUE(central.Running()) << central.Output();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text << "\ncentral: " << central.Output()
                                                           << "\nshipper: " << shippers[0]->Output();
  size_t at = 0;
  for (int n = 0; n < 2; ++n) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const auto r = records::FromJsonLine(line);
    ASSERT_TRUE(r) << "not a whole record after the trip: " << line;
    EXPECT_EQ(r->result, records::kSuccess);
    at = end + 1;
  }
  const auto report = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --csv '" + collected + "'");
  EXPECT_EQ(report.status, 0);
  EXPECT_NE(report.output.find("\nall,all,2,2,0,0,"), std::string::npos) << report.output;
}

}  // namespace
