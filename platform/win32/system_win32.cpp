#include <windows.h>

#include <cstdio>
#include <cstring>

#include "system.h"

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
  const int len = ::WideCharToMultiByte(CP_ACP, 0, exe.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len > 0 ? len : 1), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, exe.c_str(), -1, out.data(), len, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}
}  // namespace

void SetSystemRoot(const std::string& root) {
  char full[MAX_PATH] = {};
  const DWORD n = root.empty() ? 0 : ::GetFullPathNameA(root.c_str(), MAX_PATH, full, nullptr);
  g_root = root.empty() ? "\\" : n > 0 && n < MAX_PATH ? std::string(full) : root;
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

uint32_t CheckReadable(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(h);
  return 0;
}

bool IsNoSuchFile(uint32_t error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Windows guards the file with its access list, not with mode bits.
bool ReadableByOthers(const std::string&) { return false; }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

// A relative folder stays the same folder after the working folder changes.
void SetProgramFolderOverride(const std::string& folder) {
  char full[MAX_PATH] = {};
  const DWORD n = folder.empty() ? 0 : ::GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr);
  g_programFolder = n > 0 && n < MAX_PATH ? std::string(full) : folder;
}

std::string ProgramFolder() { return g_programFolder.empty() ? ExeFolder() : g_programFolder; }

bool SetCurrentFolder(const std::string& folder) { return ::SetCurrentDirectoryA(folder.c_str()) != 0; }

std::string CurrentFolder() {
  char buf[MAX_PATH + 1];
  const DWORD n = ::GetCurrentDirectoryA(sizeof buf, buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

bool InstanceClaim::Claim(const std::string& name) {
  Release();
  // A named mutex: gone with the process, however it ends.
  char key[96];
  std::snprintf(key, sizeof key, "Local\\quenta-%.48s", name.c_str());
  HANDLE h = ::CreateMutexA(nullptr, FALSE, key);
  if (!h) return true;  // cannot tell: do not keep a station from starting
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return false;
  }
  m_handle = reinterpret_cast<intptr_t>(h);
  return true;
}

void InstanceClaim::Release() {
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = -1;
}

uint32_t LastError() { return ::GetLastError(); }

std::string ErrorText(uint32_t code) {
  char buf[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  return n > 0 ? std::string(buf, n) : "error " + std::to_string(code);
}

}  // namespace platform
