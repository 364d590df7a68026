// The line's engines on 127.0.0.1 for tests: Debian's rsyslog as the records'
// collector, a throw-away PostgreSQL cluster, and a TCP relay between a
// station and its collector that breaks or slows the connection on purpose.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <glob.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jobrecord.h"
#include "loopback_ports.h"
#include "test_support.h"

namespace testsupport {

inline constexpr char kRsyslogd[] = "/usr/sbin/rsyslogd";

// Why the collector as shipped cannot run here ("" it can): rsyslog and the
// modules its configuration loads.
inline std::string CollectorMissing() {
  if (::access(kRsyslogd, X_OK) != 0) return "rsyslog is not installed (./run installs it)";
  for (const char* module : {"imrelp.so", "omprog.so"})
    if (!std::filesystem::exists(std::string("/usr/lib/x86_64-linux-gnu/rsyslog/") + module))
      return std::string(module) + " is not installed (./run installs rsyslog and rsyslog-relp)";
  return {};
}

// A port no one listens on now, from the kernel.
inline int FreeTcpPort() { return loopback::FreePort(); }

// A port for a server another process binds a while later (rsyslogd's
// inputs): below the range the kernel gives outgoing connections, which
// would take a port of that range meanwhile, and drawn at random, so that
// tests starting servers at once rarely draw the same.
inline int FreeServerPort() {
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  std::lock_guard<std::mutex> guard(lock);
  for (int tries = 0; tries < 100; ++tries) {
    const int port = 20000 + static_cast<int>(random() % 12000);
    if (loopback::Bound(port) == port) return port;
  }
  return FreeTcpPort();
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool Listening(int port) { return loopback::Listening(port); }

// One rsyslogd in the foreground on its own configuration and state; Stop
// and Start again keep both (its queues survive, as on a line).
class Rsyslog {
 public:
  Rsyslog(const std::string& dir, const std::string& config, int waitForPort = 0) : m_dir(dir), m_port(waitForPort) {
    MakeDirs(dir + "/state");
    WriteFile(dir + "/rsyslog.conf", "global(workDirectory=\"" + dir + "/state\")\n" + config);
    Start();
  }
  ~Rsyslog() { Stop(); }
  void Start() {
    if (m_pid > 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      const std::string log = m_dir + "/rsyslogd.out";
      if (!std::freopen(log.c_str(), "a", stdout) || !std::freopen(log.c_str(), "a", stderr)) ::_exit(126);
      ::execl(kRsyslogd, kRsyslogd, "-n", "-f", (m_dir + "/rsyslog.conf").c_str(), "-i",
              (m_dir + "/rsyslogd.pid").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; m_port && i < 200 && !Listening(m_port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  void Stop() { End(SIGTERM); }
  // As a crash or the OOM killer ends it: nothing saved, nothing said.
  void Kill() { End(SIGKILL); }
  bool Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
  std::string Output() const {
    const std::string out = m_dir + "/rsyslogd.out";
    return FileExists(out) ? ReadFile(out) : "";
  }

 private:
  void End(int signal) {
    if (m_pid <= 0) return;
    ::kill(m_pid, signal);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  std::string m_dir;
  int m_port = 0;
  pid_t m_pid = -1;
};

// The processes whose parent is `parent`, from /proc.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    if (!FileExists(e.path().string() + "/stat")) continue;
    stat = ReadFile(e.path().string() + "/stat");
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// A PostgreSQL cluster of its own in a fresh folder, on 127.0.0.1 and a free
// port, every local connection trusted; removed at the end. PostgreSQL will
// not run as root: as root the cluster is the postgres user's. `settings`:
// more server settings ("-c shared_buffers=1GB").
class Postgres {
 public:
  explicit Postgres(const std::string& settings = "") {
    glob_t g{};
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      m_bin = g.gl_pathv[g.gl_pathc - 1];
      m_bin.resize(m_bin.size() - std::string("/pg_ctl").size());
    }
    ::globfree(&g);
    if (m_bin.empty()) return;
    char folder[] = "/tmp/quenta-pg-XXXXXX";
    if (!::mkdtemp(folder)) return;
    m_dir = folder;
    m_port = FreeTcpPort();
    const std::string as = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    if (::geteuid() == 0 && RunCommand("chown postgres '" + m_dir + "'").status != 0) return;
    if (RunCommand(as + m_bin + "/initdb -D '" + m_dir + "/data' --auth=trust -U postgres -E UTF8 --locale=C.UTF-8 >'" + m_dir +
                   "/initdb.out' 2>&1")
            .status != 0)
      return;
    m_ctl = as + m_bin + "/pg_ctl -D '" + m_dir + "/data' -l '" + m_dir + "/server.log' -o \"-p " +
            std::to_string(m_port) + " -k " + m_dir + " -c listen_addresses=127.0.0.1 -c fsync=off " + settings + "\"";
    m_ready = Start();
  }
  ~Postgres() {
    if (!m_ctl.empty()) RunCommand(m_ctl + " -m immediate stop >/dev/null 2>&1");
    if (!m_dir.empty()) RemoveTree(m_dir);
  }
  bool Ready() const { return m_ready; }
  bool Start() { return RunCommand(m_ctl + " -w start >/dev/null 2>&1").status == 0; }
  bool Stop() { return RunCommand(m_ctl + " -w -m fast stop >/dev/null 2>&1").status == 0; }
  // The postmaster and every process of the cluster killed at once, as a
  // crash of the database's machine leaves it (the next Start recovers).
  bool KillAll() {
    const pid_t postmaster = Postmaster();
    if (postmaster <= 0) return false;
    const std::vector<pid_t> children = ChildrenOf(postmaster);
    ::kill(postmaster, SIGKILL);
    for (pid_t child : children) ::kill(child, SIGKILL);
    for (int i = 0; i < 200 && ::kill(postmaster, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return true;
  }
  // The server process of each session of `application`, killed (the
  // postmaster then restarts every session, as after any backend's crash).
  int KillSessionsOf(const std::string& application) {
    const auto r = Sql("postgres", "SELECT pid FROM pg_stat_activity WHERE application_name = '" + application + "'");
    int killed = 0;
    for (size_t at = 0, end; r.status == 0 && (end = r.output.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string pid = r.output.substr(at, end - at);
      if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos && ::kill(std::stoi(pid), SIGKILL) == 0)
        ++killed;
    }
    return killed;
  }
  pid_t Postmaster() const {
    const std::string file = m_dir + "/data/postmaster.pid";
    if (!FileExists(file)) return -1;
    const std::string text = ReadFile(file);
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
  }
  int Port() const { return m_port; }
  std::string ConnInfo(const std::string& db) const {
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " user=postgres dbname=" + db;
  }
  std::string Uri(const std::string& db, const std::string& user = "postgres") const {
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(m_port) + "/" + db;
  }
  // psql's unaligned, tuples-only output of `sql`; status -1 when it failed.
  CommandResult Sql(const std::string& db, const std::string& sql) const {
    return RunCommand("psql -X -q -A -t -v ON_ERROR_STOP=1 '" + ConnInfo(db) + "' -c \"" + sql + "\" 2>&1");
  }
  // `file` run as `role` (SET ROLE first) where one is given.
  CommandResult SqlFile(const std::string& db, const std::string& file, const std::string& role = "") const {
    return RunCommand("psql -X -q -v ON_ERROR_STOP=1 '" + ConnInfo(db) + "' " +
                      (role.empty() ? "" : "-c 'SET ROLE " + role + "' ") + "-f '" + file + "' 2>&1");
  }
  // The line's database as docs/collector.md makes it: owned by a role of its own
  // that is no superuser, which runs quenta-records.sql; the collector's
  // role may call its function and nothing else; a reporting role reads.
  bool MakeLineDatabase(const std::string& sql, std::string& output) const {
    for (const char* step : {"CREATE ROLE quenta_owner NOLOGIN", "CREATE ROLE rsyslog LOGIN",
                             "CREATE ROLE quenta_report LOGIN", "CREATE DATABASE quenta OWNER quenta_owner"}) {
      const CommandResult r = Sql("postgres", step);
      if (r.status != 0) return output = r.output, false;
    }
    const CommandResult made = SqlFile("quenta", sql, "quenta_owner");
    output = made.output;
    if (made.status != 0) return false;
    const CommandResult granted =
        Sql("quenta", "GRANT EXECUTE ON FUNCTION quenta_load(text, bigint, bigint, text[], text[], text[]), "
                      "quenta_load_progress(), quenta_record_in(text, text, text), quenta_record_in(text, text), "
                      "quenta_missing(text[]), quenta_set_aside_counts() TO rsyslog; "
                      "GRANT SELECT ON quenta_records, quenta_conflicts, quenta_rollup, quenta_units, quenta_failures, "
                      "quenta_skipped, quenta_versions, quenta_figures_state TO quenta_report; "
                      "GRANT EXECUTE ON FUNCTION quenta_missing(text[]), quenta_set_aside_counts() TO quenta_report");
    output += granted.output;
    return granted.status == 0;
  }
  std::string Log() const { return FileExists(m_dir + "/server.log") ? ReadFile(m_dir + "/server.log") : ""; }

 private:
  std::string m_bin, m_dir, m_ctl;
  int m_port = 0;
  bool m_ready = false;
};

// For a test of the collector as shipped: the line's database as
// docs/collector.md makes it, in a cluster of its own. nullptr with `skip`
// where rsyslog, its modules or PostgreSQL are not here, or with `failed`
// where the repository's SQL does not run.
inline std::unique_ptr<Postgres> LineDatabaseCluster(const std::string& sourceDir, std::string& skip,
                                                     std::string& failed) {
  if (skip = CollectorMissing(); !skip.empty()) return nullptr;
  auto db = std::make_unique<Postgres>();
  if (!db->Ready()) return skip = "no PostgreSQL cluster could be made (./run installs postgresql)", nullptr;
  if (!db->MakeLineDatabase(sourceDir + "/packaging/line/quenta-records.sql", failed)) return nullptr;
  return db;
}

// Relays 127.0.0.1:Port() to a target port, and on demand breaks the
// connection (a reset, as a switch or a dying collector gives) after a
// number of the station's bytes, or holds every answer back for a while.
class TcpRelay {
 public:
  explicit TcpRelay(int target) : m_target(target) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 8);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~TcpRelay() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }
  int Port() const { return m_port; }
  // The next connection is reset once the station sent `bytes` on it.
  void ResetAfter(long bytes) { m_resetAfter = bytes; }
  // Each answer reaches the station `ms` late, for `forMs` from now (-1: on).
  void Delay(int ms, int forMs = -1) {
    m_delayMs = ms;
    m_delayUntil = forMs < 0 ? INT64_MAX : Now() + forMs;
  }
  int Resets() const { return m_resets; }
  int Connections() const { return m_connections; }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static void Reset(int fd) {
    linger l{1, 0};  // closing with nothing to linger sends a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  void Run() {
    struct Pair {
      int station, collector;
      long fromStation;
      long resetAt;
      // Answers held back: each goes once its time comes, in order, none
      // holding up the reading of the next (a late answer, not a slow pipe).
      std::deque<std::pair<int64_t, std::string>> late;
    };
    std::vector<Pair> pairs;
    while (!m_stop) {
      bool holding = false;
      for (Pair& p : pairs) {
        while (!p.late.empty() && p.late.front().first <= Now()) {
          ::send(p.station, p.late.front().second.data(), p.late.front().second.size(), MSG_NOSIGNAL);
          p.late.pop_front();
        }
        holding = holding || !p.late.empty();
      }
      std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
      for (const Pair& p : pairs) {
        fds.push_back({p.station, POLLIN, 0});
        fds.push_back({p.collector, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), holding ? 5 : 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int s = ::accept(m_listen, nullptr, nullptr);
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_target));
        if (s >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          ++m_connections;
          pairs.push_back({s, c, 0, m_resetAfter.exchange(-1), {}});
        } else {
          if (s >= 0) Reset(s);
          ::close(c);
        }
      }
      // Only the pairs polled: one accepted just now has no events yet.
      const size_t polled = (fds.size() - 1) / 2;
      for (size_t i = 0; i < polled && i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        const short fromStation = fds[1 + 2 * i].revents, fromCollector = fds[2 + 2 * i].revents;
        char buf[65536];
        bool end = false;
        if (fromStation & (POLLIN | POLLHUP | POLLERR)) {
          const long n = ::recv(p.station, buf, sizeof buf, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // nothing yet
          } else if (n <= 0) {
            end = true;
          } else if (p.resetAt >= 0 && p.fromStation + n >= p.resetAt) {
            // Part of what came goes on; then both sides get a reset.
            const long part = p.resetAt - p.fromStation;
            if (part > 0) ::send(p.collector, buf, static_cast<size_t>(part), MSG_NOSIGNAL);
            Reset(p.station);
            Reset(p.collector);
            ++m_resets;
            pairs.erase(pairs.begin() + static_cast<long>(i));
            break;
          } else {
            p.fromStation += n;
            ::send(p.collector, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          }
        }
        if (!end && (fromCollector & (POLLIN | POLLHUP | POLLERR))) {
          const long n = ::recv(p.collector, buf, sizeof buf, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // nothing yet
          } else if (n <= 0) {
            end = true;
          } else {
            const int64_t due = m_delayMs > 0 && Now() < m_delayUntil ? Now() + m_delayMs : 0;
            if (due == 0 && p.late.empty()) ::send(p.station, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            else p.late.emplace_back(due, std::string(buf, static_cast<size_t>(n)));
          }
        }
        if (end) {
          ::close(p.station);
          ::close(p.collector);
          pairs.erase(pairs.begin() + static_cast<long>(i));
          break;
        }
      }
    }
    for (const Pair& p : pairs) {
      ::close(p.station);
      ::close(p.collector);
    }
  }

  int m_target;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_resetAfter{-1};
  std::atomic<int> m_delayMs{0};
  std::atomic<int64_t> m_delayUntil{0};
  std::atomic<int> m_resets{0};
  std::atomic<int> m_connections{0};
  std::thread m_thread;  // the relay's; every socket is its own
};

// Every record id in the records files (*.jsonl) under `folder`, as often
// as they are there; a line that is no record counts as "(not a record) <line>".
inline std::multiset<std::string> RecordIdsUnder(const std::string& folder) {
  std::multiset<std::string> ids;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".jsonl") continue;
    const std::string text = ReadFile(it->path().string());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      const auto r = records::FromJsonLine(line);
      ids.insert(r ? r->recordId : "(not a record) " + line);
    }
  }
  return ids;
}

// The line's certificates made as the README makes them: its lines run as
// written in `dir`, with the test's names for the collector and each
// station (a full DNS name; its files are <name>.crt and <name>.key).
struct LineCertificates {
  LineCertificates(const std::string& sourceDir, const std::string& folder, const std::string& collectorName,
                   const std::vector<std::string>& stationNames)
      : dir(folder) {
    const std::string readme = ReadFile(sourceDir + "/docs/collector.md");
    const size_t from = readme.find("    # Once, for the line: its CA.");
    if (from == std::string::npos) {
      output = "the collector document's certificate lines are gone";
      return;
    }
    std::string block;
    for (size_t at = from, end; (end = readme.find('\n', at)) != std::string::npos && readme.compare(at, 4, "    ") == 0;
         at = end + 1)
      block += readme.substr(at + 4, end - at - 4) + "\n";
    const size_t stationAt = block.find("# Each station");
    if (stationAt == std::string::npos) {
      output = "the collector document's station lines are gone";
      return;
    }
    std::string script = block.substr(0, stationAt);
    for (const std::string& name : stationNames)
      script += Replaced(Replaced(Replaced(block.substr(stationAt), "st-01.stations.line", "\x01"), "st-01", name),
                         "\x01", name);
    script = Replaced(script, "collector.line", collectorName);
    MakeDirs(dir);
    WriteFile(dir + "/make.sh", "set -e\ncd '" + dir + "'\n" + script);
    const auto r = RunCommand("bash '" + dir + "/make.sh' 2>&1");
    output = r.output;
    made = r.status == 0;
  }
  // Every `from` in `text` as `to`.
  static std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
  }
  // Gives a station's folder its files under the names the station looks
  // for when [RECORDS] names none.
  bool GiveStation(const std::string& name, const std::string& stationFolder) const {
    std::error_code ec;
    for (const auto& [from, to] : {std::pair{Ca(), "line-ca.crt"}, std::pair{Certificate(name), "station.crt"},
                                   std::pair{Key(name), "station.key"}})
      std::filesystem::copy_file(from, stationFolder + "/" + to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
  }
  std::string Ca() const { return dir + "/line-ca.crt"; }
  std::string Certificate(const std::string& name) const { return dir + "/" + name + ".crt"; }
  std::string Key(const std::string& name) const { return dir + "/" + name + ".key"; }

  std::string dir;
  bool made = false;
  std::string output;
};

// A station the collector takes over TLS: its name (its input's), its
// certificate, whose fingerprint the input lists, and the input's port.
struct CollectorStation {
  std::string name;
  std::string certificate;
  int port = 0;
};
// The collector's TLS as the test gives it: the folder of line-ca.crt,
// collector.crt and collector.key, and the stations it takes.
struct CollectorTls {
  std::string folder;
  std::vector<CollectorStation> stations;
  int clearPort = 0;  // where given, also an input in the clear, named for no station
};

// The fingerprint of `certificate` as imrelp's permittedPeer lists it
// ("SHA1:AB:CD:..."), read by openssl as docs/collector.md says; "" when it
// cannot be read.
inline std::string Fingerprint(const std::string& certificate) {
  const auto r = RunCommand("openssl x509 -in '" + certificate + "' -noout -fingerprint -sha1 2>&1");
  const size_t eq = r.output.find('=');
  if (r.status != 0 || eq == std::string::npos) return {};
  std::string digits = r.output.substr(eq + 1);
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.pop_back();
  return "SHA1:" + digits;
}

// Where the collector's store writes its own log (the configuration's
// omprog "output"), for a collector whose files are in `filesFolder`.
inline std::string CollectorLog(const std::string& filesFolder) { return filesFolder + "-collector.log"; }

// The lines of docs/collector.md's block that starts with `first` (an
// indented comment line), as written, with the line's names made the
// test's; the block's comments left out.
inline std::vector<std::string> DocumentLines(const std::string& sourceDir, const std::string& first,
                                              const std::vector<std::pair<std::string, std::string>>& names) {
  const std::string doc = ReadFile(sourceDir + "/docs/collector.md");
  std::vector<std::string> lines;
  const size_t from = doc.find("    " + first);
  if (from == std::string::npos) return lines;
  for (size_t at = from, end; (end = doc.find('\n', at)) != std::string::npos && doc.compare(at, 4, "    ") == 0;
       at = end + 1) {
    std::string line = doc.substr(at + 4, end - at - 4);
    if (line.empty() || line[0] == '#') continue;
    for (const auto& [name, ours] : names) line = LineCertificates::Replaced(line, name, ours);
    lines.push_back(line);
  }
  return lines;
}

// The collector's configuration as the repository ships it, with the
// line's names replaced by the test's: its ports, its files' folder, the
// database's address, where quenta-collector and its certificates are.
// The store's log beside the files unless `log` is given.
// With `tls`, one input per station as the shipped ones (a station's port 0:
// `port`); without, one input in the clear on `port`, named for no station,
// for tests of what lies behind it. Without a database address the store
// keeps the files only. "" when the shipped file no longer has what is
// replaced.
inline std::string CollectorConfig(const std::string& sourceDir, int port, const std::string& filesFolder,
                                   const std::string& databaseUri, const CollectorTls* tls = nullptr,
                                   const std::string& log = "") {
  std::string text = ReadFile(sourceDir + "/packaging/line/quenta-collector.conf");
  bool all = true;
  // Every place it stands, comments too.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    all = all && at != std::string::npos;
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  };
  replace("/usr/local/lib/quenta/quenta-collector", BinDir() + "/quenta-collector");
  replace("/var/log/quenta-collector.log", log.empty() ? CollectorLog(filesFolder) : log);
  replace("/var/log/quenta/", filesFolder + "/");
  replace("--files /var/log/quenta ", "--files " + filesFolder + " ");
  replace(" --db postgresql://rsyslog@db.line/quenta", databaseUri.empty() ? "" : " --db " + databaseUri);
  // The shipped inputs, the first one the pattern of the test's.
  const size_t first = text.find("input(type=\"imrelp\"");
  const size_t last = text.rfind("input(type=\"imrelp\"");
  const size_t lastEnd = last == std::string::npos ? last : text.find(")\n", last);
  if (!all || first == std::string::npos || lastEnd == std::string::npos) return {};
  const std::string pattern = text.substr(first, text.find(")\n", first) + 2 - first);
  text.erase(first, lastEnd + 2 - first);
  auto field = [](std::string block, const std::string& key, const std::string& value) {
    const size_t at = block.find(key + "=");
    if (at == std::string::npos) return std::string();
    const size_t end = block[at + key.size() + 1] == '[' ? block.find(']', at) + 1 : block.find('"', at + key.size() + 2) + 1;
    return block.replace(at, end - at, key + "=" + value);
  };
  std::string inputs;
  if (tls) {
    for (const CollectorStation& station : tls->stations) {
      const std::string fingerprint = Fingerprint(station.certificate);
      if (fingerprint.empty()) return {};
      std::string block = pattern;
      for (const auto& [key, value] :
           std::vector<std::pair<std::string, std::string>>{
               {"name", "\"" + station.name + "\""},
               {"port", "\"" + std::to_string(station.port ? station.port : port) + "\" address=\"127.0.0.1\""},
               {"tls.caCert", "\"" + tls->folder + "/line-ca.crt\""},
               {"tls.myCert", "\"" + tls->folder + "/collector.crt\""},
               {"tls.myPrivKey", "\"" + tls->folder + "/collector.key\""},
               {"tls.permittedPeer", "[\"" + fingerprint + "\"]"}}) {
        block = field(block, key, value);
        if (block.empty()) return {};
      }
      inputs += block;
    }
  }
  if (!tls || tls->clearPort) {
    const size_t ruleset = pattern.find(" ruleset=\"");
    if (ruleset == std::string::npos) return {};
    inputs += "input(type=\"imrelp\" port=\"" + std::to_string(tls ? tls->clearPort : port) +
              "\" address=\"127.0.0.1\"" + pattern.substr(ruleset, pattern.find('"', ruleset + 10) + 1 - ruleset) + ")\n";
  }
  text.insert(first, inputs);
  return text;
}

}  // namespace testsupport
