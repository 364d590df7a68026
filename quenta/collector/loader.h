// The line's database loaded from the collector's files: each day file's
// whole lines, in order, through the database's own function, the table's
// progress for the file moved in the same transaction as the lines it
// covers. So a loader stopped at any moment (its collector killed, the
// database stopped, its connection cut) loads every line once, and nothing
// waits in memory: what the database has not taken is in the files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace collector {

// The line as PostgreSQL takes text: each byte that is no UTF-8, and NUL,
// as "?" (PostgreSQL refuses the whole statement otherwise). The files keep
// the line as it was sent.
std::string ForDatabase(std::string_view line);

// A file's next lines for one call.
struct Batch {
  uint64_t start = 0, stop = 0;  // the bytes of the file they cover
  std::vector<std::string> lines, senders, peers;
};
inline constexpr size_t kMostLinesPerBatch = 500;
// Cuts the next batch from `chunk`, the file's bytes from `start`: whole
// lines only (a line still being written waits), empty lines passed over,
// each line with the sender of its stretch (`unknown` where none says).
// `fileEnds`: `chunk` reaches the file's end. A chunk of `chunkBytes` with no
// line end in it is one line (no record; it is set aside by the database).
// False when nothing whole is there yet.
bool CutBatch(std::string_view chunk, uint64_t start, bool fileEnds, size_t chunkBytes,
              const std::map<uint64_t, Sender>& stretches, const std::string& unknown, Batch& out);

// One connection to the line's database, for the loader and for a line
// engineer's comparison. The password comes from ~/.pgpass or PGPASSWORD.
class Database {
 public:
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // "" or why not (libpq's words: the host and what failed, never a password).
  std::string Connect(const std::string& conninfo);
  bool Connected() const;
  void Close();
  // The table's progress for every file.
  bool Progress(std::map<std::string, uint64_t>& out, std::string& why);
  // quenta_load: the progress the table holds afterwards.
  std::optional<uint64_t> Load(const std::string& source, const Batch& batch, std::string& why);
  // Which of `ids` the table does not hold.
  bool Missing(const std::vector<std::string>& ids, std::vector<std::string>& missing, std::string& why);
  // What each sender had set aside: kind, sender, lines, kept, last.
  struct SetAside {
    std::string kind, sender, last;
    uint64_t lines = 0, kept = 0;
  };
  bool SetAsideCounts(std::vector<SetAside>& out, std::string& why);
  // One line through the table's function, as `sender` with the
  // certificate's station `peer` ("" none).
  bool RecordIn(const std::string& line, const std::string& sender, const std::string& peer, std::string& why);

 private:
  struct Handle;
  std::unique_ptr<Handle> m_db;
};

class Loader {
 public:
  using Say = std::function<void(const std::string&)>;
  Loader(std::string root, std::string conninfo, Say say) :
      m_root(std::move(root)), m_conninfo(std::move(conninfo)), m_say(std::move(say)) {}
  // The loader's thread: until `stop` is set, loads what the files hold
  // beyond the table's progress, reconnecting after 1, 2, 4 ... 30 s.
  void Run(const std::atomic<bool>& stop);
  // Something was stored: look now.
  void Wake();
  // One look at every file: loads what waits. "" or why it stopped.
  std::string Pass(bool& loadedSome, const std::atomic<bool>& stop);
  // Records in the files the table's progress does not cover yet.
  uint64_t Waiting();

 private:
  std::string LoadFile(const std::string& folder, const std::string& name, bool& loadedSome,
                       const std::atomic<bool>& stop);

  // The loader thread's own.
  std::string m_root, m_conninfo;
  Say m_say;
  Database m_db;
  std::map<std::string, uint64_t> m_progress;  // source -> bytes the table holds

  std::mutex m_lock;  // guards m_woken
  std::condition_variable m_wake;
  bool m_woken = false;
};

}  // namespace collector
