/*
 * Reads regular disk files through a handle held open, and keeps cache files in a folder of the
 * user's. Apart from the folder lookup and the core count, the functions return 0 or a Win32 error
 * code. Open must succeed before Stamp or ReadAt, which work on that handle, not the path, so they
 * go on seeing the same file after a rename. On the cache side, MakePrivateFolders prepares the
 * folder in which WriteCacheFile then replaces whole files.
 */
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <string>

#include "file_reader.h"
#include "text_win32.h"

namespace platform {

ReadOnlyFile::~ReadOnlyFile() {
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

uint32_t ReadOnlyFile::Open(const std::string& path) {
  // An object can be reused: the earlier file is closed first, so a failed Open leaves nothing
  // open. -1 is INVALID_HANDLE_VALUE as an integer.
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = -1;
  // The reparse point itself is opened, never what it points at; a writer
  // (the station appending, a collector) and a remover go on sharing it.
  HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  // CreateFileW opens pipes and devices too, so the type is asked of the handle itself, and what
  // was checked is what will be read.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    return ERROR_CANT_ACCESS_FILE;
  }
  m_handle = reinterpret_cast<intptr_t>(file);
  return 0;
}

uint32_t ReadOnlyFile::Stamp(FileStamp& stamp) const {
  if (m_handle == -1) return ERROR_INVALID_HANDLE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), &info)) return ::GetLastError();
  stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                        info.ftLastWriteTime.dwLowDateTime);
  // The volume serial is folded into the upper half of the file index: index 0x00010000'0000002A
  // with serial 0x1234ABCD gives 0x1235ABCD'0000002A. Within one volume, different indexes keep
  // different ids.
  stamp.id = ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ^
             (static_cast<uint64_t>(info.dwVolumeSerialNumber) << 32);
  return 0;
}

// Reaching the end of the file is a success with `got` below `n`; after an error, `got` still
// counts the bytes that arrived before it.
uint32_t ReadOnlyFile::ReadAt(uint64_t offset, char* into, size_t n, size_t& got) const {
  got = 0;
  if (m_handle == -1) return ERROR_INVALID_HANDLE;
  while (got < n) {
    // Each read says where it starts: no file pointer is shared.
    OVERLAPPED at{};
    const uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    // ReadFile counts in 32 bits, so a large read goes in pieces of at most 16 MiB: 40 MiB takes
    // 16, 16 and 8.
    const DWORD ask = static_cast<DWORD>(n - got < (1u << 24) ? n - got : (1u << 24));
    DWORD read = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), into + got, ask, &read, &at)) {
      const DWORD error = ::GetLastError();
      // With an OVERLAPPED offset, a read at or past the end fails with this code instead of
      // returning zero bytes.
      if (error == ERROR_HANDLE_EOF) break;
      return error;
    }
    if (read == 0) break;
    got += read;
  }
  return 0;
}

std::string UserCacheFolder() {
  PWSTR folder = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, folder, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the closing null, so 1 is an empty path and 0 a failure; both return "".
    if (n > 1) {
      out.resize(static_cast<size_t>(n));
      ::WideCharToMultiByte(CP_UTF8, 0, folder, -1, out.data(), n, nullptr, nullptr);
      out.resize(static_cast<size_t>(n - 1));
    }
  }
  ::CoTaskMemFree(folder);
  return out;
}

uint32_t MakePrivateFolders(const std::string& folder) {
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  // A folder made under the user's profile inherits the profile's list,
  // which lets only the user, SYSTEM and the administrators in.
  for (size_t at = 0;;) {
    // For "C:\Users\a" the parts are "C:" (skipped, a bare drive), "C:\Users", then the whole path
    // when no separator is left.
    at = folder.find_first_of("\\/", at + 1);
    const std::string part = folder.substr(0, at);
    if (part.size() > 2 || (part.size() == 2 && part[1] != ':')) {
      if (!::CreateDirectoryW(win32::Wide(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return ::GetLastError();
    }
    if (at == std::string::npos) break;
  }
  // ERROR_ALREADY_EXISTS is also what a plain file or a link of that name gives, so the last part
  // is looked at again.
  const DWORD attributes = ::GetFileAttributesW(win32::Wide(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return ERROR_DIRECTORY;
  return 0;
}

uint32_t WriteCacheFile(const std::string& path, const std::string& data) {
  static std::atomic<unsigned> counter{0};
  std::wstring fresh;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
    fresh = win32::Wide(path + ".new-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
    // CREATE_NEW under a name of its own: never another's file, never a link.
    file = ::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return ::GetLastError();
  }
  if (file == INVALID_HANDLE_VALUE) return ERROR_FILE_EXISTS;
  DWORD error = 0;
  // Zero bytes written counts as an error, or this loop would never end.
  for (size_t done = 0; error == 0 && done < data.size();) {
    const DWORD ask = static_cast<DWORD>(data.size() - done < (1u << 24) ? data.size() - done : (1u << 24));
    DWORD written = 0;
    if (!::WriteFile(file, data.data() + done, ask, &written, nullptr)) error = ::GetLastError();
    else if (written == 0) error = ERROR_DISK_FULL;
    done += written;
  }
  ::CloseHandle(file);
  // The new file was opened without sharing, so it can be renamed only once closed. Until then
  // `path` keeps its old content, and a failure removes only the new file.
  if (error == 0 && !::MoveFileExW(fresh.c_str(), win32::Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING))
    error = ::GetLastError();
  if (error != 0) ::DeleteFileW(fresh.c_str());
  return error;
}

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  // The mask is 0 for a process whose threads span several processor groups; the answer is never
  // below 1.
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned n = 0;
  // Each step clears the lowest set bit: 1011, 1010, 1000, 0 counts 3 cores.
  for (; process; process &= process - 1) ++n;
  return n;
}

}  // namespace platform
