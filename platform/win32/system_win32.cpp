#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <vector>

#include <aclapi.h>

#include "file_access_win32.h"
#include "machine_mutex_win32.h"
#include "system.h"
#include "text_win32.h"

namespace platform {
namespace {
// Windows has no system root to move: the ports, devices and registry are the
// machine's. The root is kept for the paths the programs build from it.
std::string g_root = "\\";
std::string g_programFolder;  // empty: the executable's folder

std::string ExeFolder() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  std::wstring exe(path, n);
  const size_t slash = exe.find_last_of(L"\\/");
  exe = slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
  return win32::Utf8(exe);
}

// A folder's full path, in UTF-8; `path` itself when it has none.
std::string FullPath(const std::string& path) {
  wchar_t full[MAX_PATH * 2] = {};
  const DWORD n = path.empty() ? 0 : ::GetFullPathNameW(win32::Wide(path).c_str(), MAX_PATH * 2, full, nullptr);
  return n > 0 && n < MAX_PATH * 2 ? win32::Utf8(std::wstring(full, n)) : path;
}
}  // namespace

void SetSystemRoot(const std::string& root) {
  g_root = root.empty() ? "\\" : FullPath(root);
  if (g_root.back() != '\\' && g_root.back() != '/') g_root += '\\';
}

const std::string& SystemRoot() { return g_root; }

std::string RootPath(const std::string& relative) {
  size_t skip = 0;
  while (skip < relative.size() && (relative[skip] == '/' || relative[skip] == '\\')) ++skip;
  return g_root + relative.substr(skip);
}

uint32_t GetTickCount() { return ::GetTickCount(); }

std::string ClockText() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  return text;
}

std::string UtcTimeText() {
  SYSTEMTIME t{};
  ::GetSystemTime(&t);
  char text[80];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return {};
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), len, nullptr, nullptr);
  return out;
}

uint32_t CheckReadable(const std::string& path) {
  HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(h);
  return 0;
}

bool IsNoSuchFile(uint32_t error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

// A relative folder stays the same folder after the working folder changes.
void SetProgramFolderOverride(const std::string& folder) {
  g_programFolder = FullPath(folder);
}

std::string ProgramFolder() { return g_programFolder.empty() ? ExeFolder() : g_programFolder; }

std::string ExecutableFolder() { return ExeFolder(); }

bool SetCurrentFolder(const std::string& folder) { return ::SetCurrentDirectoryW(win32::Wide(folder).c_str()) != 0; }

std::string CurrentFolder() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, buf);
  return n > 0 && n < MAX_PATH + 1 ? win32::Utf8(std::wstring(buf, n)) : std::string();
}

bool InstanceClaim::Claim(const std::string& name) {
  Release();
  // A named mutex of the whole machine: gone with the process, however it
  // ends; a station of another session or user holds it as well.
  char key[96];
  std::snprintf(key, sizeof key, "quenta-%.48s", name.c_str());
  win32::MutexOutcome outcome;
  HANDLE h = win32::CreateMachineMutex(key, outcome);
  switch (outcome) {
    case win32::MutexOutcome::kCreated:
      m_handle = reinterpret_cast<intptr_t>(h);
      return true;
    case win32::MutexOutcome::kExisted:
    case win32::MutexOutcome::kHeldElsewhere:
      if (h) ::CloseHandle(h);
      return false;
    case win32::MutexOutcome::kFailed:
      break;
  }
  return true;  // cannot tell: do not keep a station from starting
}

void InstanceClaim::Release() {
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = -1;
}

WallTime WallClock() {
  FILETIME utc{}, local{};
  ::GetSystemTimeAsFileTime(&utc);
  auto ticks = [](const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  WallTime w;
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;  // 100 ns ticks from 1601 to 1970
  w.unixMs = (ticks(utc) - kTicksTo1970) / 10000;
  if (::FileTimeToLocalFileTime(&utc, &local))
    w.utcOffsetMinutes = static_cast<int>((ticks(local) - ticks(utc)) / 600000000LL);
  return w;
}

uint32_t MakeFolders(const std::string& folder) {
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  // Each prefix in turn; a drive or a share's root refuses to be made, so
  // only the folder itself decides.
  DWORD lastError = 0;
  for (size_t at = folder.find_first_of("\\/", 1);; at = folder.find_first_of("\\/", at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!::CreateDirectoryW(win32::Wide(part).c_str(), nullptr)) lastError = ::GetLastError();
    else lastError = 0;
    if (at == std::string::npos) break;
  }
  const DWORD attributes = ::GetFileAttributesW(win32::Wide(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError ? lastError : ::GetLastError();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
}

uint32_t ListFiles(const std::string& folder, const std::string& suffix, std::vector<std::string>& names) {
  names.clear();
  // Every name, matched here: a wildcard with an extension also matches
  // short (8.3) names.
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW(win32::Wide(folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  do {
    const std::string name = win32::Utf8(found.cFileName);
    // A link or junction planted in the folder is no file of it: never read
    // through, as the writers never write through one.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  } while (::FindNextFileW(find, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return error == ERROR_NO_MORE_FILES ? 0 : error;
}

uint32_t ReadFileAt(const std::string& path, uint64_t offset, size_t most, std::string& out) {
  out.clear();
  // Shares writing and deleting: the station appends while this reads. A
  // reparse point is opened as itself and refused, never followed.
  HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD error = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) error = ::GetLastError();
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1) error = ERROR_CANT_ACCESS_FILE;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (error == 0 && !::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) error = ::GetLastError();
  out.resize(most);
  size_t got = 0;
  while (error == 0 && got < most) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(most - got, 1u << 20));
    DWORD n = 0;
    if (!::ReadFile(file, out.data() + got, ask, &n, nullptr)) error = ::GetLastError();
    if (n == 0) break;
    got += n;
  }
  ::CloseHandle(file);
  out.resize(got);
  return error;
}

uint32_t FileSize(const std::string& path, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::Wide(path).c_str(), GetFileExInfoStandard, &data)) return ::GetLastError();
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}

