// The command line as Windows keeps it, in wide text, made UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "cli.h"

namespace cli {
namespace {

std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

Utf8Args::Utf8Args(int argc, char** argv) {
  int wideCount = 0;
  // Parsed by the rules the C runtime uses for argv (quotes, backslashes).
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
  if (wide && wideCount == argc) {
    for (int i = 0; i < wideCount; ++i) m_args.push_back(Utf8(wide[i]));
  } else {
    // Not the same split as the runtime's (a program started without a
    // command line): the runtime's narrow arguments rather than none.
    for (int i = 0; i < argc; ++i) m_args.emplace_back(argv[i] ? argv[i] : "");
  }
  if (wide) ::LocalFree(wide);
  for (std::string& a : m_args) m_pointers.push_back(a.data());
  m_pointers.push_back(nullptr);
  // What the programs print is UTF-8: a console shows it as such only in
  // code page 65001, which is given back as the program ends.
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    m_consoleOutput = ::GetConsoleOutputCP();
    if (m_consoleOutput == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) m_consoleOutput = 0;
  }
}

Utf8Args::~Utf8Args() {
  if (m_consoleOutput != 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::SetConsoleOutputCP(m_consoleOutput);
  }
}

}  // namespace cli
