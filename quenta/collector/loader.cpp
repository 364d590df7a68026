#include "loader.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <charconv>

#include "durable_file.h"
#include "system.h"

namespace collector {
namespace {

constexpr size_t kChunk = 2 << 20;  // read per call; a record is far smaller, a message at most 128 KB

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A text[] literal: every element quoted, "NULL" for an empty peer.
std::string ArrayLiteral(const std::vector<std::string>& items, bool emptyIsNull) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    if (emptyIsNull && items[i].empty()) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string Plural(uint64_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

}  // namespace

std::string ForDatabase(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool whole = n > 0 && i + n <= in.size();
    for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (whole && n > 1) {
      // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
      uint32_t cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      whole = cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!whole || c == 0) {
      out += '?';
      ++i;
      continue;
    }
    out.append(in.substr(i, n));
    i += n;
  }
  return out;
}

bool CutBatch(std::string_view chunk, uint64_t start, bool fileEnds, size_t chunkBytes,
              const std::map<uint64_t, Sender>& stretches, const std::string& unknown, Batch& out) {
  out = {};
  out.start = out.stop = start;
  auto add = [&](std::string_view line, uint64_t offset) {
    out.lines.push_back(ForDatabase(line));
    auto it = stretches.upper_bound(offset);
    if (it == stretches.begin()) {
      out.senders.push_back(unknown);
      out.peers.emplace_back();
    } else {
      --it;
      out.senders.push_back(ForDatabase(it->second.address));
      out.peers.push_back(ForDatabase(it->second.peer));
    }
  };
  size_t at = 0;
  while (out.lines.size() < kMostLinesPerBatch) {
    const size_t nl = chunk.find('\n', at);
    if (nl == std::string_view::npos) break;
    std::string_view line = chunk.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) add(line, start + at);
    at = nl + 1;
    out.stop = start + at;
  }
  if (out.stop == start && !fileEnds && chunk.size() >= chunkBytes) {
    // No line end in a whole chunk: no record, but its bytes are kept as a line.
    add(chunk, start);
    out.stop = start + chunk.size();
  }
  return out.stop > start;
}

struct Database::Handle {
  PGconn* conn = nullptr;
  ~Handle() {
    if (conn) PQfinish(conn);
  }
};

Database::Database() = default;
Database::~Database() = default;

std::string Database::Connect(const std::string& conninfo) {
  Close();
  // The line's address wins over these: they come first.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "quenta-collector", conninfo.c_str(), nullptr};
  auto handle = std::make_unique<Handle>();
  handle->conn = PQconnectdbParams(keys, values, 1);
  if (!handle->conn) return "out of memory";
  if (PQstatus(handle->conn) != CONNECTION_OK) return Trimmed(PQerrorMessage(handle->conn));
  m_db = std::move(handle);
  return {};
}

bool Database::Connected() const { return m_db && PQstatus(m_db->conn) == CONNECTION_OK; }

void Database::Close() { m_db.reset(); }

namespace {

// One statement with text parameters; its result, or nullopt with `why`.
Result Exec(PGconn* conn, const char* sql, const std::vector<std::string>& params, ExecStatusType want,
            std::string& why) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  Result r(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
           &PQclear);
  if (PQresultStatus(r.get()) != want) {
    why = Trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn));
    if (why.empty()) why = Trimmed(PQerrorMessage(conn));
    return Result(nullptr, &PQclear);
  }
  return r;
}

bool ToNumber(const char* text, uint64_t& n) {
  const char* end = text + std::char_traits<char>::length(text);
  return std::from_chars(text, end, n).ptr == end && end != text;
}

}  // namespace

bool Database::Progress(std::map<std::string, uint64_t>& out, std::string& why) {
  out.clear();
  if (!Connected()) return why = "not connected", false;
  Result r = Exec(m_db->conn, "SELECT source, bytes FROM public.quenta_load_progress()", {}, PGRES_TUPLES_OK, why);
  if (!r) return false;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    uint64_t n = 0;
    if (ToNumber(PQgetvalue(r.get(), i, 1), n)) out[PQgetvalue(r.get(), i, 0)] = n;
  }
  return true;
}