uint32_t ReplaceFileWhole(const std::string& path, const std::string& data) {
  // A new file under a name of its own (CREATE_NEW): a file or link someone
  // planted under the name is never opened, let alone cut; a reparse point
  // is never followed.
  static std::atomic<unsigned> counter{0};
  std::string fresh;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
    fresh = path + ".new-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
            std::to_string(::GetTickCount64());
    file = ::CreateFileW(win32::Wide(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return ::GetLastError();
  }
  if (file == INVALID_HANDLE_VALUE) return ERROR_FILE_EXISTS;
  DWORD error = 0;
  DWORD written = 0;
  if (!::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) error = ::GetLastError();
  else if (written != data.size()) error = ERROR_DISK_FULL;
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  // Write-through: the move is on disk when it returns.
  if (error == 0 && !::MoveFileExW(win32::Wide(fresh).c_str(), win32::Wide(path).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  if (error != 0) ::DeleteFileW(win32::Wide(fresh).c_str());
  return error;
}

uint32_t ProbeWritable(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  const std::string path = folder + "\\.quenta-probe-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(++counter);
  // CREATE_NEW under a name of its own: never another's file. FlushFileBuffers
  // is documented to need GENERIC_WRITE.
  HANDLE file =
      ::CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  // A record's worth of bytes: a full disk refuses them, not the empty file.
  const std::string bytes(4096, 'p');
  DWORD error = 0;
  DWORD written = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) error = ::GetLastError();
  else if (written != bytes.size()) error = ERROR_DISK_FULL;
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  if (!::DeleteFileW(win32::Wide(path).c_str()) && error == 0) error = ::GetLastError();
  return error;
}

uint32_t AppendLine(const std::string& path, const std::string& line, bool durable) {
  // GENERIC_WRITE, not append-only access: FlushFileBuffers is documented
  // to need it. Every writer appends under the lock below, so moving to the
  // end and writing are one step for them; readers share the file.
  // A reader that shares no writing (a spreadsheet) keeps the file for a
  // while: waited for, within kAppendPatienceMs.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (uint32_t waited = 0;; waited += 20) {
    // A reparse point (a link planted in the records folder) is opened as
    // itself, never followed, and refused below.
    file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || waited >= kAppendPatienceMs) return error;
    ::Sleep(20);
  }
  // A hard link planted in the records folder names another's file: a
  // file of more than one name is refused as a reparse point is.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) &&
      ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1)) {
    ::CloseHandle(file);
    return ERROR_CANT_ACCESS_FILE;
  }
  // The look at the last byte and the write under one lock, taken on a byte
  // far past any end so that readers are never blocked by it; another
  // writer's lock is waited for within the same patience, never for ever.
  OVERLAPPED lockAt{};
  lockAt.Offset = 0xFFFFFFFEu;
  lockAt.OffsetHigh = 0x7FFFFFFFu;
  bool locked = false;
  for (uint32_t waited = 0;; waited += 20) {
    locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockAt) != 0;
    if (locked) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION) break;  // no locks here: write as it is
    if (waited >= kAppendPatienceMs) {
      ::CloseHandle(file);
      return error;
    }
    ::Sleep(20);
  }
  std::string bytes;
  bytes.reserve(line.size() + 3);
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    char last = '\n';
    DWORD got = 0;
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    if (::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::ReadFile(file, &last, 1, &got, nullptr) && got == 1 &&
        last != '\n')
      bytes += "\r\n";
  }
  bytes += line;
  bytes += "\r\n";
  uint32_t error = 0;
  DWORD written = 0;
  LARGE_INTEGER none{};
  if (!::SetFilePointerEx(file, none, nullptr, FILE_END)) error = ::GetLastError();
  else if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) error = ::GetLastError();
  else if (written != bytes.size()) error = ERROR_DISK_FULL;
  if (error == 0 && durable && !::FlushFileBuffers(file)) error = ::GetLastError();
  if (locked) ::UnlockFileEx(file, 0, 1, 0, &lockAt);
  ::CloseHandle(file);
  return error;
}

uint32_t LastError() { return ::GetLastError(); }

// From the wide API, so the text is right whatever the system's code page;
// the programs' texts are UTF-8.
std::string ErrorText(uint32_t code) {
  wchar_t buf[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf / sizeof buf[0], nullptr);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L' ')) --n;
  if (n == 0) return "error " + std::to_string(code);
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace platform
