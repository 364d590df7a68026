// The system's ANSI code page and UTF-8, through wide text, as Windows
// converts them; every wide copy is wiped, since a value may be a key's.
#include <windows.h>

#include <string>

#include "ini_text.h"

namespace ini {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

struct WipedWide {
  std::wstring text;
  ~WipedWide() { SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
};

bool ToWide(UINT codePage, DWORD flags, std::string_view from, std::wstring& out) {
  out.clear();
  if (from.empty()) return true;
  const int n = ::MultiByteToWideChar(codePage, flags, from.data(), static_cast<int>(from.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return ::MultiByteToWideChar(codePage, flags, from.data(), static_cast<int>(from.size()), out.data(), n) == n;
}

}  // namespace

unsigned AnsiCodePage() { return ::GetACP(); }

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi) || ::GetACP() == CP_UTF8) return std::string(ansi);
  WipedWide wide;
  ToWide(CP_ACP, 0, ansi, wide.text);
  const int wideChars = static_cast<int>(wide.text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.text.data(), wideChars, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.text.data(), wideChars, out.data(), n, nullptr, nullptr);
  return out;
}

bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  ansi.clear();
  if (IsAscii(utf8)) {
    ansi.assign(utf8);
    return true;
  }
  WipedWide wide;
  const bool whole = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide.text) || ToWide(CP_UTF8, 0, utf8, wide.text);
  if (::GetACP() == CP_UTF8) {
    ansi.assign(utf8);
    return whole && IsUtf8(utf8);
  }
  // Without best fit: "站" in code page 1252 is '?', never a look-alike.
  const int wideChars = static_cast<int>(wide.text.size());
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.text.data(), wideChars, nullptr, 0, nullptr,
                                      &usedDefault);
  if (n <= 0) return false;
  ansi.resize(static_cast<size_t>(n));
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.text.data(), wideChars, ansi.data(), n, nullptr,
                        &usedDefault);
  if (!whole || usedDefault) return false;
  // As Microsoft advises with WC_NO_BEST_FIT_CHARS: the text must come back.
  WipedWide back;
  return ToWide(CP_ACP, MB_ERR_INVALID_CHARS, ansi, back.text) && back.text == wide.text;
}

}  // namespace ini
