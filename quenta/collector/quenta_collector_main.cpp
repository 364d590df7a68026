// The collector's store and loader, started by rsyslog (omprog, each
// message confirmed):
//   quenta-collector --files FOLDER [--db CONNINFO]
// Reads one message a line on standard input (the configuration's
// quentaStore template), stores it in FOLDER and answers "OK" only once it
// is on disk; until then rsyslog holds the station's acknowledgement. With
// --db, a thread of its own loads what the files hold into the line's
// database. Its own log on standard error (rsyslog's omprog "output").
// Ends when its input ends (rsyslog stopped or gone).
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli.h"
#include "durable_file.h"
#include "loader.h"
#include "shown.h"
#include "store.h"
#include "system.h"

namespace {

constexpr char kUsage[] =
    "usage: quenta-collector --files FOLDER [--db CONNINFO]\n"
    "Run by rsyslog's omprog with confirmMessages=\"on\" (packaging/line/quenta-collector.conf):\n"
    "stores each record it is given in FOLDER/<station>/<YYYY-MM-DD>.jsonl, synced to disk, before\n"
    "it confirms it; with --db (a libpq address, e.g. postgresql://rsyslog@db.line/quenta; the\n"
    "password from ~/.pgpass) loads the files into the line's database, each line once.\n";

std::mutex g_logLock;  // one line of the log at a time, from either thread

// Its lines carry what stations sent (their names, as folders): shown as text.
void Log(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_logLock);
  std::fprintf(stderr, "%s quenta-collector: %s\n", platform::UtcTimeText().c_str(), say::Shown(line).c_str());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  std::string files, database;
  const cli::Program program{"quenta-collector", kUsage, QUENTA_VERSION};
  if (const int done = cli::Parse(argc, argv, 1, program,
                                  {cli::Value("--files", files, "a folder"), cli::Value("--db", database, "an address")});
      done >= 0)
    return done;
  if (files.empty()) return cli::Mistake(program, "--files is needed");
  if (const uint32_t e = platform::MakeFolders(files)) {
    Log("the files' folder " + files + " cannot be made (" + platform::ErrorText(e) + ")");
    return 1;
  }
  collector::Store store(files);
  std::atomic<bool> stop{false};
  std::unique_ptr<collector::Loader> loader;
  std::thread loading;
  if (!database.empty()) {
    loader = std::make_unique<collector::Loader>(files, database, Log);
    loading = std::thread([&] { loader->Run(stop); });
  }
  auto end = [&](int code) {
    stop = true;
    if (loader) loader->Wake();
    if (loading.joinable()) loading.join();
    return code;
  };
  // Ready: rsyslog sends nothing before this.
  std::cout << "OK" << std::endl;
  std::string line;
  std::string lastWhy;
  while (std::getline(std::cin, line)) {
    collector::Incoming in;
    std::string why;
    if (!collector::ParseIncoming(line, in, why) && why != lastWhy) Log(why);
    bool failing = false;
    for (;;) {
      const uint32_t error = store.Put(in, why);
      if (error == 0) break;
      // Not confirmed: rsyslog holds the station's "200 OK" meanwhile, and the
      // station keeps the record. Tried again each second, for as long as it
      // takes, unless the collector goes away.
      if (!failing)
        Log(why + (platform::IsDiskFull(error) ? ": the disk is full; no record is acknowledged until there is room"
                                               : ": no record is acknowledged until it can be stored"));
      failing = true;
      if (platform::InputEnded(1000)) return end(0);
    }
    if (failing) Log("records are stored again");
    if (!(std::cout << "OK" << std::endl)) return end(0);
    if (loader) loader->Wake();
  }
  return end(0);
}