std::optional<uint64_t> Database::Load(const std::string& source, const Batch& batch, std::string& why) {
  if (!Connected()) return why = "not connected", std::nullopt;
  Result r = Exec(m_db->conn,
                  "SELECT public.quenta_load($1, $2::bigint, $3::bigint, $4::text[], $5::text[], $6::text[])",
                  {ForDatabase(source), std::to_string(batch.start), std::to_string(batch.stop),
                   ArrayLiteral(batch.lines, false), ArrayLiteral(batch.senders, false), ArrayLiteral(batch.peers, true)},
                  PGRES_TUPLES_OK, why);
  uint64_t held = 0;
  if (!r || PQntuples(r.get()) != 1 || !ToNumber(PQgetvalue(r.get(), 0, 0), held)) {
    if (why.empty()) why = "the database's answer to quenta_load is not a number";
    return std::nullopt;
  }
  return held;
}

bool Database::Missing(const std::vector<std::string>& ids, std::vector<std::string>& missing, std::string& why) {
  missing.clear();
  if (!Connected()) return why = "not connected", false;
  constexpr size_t kPerCall = 10000;
  for (size_t from = 0; from < ids.size(); from += kPerCall) {
    const std::vector<std::string> part(ids.begin() + static_cast<long>(from),
                                        ids.begin() + static_cast<long>(std::min(ids.size(), from + kPerCall)));
    Result r = Exec(m_db->conn, "SELECT public.quenta_missing($1::text[])", {ArrayLiteral(part, false)},
                    PGRES_TUPLES_OK, why);
    if (!r) return false;
    for (int i = 0; i < PQntuples(r.get()); ++i) missing.emplace_back(PQgetvalue(r.get(), i, 0));
  }
  return true;
}

bool Database::SetAsideCounts(std::vector<SetAside>& out, std::string& why) {
  out.clear();
  if (!Connected()) return why = "not connected", false;
  Result r = Exec(m_db->conn, "SELECT kind, sender, lines, kept, to_char(last AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS') "
                              "FROM public.quenta_set_aside_counts()",
                  {}, PGRES_TUPLES_OK, why);
  if (!r) return false;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    SetAside a;
    a.kind = PQgetvalue(r.get(), i, 0);
    a.sender = PQgetvalue(r.get(), i, 1);
    ToNumber(PQgetvalue(r.get(), i, 2), a.lines);
    ToNumber(PQgetvalue(r.get(), i, 3), a.kept);
    a.last = PQgetvalue(r.get(), i, 4);
    out.push_back(a);
  }
  return true;
}

bool Database::RecordIn(const std::string& line, const std::string& sender, const std::string& peer,
                        std::string& why) {
  if (!Connected()) return why = "not connected", false;
  if (peer.empty())
    return static_cast<bool>(Exec(m_db->conn, "SELECT public.quenta_record_in($1, $2, NULL::text)",
                                  {ForDatabase(line), ForDatabase(sender)}, PGRES_TUPLES_OK, why));
  return static_cast<bool>(Exec(m_db->conn, "SELECT public.quenta_record_in($1, $2, $3)",
                                {ForDatabase(line), ForDatabase(sender), ForDatabase(peer)}, PGRES_TUPLES_OK, why));
}

void Loader::Wake() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_woken = true;
  }
  m_wake.notify_all();
}

