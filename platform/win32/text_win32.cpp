/*
 * Converts in two calls, one to measure and one to fill; text that cannot be converted comes back
 * empty.
 */
#include "text_win32.h"

#include <windows.h>

namespace platform::win32 {

std::wstring Wide(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  // The count includes the ending null: 1 is an empty text, 0 a failure.
  if (n <= 1) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  // Drops that null: "abc" gives n = 4, length 3.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Goes by length, so a null inside the text is kept, where Wide stops at the first.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace platform::win32
