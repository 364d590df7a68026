// Files of the INI core on Windows: whole-file reads and the locked,
// atomic read-modify-write. Errors are given as errno values, as on POSIX systems.
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ini_file_win32.h"
#include "ini_text.h"
#include "machine_mutex_win32.h"

namespace ini {
namespace {

ReplaceFileFn g_replaceFile = nullptr;  // the seams: set by tests before any writer runs
CreateFileFn g_createFile = nullptr;
WriteFileFn g_writeFile = nullptr;
MoveFileFn g_moveFile = nullptr;

// Paths are the programs' UTF-8, given to Windows as wide text: an ANSI
// call would lose what the code page lacks.
std::wstring W(const std::string& path) { return Utf8ToWide(path); }

BOOL SystemReplaceFile(const char* replaced, const char* replacement, const char* backup) {
  return ::ReplaceFileW(W(replaced).c_str(), W(replacement).c_str(), W(backup).c_str(),
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

HANDLE Create(const std::string& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
              DWORD flags) {
  if (g_createFile) return g_createFile(path.c_str(), access, share, security, disposition, flags);
  return ::CreateFileW(W(path).c_str(), access, share, security, disposition, flags, nullptr);
}

// A scanner or indexer that has the new file open makes the replace fail
// for a moment: a few tries over about a second, then the error stands.
constexpr DWORD kRetryPausesMs[] = {20, 50, 100, 200, 300, 400};

bool Transient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Deletes with the same patience; a copy of the old file holds key material.
void Remove(const std::string& path) {
  for (DWORD pause : kRetryPausesMs) {
    if (::DeleteFileW(W(path).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return;
    ::Sleep(pause);
  }
}

bool MoveInto(const std::string& from, const std::string& to) {
  for (DWORD pause : kRetryPausesMs) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (g_moveFile ? g_moveFile(from.c_str(), to.c_str(), flags) : ::MoveFileExW(W(from).c_str(), W(to).c_str(), flags))
      return true;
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

// Overwrites a buffer before it is freed: it may hold the key.
struct Wiped {
  std::string text;
  ~Wiped() { WipeString(text); }
};

bool WriteAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    const BOOL ok = g_writeFile ? g_writeFile(h, data.data() + done, chunk, &wrote)
                                : ::WriteFile(h, data.data() + done, chunk, &wrote, nullptr);
    if (!ok) return false;
    if (wrote == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    done += wrote;
  }
  return true;
}

bool ReadHandle(HANDLE h, std::string& out) {
  out.clear();
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart) + 1);
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      SecureZeroMemory(buf, sizeof buf);
      return false;
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  SecureZeroMemory(buf, sizeof buf);
  return true;
}

// The file a path names, through links, when it exists.
std::string FinalPath(const std::string& path) {
  Handle h(::CreateFileW(W(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return path;
  wchar_t final[MAX_PATH * 2];
  DWORD n = ::GetFinalPathNameByHandleW(h.h, final, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH * 2) return path;
  std::string out = WideToUtf8(std::wstring_view(final, n));
  if (out.rfind("\\\\?\\", 0) == 0 && out.rfind("\\\\?\\UNC\\", 0) != 0) out.erase(0, 4);
  return out;
}

// The old file's access list, for every file made in its stead: the new
// file, the journal, a file written anew. Without it a new file would take
// its folder's inherited list, which in Program Files lets Users read.
class KeptSecurity {
 public:
  KeptSecurity() = default;
  KeptSecurity(const KeptSecurity&) = delete;
  KeptSecurity& operator=(const KeptSecurity&) = delete;
  ~KeptSecurity() {
    if (m_fromSystem) ::LocalFree(m_fromSystem);
    for (PACL acl : m_own)
      if (acl) ::LocalFree(acl);
  }
  bool Read(const std::string& path) {
    const DWORD e = ::GetNamedSecurityInfoW(W(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &m_dacl, nullptr, &m_fromSystem);
    if (e != ERROR_SUCCESS) {
      ::SetLastError(e);
      return false;
    }
    m_read = true;
    PACL replacement = Own(OwnFile::kReplacement), journal = Own(OwnFile::kJournal);
    // Never a null list in their stead: that would let everyone in.
    if (m_dacl && (!replacement || !journal)) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    return Describe(m_dacl, m_kept) && Describe(replacement, m_replacement) && Describe(journal, m_journal);
  }
  // The old list itself, for a file that takes the key file's place.
  // nullptr (the folder's list) when there was no old file.
  SECURITY_ATTRIBUTES* Attributes() { return m_read ? &m_kept.attributes : nullptr; }
  // The old list with what the one who makes `kind` needs to finish with it.
  SECURITY_ATTRIBUTES* AttributesFor(OwnFile kind) {
    if (!m_read) return nullptr;
    return kind == OwnFile::kReplacement ? &m_replacement.attributes : &m_journal.attributes;
  }
  const ACL* Dacl() const { return m_dacl; }

 private:
  struct Described {
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
  };
  PACL Own(OwnFile kind) {
    PACL& acl = m_own[kind == OwnFile::kReplacement ? 0 : 1];
    if (!acl) acl = ListForOwnFile(m_dacl, kind);
    return acl;
  }
  // Given at creation and kept from inheriting.
  static bool Describe(PACL dacl, Described& d) {
    if (!::InitializeSecurityDescriptor(&d.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&d.descriptor, TRUE, dacl, FALSE) ||
        !::SetSecurityDescriptorControl(&d.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    d.attributes = {sizeof d.attributes, &d.descriptor, FALSE};
    return true;
  }
  PSECURITY_DESCRIPTOR m_fromSystem = nullptr;
  PACL m_dacl = nullptr;
  PACL m_own[2] = {nullptr, nullptr};
  Described m_kept, m_replacement, m_journal;
  bool m_read = false;
};

// Beside the file under names of its own, made with CREATE_NEW: never
// another's file, and found again after a crash.
std::string OwnName(const std::string& path, const char* suffix) {
  static std::atomic<unsigned> counter{0};
  return path + ".~" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + suffix;
}

// The journal of an in-place save lives in a folder of its own beside the
// file, which the file's writers may write where they may not add files
// beside the programs (quenta-pkg protect makes it).
std::string JournalFolder(const std::string& path) { return path + ".journal"; }
std::string JournalFile(const std::string& path) { return JournalFolder(path) + "\\save.pending"; }

constexpr char kJournalMark[] = "QUENTA-INI-JOURNAL";

uint64_t Fnv1a(const std::string& data) {
  uint64_t hash = 1469598103934665603ull;
  for (char c : data) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

std::string JournalText(const std::string& data) {
  char head[96];
  std::snprintf(head, sizeof head, "%s %zu %016llx\r\n", kJournalMark, data.size(),
                static_cast<unsigned long long>(Fnv1a(data)));
  return head + data;
}

// The text a journal holds when it was written whole; false for a journal cut
// by a power failure (then the file itself was never touched).
bool JournalPayload(const std::string& journal, std::string& data) {
  const size_t eol = journal.find("\r\n");
  if (eol == std::string::npos || eol > 80) return false;
  char mark[24] = {};
  size_t length = 0;
  unsigned long long hash = 0;
  const std::string head = journal.substr(0, eol);
  if (std::sscanf(head.c_str(), "%23s %zu %llx", mark, &length, &hash) != 3 || std::strcmp(mark, kJournalMark) != 0)
    return false;
  if (journal.size() - eol - 2 != length) return false;
  data.assign(journal, eol + 2, length);
  if (Fnv1a(data) == hash) return true;
  WipeString(data);
  return false;
}

// Rewrites the file itself, its owner and list kept. Nobody else may open it
// meanwhile (readers read the journal instead); a reader's moment is waited
// for. `touched` tells whether a byte of it may have changed.
int WriteInPlace(const std::string& path, const std::string& data, bool& touched) {
  touched = false;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (size_t attempt = 0;; ++attempt) {
    raw = Create(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH);
    if (raw != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION || attempt == std::size(kRetryPausesMs)) return ErrnoOf(error);
    ::Sleep(kRetryPausesMs[attempt]);
  }
  Handle h(raw);
  touched = true;
  if (!WriteAll(h.h, data) || !::SetEndOfFile(h.h) || !::FlushFileBuffers(h.h)) return ErrnoOf(::GetLastError());
  return 0;
}

// Makes `path` (CREATE_NEW) holding `data` with the given list, flushed and
// read back; a file that is not whole at the end is removed again.
int WriteNewFile(const std::string& path, const std::string& data, SECURITY_ATTRIBUTES* security) {
  DWORD error = 0;
  {
    Handle h(Create(path, GENERIC_READ | GENERIC_WRITE, 0, security, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH));
    if (!h.Valid()) return ErrnoOf(::GetLastError());
    Wiped back;
    LARGE_INTEGER start{};
    if (!WriteAll(h.h, data) || !::FlushFileBuffers(h.h)) error = ::GetLastError();
    else if (!::SetFilePointerEx(h.h, start, nullptr, FILE_BEGIN) || !ReadHandle(h.h, back.text)) error = ::GetLastError();
    else if (back.text != data) error = ERROR_WRITE_FAULT;
    if (error == 0) return 0;
  }
  ::DeleteFileW(W(path).c_str());
  return ErrnoOf(error ? error : ERROR_WRITE_FAULT);
}

// A save that stopped part-way (a power cut during an in-place write) is
// finished from its journal; a journal that was itself cut is dropped, since
// the file was not touched before the journal was whole. Under the writers'
// mutex.
void FinishJournal(const std::string& path) {
  const std::string journal = JournalFile(path);
  Wiped text, data;
  if (!ReadWholeFile(journal, text.text)) return;
  if (JournalPayload(text.text, data.text)) {
    bool touched = false;
    if (WriteInPlace(path, data.text, touched) != 0) return;  // kept for the next one
  }
  Remove(journal);
}

// The files a writer that died left beside `path` (`path`.~<pid>-<n>...):
// backups (the old file, whole, moved aside by ReplaceFile) newest first,
// and the rest.
struct Leftovers {
  std::vector<std::string> backups, others;
};
Leftovers FindLeftovers(const std::string& path) {
  Leftovers found;
  WIN32_FIND_DATAW entry;
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  HANDLE search = ::FindFirstFileW(W(path + ".~*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  std::vector<std::pair<uint64_t, std::string>> backups;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = folder + WideToUtf8(entry.cFileName);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0) {
      const uint64_t written =
          (static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime;
      backups.emplace_back(written, name);
    } else {
      found.others.push_back(name);
    }
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& b : backups) found.backups.push_back(std::move(b.second));
  return found;
}

// What a writer that died left beside the file: its new file goes, and its
// backup (the old file, when ReplaceFile had moved it away) comes back if
// nothing has the path. A backup goes only once a whole file has the path:
// it may be the only copy of the key. Under the writers' mutex, so no live
// writer's.
void SweepLeftovers(const std::string& path) {
  const Leftovers found = FindLeftovers(path);
  for (const std::string& backup : found.backups)
    if (!Exists(path)) MoveInto(backup, path);
  if (!Exists(path)) return;
  for (const std::string& backup : found.backups) Remove(backup);
  for (const std::string& other : found.others) Remove(other);
}

class WriterTurn {
 public:
  // Writers of one file, in any process, take turns under a named mutex.
  explicit WriterTurn(const std::string& path, DWORD waitMs = INFINITE) {
    wchar_t full[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameW(W(path).c_str(), MAX_PATH * 2, full, nullptr);
    std::string key = n > 0 && n < MAX_PATH * 2 ? WideToUtf8(std::wstring_view(full, n)) : path;
    uint64_t hash = 1469598103934665603ull;
    for (char c : key)
      hash = (hash ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 1099511628211ull;
    char mutexName[64];
    std::snprintf(mutexName, sizeof mutexName, "quenta-ini-%016llx", static_cast<unsigned long long>(hash));
    platform::win32::MutexOutcome outcome;
    m_mutex = platform::win32::CreateMachineMutex(mutexName, outcome);
    if (outcome == platform::win32::MutexOutcome::kHeldElsewhere) {
      m_error = EACCES;
      return;
    }
    if (!m_mutex) {
      m_error = ErrnoOf(::GetLastError());
      return;
    }
    const DWORD waited = ::WaitForSingleObject(m_mutex, waitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) m_held = true;
    else m_error = waited == WAIT_TIMEOUT ? EBUSY : EIO;
  }
  ~WriterTurn() {
    if (m_held) ::ReleaseMutex(m_mutex);
    if (m_mutex) ::CloseHandle(m_mutex);
  }
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;
  int Error() const { return m_held ? 0 : m_error; }

 private:
  HANDLE m_mutex = nullptr;
  bool m_held = false;
  int m_error = EIO;
};

// The file is gone but a backup of it is there (the power went between
// ReplaceFile's two renames): put it back when no writer is at work and
// this reader may, else read the backup where it is.
bool ReadLeftover(const std::string& path, std::string& out) {
  const Leftovers found = FindLeftovers(path);
  if (found.backups.empty()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    errno = ENOENT;
    return false;
  }
  {
    WriterTurn turn(path, 0);
    if (turn.Error() == 0) SweepLeftovers(path);
  }
  if (ReadWholeFile(path, out)) return true;
  for (const std::string& backup : found.backups)
    if (ReadWholeFile(backup, out)) return true;
  return false;
}

// Where the writer may change the file but not add one beside it: the whole
// new text goes to the journal first, flushed, then over the file. A power
// cut at any byte leaves either the old file or a whole journal, which
// readers take and the next writer finishes.
int SaveInPlace(const std::string& path, const std::string& data, KeptSecurity& security) {
  const std::string journal = JournalFile(path);
  const bool journaled = IsFolder(JournalFolder(path));
  if (journaled) {
    Wiped text;
    text.text = JournalText(data);
    if (const int e = WriteNewFile(journal, text.text, security.AttributesFor(OwnFile::kJournal))) return e;
  }
  bool touched = false;
  const int e = WriteInPlace(path, data, touched);
  // Untouched, the old file stands and the journal must not replace it.
  if (journaled && (e == 0 || !touched)) Remove(journal);
  return e;
}

int ReplaceWith(const std::string& path, const std::string& tmp, const std::string& data, KeptSecurity& security);

}  // namespace

PACL ListForOwnFile(const ACL* kept, OwnFile kind) {
  // A null list lets everyone do everything already.
  if (!kept) return nullptr;
  BYTE ownerRights[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof ownerRights;
  if (!::CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, ownerRights, &sidSize)) return nullptr;
  // ReplaceFile opens the new file with DELETE and WRITE_DAC (to give it the
  // old file's list); whoever made either file must be able to remove it
  // where the folder gives no right to delete what is in it.
  const ACCESS_MASK rights = kind == OwnFile::kReplacement ? DELETE | WRITE_DAC : DELETE;
  const DWORD size = kept->AclSize + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(ownerRights);
  auto* acl = static_cast<PACL>(::LocalAlloc(LPTR, size));
  if (!acl) return nullptr;
  bool ok = ::InitializeAcl(acl, size, kept->AclRevision) != 0;
  // Explicit entries, then this one, then inherited ones: the order Windows
  // expects of a list.
  bool added = false;
  for (DWORD k = 0; ok && k < kept->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(kept), k, &entry)) {
      ok = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (!added && (header->AceFlags & INHERITED_ACE)) {
      ok = ::AddAccessAllowedAce(acl, kept->AclRevision, rights, ownerRights) != 0;
      added = true;
    }
    ok = ok && ::AddAce(acl, kept->AclRevision, MAXDWORD, entry, header->AceSize) != 0;
  }
  if (ok && !added) ok = ::AddAccessAllowedAce(acl, kept->AclRevision, rights, ownerRights) != 0;
  if (ok) return acl;
  ::LocalFree(acl);
  return nullptr;
}

namespace {

// Names that open something no file is, told by the name alone (opening a
// COM port or a pipe to look would take it from its user): the device
// namespace (\\.\pipe\x, \\.\COM3), and the reserved names of devices
// (NUL, CON, COM3.ini) in any folder, as "Naming Files, Paths, and
// Namespaces" lists them. ReadWholeFile refuses any other handle that is no
// disk file.
bool IsDeviceOrPipe(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  const size_t slash = path.find_last_of("\\/:");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (name == device) return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '0' &&
         name[3] <= '9';
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
  Handle h(::CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    errno = ErrnoOf(::GetLastError());
    return false;
  }
  // A device (NUL, CON, COM3) or a pipe is never read: a read may never end.
  if (::GetFileType(h.h) != FILE_TYPE_DISK) {
    ::SetLastError(ERROR_BAD_FILE_TYPE);
    errno = kNotARegularFile;
    return false;
  }
  if (!ReadHandle(h.h, out)) {
    errno = ErrnoOf(::GetLastError());
    return false;
  }
  return true;
}

bool ReadIniFile(const std::string& given, std::string& out) {
  if (IsDeviceOrPipe(given)) {
    errno = kNotARegularFile;
    return false;
  }
  // The writers' mutex and the journal are named from the file's final path,
  // as the writer names them: a link or another spelling of the path is the
  // same file, never a second turn beside the writer's.
  const std::string path = FinalPath(given);
  const std::string journal = JournalFile(path);
  Wiped text, data;
  for (size_t attempt = 0;; ++attempt) {
    if (ReadWholeFile(path, out)) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return ReadLeftover(path, out);
    // A writer has the file to itself only while its whole text is in the
    // journal: read there meanwhile.
    if (error == ERROR_SHARING_VIOLATION && ReadWholeFile(journal, text.text) && JournalPayload(text.text, data.text)) {
      out.swap(data.text);
      return true;
    }
    if (error != ERROR_SHARING_VIOLATION || attempt == std::size(kRetryPausesMs)) return false;
    ::Sleep(kRetryPausesMs[attempt]);
  }
  if (!Exists(journal)) return true;
  // A save left unfinished: its journal holds the whole text the file may
  // not. A reader that may write finishes it when no writer is at work.
  if (ReadWholeFile(journal, text.text) && JournalPayload(text.text, data.text)) {
    WipeString(out);
    out.swap(data.text);
    WriterTurn turn(path, 0);
    if (turn.Error() == 0) FinishJournal(path);
  }
  return true;
}

int UpdateIniFile(const std::string& given, const std::function<bool(IniText&)>& change) {
  if (IsDeviceOrPipe(given)) return kNotARegularFile;
  // A link is written through to its target, as the profile writer does.
  const std::string path = FinalPath(given);
  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return EINVAL;

  WriterTurn turn(path);
  if (const int e = turn.Error()) return e;
  SweepLeftovers(path);
  // The old file is only under a backup name that could not be put back: a
  // file made anew here would hide it (and with it the key).
  if (!Exists(path) && !FindLeftovers(path).backups.empty()) return EEXIST;
  FinishJournal(path);

  Wiped old, data;
  const DWORD attributes = ::GetFileAttributesW(W(path).c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return ErrnoOf(::GetLastError());
  KeptSecurity security;
  if (exists) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    // A device or a pipe: never read, never replaced by a file.
    if (attributes & FILE_ATTRIBUTE_DEVICE) return kNotARegularFile;
    if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
    if (!ReadWholeFile(path, old.text)) return errno ? errno : EIO;
    if (!security.Read(path)) return ErrnoOf(::GetLastError());
  }
  IniText text(old.text);
  if (text.encoding() == Encoding::kUtf16) return kSavedAsUtf16;
  if (!change(text)) return EINVAL;
  data.text = text.Text();

  const std::string tmp = OwnName(path, ".new");
  DWORD createError = 0, writeError = 0;
  {
    Handle out(Create(tmp, GENERIC_WRITE, 0, security.AttributesFor(OwnFile::kReplacement), CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL));
    if (!out.Valid()) createError = ::GetLastError();
    else if (!WriteAll(out.h, data.text) || !::FlushFileBuffers(out.h)) writeError = ::GetLastError();
  }
  // No file may be added beside it (Program Files under UAC): in place.
  if (createError != 0) return exists ? SaveInPlace(path, data.text, security) : ErrnoOf(createError);
  if (writeError != 0) {
    Remove(tmp);
    return ErrnoOf(writeError);
  }
  if (!exists) {
    if (MoveInto(tmp, path)) return 0;
    const DWORD error = ::GetLastError();
    Remove(tmp);
    return ErrnoOf(error);
  }
  return ReplaceWith(path, tmp, data.text, security);
}

namespace {

int ReplaceWith(const std::string& path, const std::string& tmp, const std::string& data, KeptSecurity& security) {
  // ReplaceFile keeps the old file's owner, security and attributes. With a
  // backup name its documented failures leave a whole file behind: the old
  // one at its name, or (1177) the old one under the backup name.
  const std::string backup = OwnName(path, ".old");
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
      // It came with the list of a file in the making: the old one's again.
      if (const ACL* kept = security.Dacl())
        ::SetNamedSecurityInfoW(W(path).data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                const_cast<ACL*>(kept), nullptr);
      Remove(backup);
      return 0;
    }
    if (MoveInto(backup, path)) {
      Remove(tmp);
      return ErrnoOf(error);
    }
    // Neither name moves: the file is written anew with the old one's list.
    // The whole copies go only once it reads back whole; else they stay for
    // the next writer, which puts the old one back.
    if (WriteNewFile(path, data, security.Attributes()) != 0) return ErrnoOf(error);
    Remove(tmp);
    Remove(backup);
    return 0;
  }
  Remove(tmp);
  Remove(backup);
  // Rights to change the file but not to replace it in its folder: written
  // where it stands, through the journal.
  if (error == ERROR_ACCESS_DENIED && Exists(path)) return SaveInPlace(path, data, security);
  return ErrnoOf(error);
}

}  // namespace

void SetReplaceFileForTesting(ReplaceFileFn fn) { g_replaceFile = fn; }

void SetFileCallsForTesting(CreateFileFn create, WriteFileFn write, MoveFileFn move) {
  g_createFile = create;
  g_writeFile = write;
  g_moveFile = move;
}

}  // namespace ini