std::string Loader::LoadFile(const std::string& folder, const std::string& name, bool& loadedSome,
                             const std::atomic<bool>& stop) {
  const std::string source = folder + "/" + name;
  const std::string path = m_root + "/" + source;
  uint64_t size = 0;
  if (platform::FileSize(path, size) != 0) return {};  // gone meanwhile
  uint64_t& at = m_progress[source];
  if (size == at) return {};
  std::string why;
  if (size < at) {
    // The file started over (cut, or replaced by another of its name): from its start again; the table drops
    // what it has by record id.
    Batch restart;
    restart.start = at;
    restart.stop = 0;
    const auto held = m_db.Load(source, restart, why);
    if (!held) return why;
    at = *held;
    if (size == at) return {};
  }
  std::string sendersText;
  const std::string sendersName = name.substr(0, name.size() - std::string(kDayFileSuffix).size()) + kSendersSuffix;
  platform::ReadFileNoLink(m_root + "/" + folder + "/" + sendersName, 0, 16 << 20, sendersText);
  const auto stretches = ParseSenders(sendersText);
  const std::string unknown = "file:" + path;
  std::string chunk;
  while (at < size && !stop) {
    if (const uint32_t e = platform::ReadFileNoLink(path, at, kChunk, chunk))
      return "the collector's file " + source + " cannot be read (" + platform::ErrorText(e) + ")";
    Batch batch;
    if (!CutBatch(chunk, at, at + chunk.size() >= size, kChunk, stretches, unknown, batch)) break;
    const auto held = m_db.Load(source, batch, why);
    if (!held) return why;
    at = *held;
    loadedSome = true;
  }
  return {};
}

std::string Loader::Pass(bool& loadedSome, const std::atomic<bool>& stop) {
  loadedSome = false;
  std::vector<std::string> folders;
  if (const uint32_t e = platform::ListFolders(m_root, folders))
    return "the collector's files " + m_root + " cannot be read (" + platform::ErrorText(e) + ")";
  std::vector<std::string> names;
  for (const std::string& folder : folders) {
    if (platform::ListFiles(m_root + "/" + folder, kDayFileSuffix, names) != 0) continue;
    for (const std::string& name : names) {
      if (stop) return {};
      if (std::string why = LoadFile(folder, name, loadedSome, stop); !why.empty()) return why;
    }
  }
  return {};
}

uint64_t Loader::Waiting() {
  uint64_t waiting = 0;
  std::vector<std::string> folders, names;
  platform::ListFolders(m_root, folders);
  std::string chunk;
  for (const std::string& folder : folders) {
    if (platform::ListFiles(m_root + "/" + folder, kDayFileSuffix, names) != 0) continue;
    for (const std::string& name : names) {
      const auto it = m_progress.find(folder + "/" + name);
      uint64_t at = it == m_progress.end() ? 0 : it->second;
      const std::string path = m_root + "/" + folder + "/" + name;
      uint64_t size = 0;
      if (platform::FileSize(path, size) != 0) continue;
      if (size < at) at = 0;
      for (; at < size; at += chunk.size()) {
        if (platform::ReadFileNoLink(path, at, kChunk, chunk) != 0 || chunk.empty()) break;
        waiting += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
      }
    }
  }
  return waiting;
}

void Loader::Run(const std::atomic<bool>& stop) {
  bool down = false;
  uint32_t retryMs = 1000;
  while (!stop) {
    std::string why;
    if (!m_db.Connected()) {
      why = m_db.Connect(m_conninfo);
      if (why.empty() && !m_db.Progress(m_progress, why)) m_db.Close();
    }
    bool loaded = false;
    if (why.empty()) why = Pass(loaded, stop);
    if (stop) break;
    if (!why.empty()) {
      // Whatever went wrong, the progress is the table's: read again after a reconnection.
      m_db.Close();
      if (!down)
        m_say("the database does not take the collector's records now (" + why + "); " +
              Plural(Waiting(), "record") + " wait in " + m_root + " and are loaded when it does");
      down = true;
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait_for(lock, std::chrono::milliseconds(retryMs), [&] { return stop.load(); });
      retryMs = std::min<uint32_t>(retryMs * 2, 30000);
      continue;
    }
    if (down) m_say("the database takes the collector's records again");
    down = false;
    retryMs = 1000;
    if (loaded) continue;
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(1000), [&] { return m_woken || stop.load(); });
    m_woken = false;
  }
}

}  // namespace collector
