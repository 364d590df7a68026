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
#include <filesystem>
#include <set>
#include <glob.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobrecord.h"
#include "loopback_ports.h"
#include "test_support.h"

namespace testsupport {

inline constexpr char kRsyslogd[] = "/usr/sbin/rsyslogd";

// A port no one listens on now, from the kernel.
inline int FreeTcpPort() { return loopback::FreePort(); }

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
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  bool Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
  std::string Output() const {
    const std::string out = m_dir + "/rsyslogd.out";
    return FileExists(out) ? ReadFile(out) : "";
  }

 private:
  std::string m_dir;
  int m_port = 0;
  pid_t m_pid = -1;
};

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
                      "quenta_missing(text[]) TO rsyslog; "
                      "GRANT SELECT ON quenta_records, quenta_conflicts TO quenta_report; "
                      "GRANT EXECUTE ON FUNCTION quenta_missing(text[]) TO quenta_report");
    output += granted.output;
    return granted.status == 0;
  }
  std::string Log() const { return FileExists(m_dir + "/server.log") ? ReadFile(m_dir + "/server.log") : ""; }

 private:
  std::string m_bin, m_dir, m_ctl;
  int m_port = 0;
  bool m_ready = false;
};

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
    };
    std::vector<Pair> pairs;
    while (!m_stop) {
      std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
      for (const Pair& p : pairs) {
        fds.push_back({p.station, POLLIN, 0});
        fds.push_back({p.collector, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int s = ::accept(m_listen, nullptr, nullptr);
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_target));
        if (s >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          ++m_connections;
          pairs.push_back({s, c, 0, m_resetAfter.exchange(-1)});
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
            if (m_delayMs > 0 && Now() < m_delayUntil) std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
            ::send(p.station, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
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

// Every record id in the records files under `folder`, as often as they are
// there; a line that is no record counts as "(not a record) <line>".
inline std::multiset<std::string> RecordIdsUnder(const std::string& folder) {
  std::multiset<std::string> ids;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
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

// The collector's TLS as the test gives it: the folder of line-ca.crt,
// collector.crt and collector.key, and the names it permits.
struct CollectorTls {
  std::string folder;
  std::string permitted = "*.stations.line";
};

// The collector's configuration as the repository ships it, with the
// line's names replaced by the test's: its port, its files' folder, the
// database's address and where its certificates are. Without `tls` the
// input takes RELP in the clear, for tests of what lies behind it.
inline std::string CollectorConfig(const std::string& sourceDir, int port, const std::string& filesFolder,
                                   const std::string& databaseUri, const CollectorTls* tls = nullptr) {
  std::string text = ReadFile(sourceDir + "/packaging/line/quenta-collector.conf");
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return at != std::string::npos;
  };
  bool all = replace("port=\"2514\"", "port=\"" + std::to_string(port) + "\" address=\"127.0.0.1\"") &&
             replace("/var/log/quenta", filesFolder) &&
             (databaseUri.empty() ? true : replace("postgresql://rsyslog@db.line/quenta", databaseUri));
  if (tls) {
    all = all && replace("/etc/quenta/line-ca.crt", tls->folder + "/line-ca.crt") &&
          replace("/etc/quenta/collector.crt", tls->folder + "/collector.crt") &&
          replace("/etc/quenta/collector.key", tls->folder + "/collector.key") &&
          replace("\"*.stations.line\"", "\"" + tls->permitted + "\"");
  } else {
    const std::string ruleset = " ruleset=\"quentaRecords\"";
    const size_t input = text.find("input(type=\"imrelp\"");
    const size_t tlsAt = input == std::string::npos ? input : text.find(ruleset, input);
    const size_t end = tlsAt == std::string::npos ? tlsAt : text.find(")", tlsAt);
    all = all && end != std::string::npos;
    if (all) text.erase(tlsAt + ruleset.size(), end - tlsAt - ruleset.size());
  }
  if (!all) return {};
  if (databaseUri.empty()) {
    // Files only: the database's action and module left out.
    const size_t from = text.find("  # While the database");
    const size_t to = text.find("  stop\n");
    if (from == std::string::npos || to == std::string::npos) return {};
    text.erase(from, to - from);
    const std::string module = "module(load=\"ompgsql\")\n";
    text.erase(text.find(module), module.size());
  }
  return text;
}

}  // namespace testsupport
