#include "com_arbiter.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include "ini_text.h"
#include "system.h"
#include "trace.h"

namespace platform {
namespace {

constexpr char kSection[] = "COMPORTS";

// -1 when the value is no number. 0 is a valid pin: "this interface has no
// COM number", which every port reader ignores.
int ParseNumber(const std::string& value) {
  std::string_view v = ini::TrimBlanks(value);
  if (v.empty() || v.size() > 6) return -1;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::map<std::string, int> ParseFile(const std::string& text) {
  std::map<std::string, int> numbers;
  ini::IniText ini(text);
  for (const std::string& key : ini.Keys(kSection)) {
    if (numbers.count(key)) continue;  // first one wins
    int n = ParseNumber(ini.Get(kSection, key).value_or(""));
    if (n >= 0) numbers[key] = n;
  }
  return numbers;
}

int LowestFree(const std::set<int>& used) {
  int n = 1;
  while (used.count(n)) ++n;
  return n;
}

bool ValidKey(const std::string& name) {
  return !name.empty() && name.find_first_of("=[]\r\n;") == std::string::npos;
}

// Stand-in numbers of this process, by arbiter file and interface, shared by
// every arbiter: the hound's and each job's port lookup must agree.
std::mutex g_localLock;  // guards g_local
std::map<std::string, std::map<std::string, int>> g_local;

}  // namespace

ComNameArbiter::ComNameArbiter(std::string path) : m_path(std::move(path)) {}

std::string ComNameArbiter::DefaultPath() { return RootPath("var/lib/quenta/comports.ini"); }

void ComNameArbiter::Reload() {
  struct stat st {};
  FileId id;
  if (::stat(m_path.c_str(), &st) == 0) {
    id = {static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, true};
  }
  if (m_loaded && id == m_seen) return;
  std::string text;
  if (id.exists && !ini::ReadWholeFile(m_path, text)) text.clear();
  m_numbers = ParseFile(text);
  m_seen = id;
  m_loaded = true;
}

int ComNameArbiter::NumberFor(const std::string& interfaceName) {
  if (!ValidKey(interfaceName)) return 0;
  Reload();
  if (auto it = m_numbers.find(interfaceName); it != m_numbers.end()) return it->second;
  {
    std::lock_guard<std::mutex> g(g_localLock);
    const auto& local = g_local[m_path];
    if (auto it = local.find(interfaceName); it != local.end()) return it->second;
  }

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
  int assigned = 0;
  int err = ini::UpdateIniFile(m_path, [&](ini::IniText& text) {
    // Decided under the folder's lock, on what the file holds now.
    std::map<std::string, int> current = ParseFile(text.Text());
    if (auto it = current.find(interfaceName); it != current.end()) {
      assigned = it->second;
      return true;  // another process was first; rewriting is harmless
    }
    std::set<int> used;
    for (const auto& [name, n] : current) used.insert(n);
    assigned = LowestFree(used);
    return text.Set(kSection, interfaceName, std::to_string(assigned));
  });
  if (err == 0) {
    m_loaded = false;
    Reload();
    return assigned;
  }
  Trace("COM-name arbiter: cannot write %s (%s); %s numbered for this process only", m_path.c_str(),
        ErrorText(static_cast<uint32_t>(err)).c_str(), interfaceName.c_str());
  return AssignLocally(interfaceName);
}

int ComNameArbiter::AssignLocally(const std::string& interfaceName) {
  std::lock_guard<std::mutex> g(g_localLock);
  auto& local = g_local[m_path];
  if (auto it = local.find(interfaceName); it != local.end()) return it->second;  // another arbiter was first
  std::set<int> used;
  for (const auto& [name, n] : m_numbers) used.insert(n);
  for (const auto& [name, n] : local) used.insert(n);
  int n = LowestFree(used);
  local[interfaceName] = n;
  return n;
}

}  // namespace platform
