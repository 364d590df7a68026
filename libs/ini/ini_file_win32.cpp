// Files of the INI core on Windows: whole-file reads and the locked, atomic
// read-modify-write. Errors are given as errno values, as on POSIX systems.
#include <windows.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "ini_file_win32.h"
#include "ini_text.h"
#include "machine_mutex_win32.h"

namespace ini {
namespace {

ReplaceFileFn g_replaceFile = nullptr;  // set by tests before any writer runs

BOOL SystemReplaceFile(const char* replaced, const char* replacement, const char* backup) {
  return ::ReplaceFileA(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

// A scanner or indexer that has the new file open makes the replace fail
// for a moment: a few tries over about a second, then the error stands.
constexpr DWORD kRetryPausesMs[] = {20, 50, 100, 200, 300, 400};

bool Transient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deletes with the same patience; a copy of the old file holds key material.
void Remove(const std::string& path) {
  for (DWORD pause : kRetryPausesMs) {
    if (::DeleteFileA(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return;
    ::Sleep(pause);
  }
}

bool MoveInto(const std::string& from, const std::string& to) {
  for (DWORD pause : kRetryPausesMs) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    ::Sleep(pause);
  }
  return false;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return h && h != INVALID_HANDLE_VALUE; }
};

bool WriteAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    if (!::WriteFile(h, data.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

// The file a path names, through links, when it exists.
std::string FinalPath(const std::string& path) {
  Handle h(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return path;
  char final[MAX_PATH * 2];
  DWORD n = ::GetFinalPathNameByHandleA(h.h, final, sizeof final, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= sizeof final) return path;
  std::string out(final, n);
  if (out.rfind("\\\\?\\", 0) == 0 && out.rfind("\\\\?\\UNC\\", 0) != 0) out.erase(0, 4);
  return out;
}

int WriteInPlace(const std::string& path, const std::string& data) {
  Handle h(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.Valid()) return ErrnoOf(::GetLastError());
  if (!WriteAll(h.h, data) || !::SetEndOfFile(h.h) || !::FlushFileBuffers(h.h)) return ErrnoOf(::GetLastError());
  return 0;
}

int ReplaceWith(const std::string& path, const std::string& tmp, const std::string& data);

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
  Handle h(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    errno = ErrnoOf(::GetLastError());
    return false;
  }
  out.clear();
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h.h, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart) + 1);
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.h, buf, sizeof buf, &got, nullptr)) {
      errno = ErrnoOf(::GetLastError());
      return false;
    }
    if (got == 0) return true;
    out.append(buf, got);
  }
}

int UpdateIniFile(const std::string& given, const std::function<bool(IniText&)>& change) {
  // A link is written through to its target, as the profile writer does.
  const std::string path = FinalPath(given);
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return EINVAL;

  // Writers of one file, in any process, take turns under a named mutex.
  char full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  std::string key = n > 0 && n < sizeof full ? std::string(full, n) : path;
  uint64_t hash = 1469598103934665603ull;
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 1099511628211ull;
  char mutexName[64];
  std::snprintf(mutexName, sizeof mutexName, "quenta-ini-%016llx", static_cast<unsigned long long>(hash));
  platform::win32::MutexOutcome outcome;
  Handle mutex(platform::win32::CreateMachineMutex(mutexName, outcome));
  if (outcome == platform::win32::MutexOutcome::kHeldElsewhere) return EACCES;
  if (!mutex.Valid()) return ErrnoOf(::GetLastError());
  const DWORD waited = ::WaitForSingleObject(mutex.h, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return EIO;
  struct Unlock {
    HANDLE m;
    ~Unlock() { ::ReleaseMutex(m); }
  } unlock{mutex.h};

  std::string old, data;
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      WipeString(a);
      WipeString(b);
    }
  } wipe{old, data};
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return ErrnoOf(::GetLastError());
  if (exists) {
    if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    if (!ReadWholeFile(path, old)) return errno ? errno : EIO;
  }
  IniText text(old);
  if (!change(text)) return EINVAL;
  data = text.Text();

  char tmp[MAX_PATH * 2];
  if (!::GetTempFileNameA(folder.c_str(), "ini", 0, tmp)) return exists ? WriteInPlace(path, data) : ErrnoOf(::GetLastError());
  DWORD writeError = 0;
  {
    Handle out(::CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid() || !WriteAll(out.h, data) || !::FlushFileBuffers(out.h)) writeError = ::GetLastError();
  }
  if (writeError != 0) {
    ::DeleteFileA(tmp);
    return ErrnoOf(writeError);
  }
  if (!exists) {
    if (MoveInto(tmp, path)) return 0;
    const DWORD error = ::GetLastError();
    Remove(tmp);
    return ErrnoOf(error);
  }
  return ReplaceWith(path, tmp, data);
}

namespace {

int ReplaceWith(const std::string& path, const std::string& tmp, const std::string& data) {
  // ReplaceFile keeps the old file's owner, security and attributes. With a
  // backup name its documented failures leave a whole file behind: the old
  // one at its name, or (1177) the old one under the backup name.
  const std::string backup = tmp + ".old";
  DWORD error = 0;
  for (size_t attempt = 0;; ++attempt) {
    if ((g_replaceFile ? g_replaceFile : SystemReplaceFile)(path.c_str(), tmp.c_str(), backup.c_str())) {
      Remove(backup);
      return 0;
    }
    error = ::GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || !Transient(error) || attempt == std::size(kRetryPausesMs)) break;
    ::Sleep(kRetryPausesMs[attempt]);
  }
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || !Exists(path)) {
    // The old file is under the backup name and nothing has the path: the
    // new file goes there, or else the old one back.
    if (MoveInto(tmp, path)) {
      Remove(backup);
      return 0;
    }
    if (!MoveInto(backup, path) && !Exists(path)) {
      // Neither name could be moved: the file is written anew from memory.
      Handle out(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (out.Valid() && WriteAll(out.h, data) && ::FlushFileBuffers(out.h)) error = 0;
    }
  }
  Remove(tmp);
  Remove(backup);
  // Rights to change the file but not to replace it in its folder: written
  // where it stands, as before there was a replace.
  if (error == ERROR_ACCESS_DENIED && Exists(path)) return WriteInPlace(path, data);
  return error == 0 ? 0 : ErrnoOf(error);
}

}  // namespace

void SetReplaceFileForTesting(ReplaceFileFn fn) { g_replaceFile = fn; }

}  // namespace ini
