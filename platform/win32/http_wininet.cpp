// The GET through WinINet: agent, the five time-outs, no cache, status and
// Content-Length from the headers, the body in pieces. WinINet follows
// redirects itself; its time-outs bound each wait, and the whole transfer is
// bounded here.
#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "http_get.h"

namespace platform {
namespace {

struct Internet {
  HINTERNET h;
  explicit Internet(HINTERNET handle) : h(handle) {}
  ~Internet() {
    if (h) ::InternetCloseHandle(h);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
};

std::string Why(const char* what) { return std::string(what) + " (error " + std::to_string(::GetLastError()) + ")"; }

}  // namespace

std::string HttpGet(const std::string& url, const HttpGetOptions& options, HttpReceiver& receiver) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return "not an http or https address";
  Internet session(::InternetOpenA(options.agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session.h) return Why("InternetOpen");
  DWORD connect = static_cast<DWORD>(options.connectTimeoutMs);
  DWORD silence = static_cast<DWORD>(options.silenceMs);
  ::InternetSetOptionA(session.h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  ::InternetSetOptionA(session.h, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &silence, sizeof silence);
  ::InternetSetOptionA(session.h, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &silence, sizeof silence);
  ::InternetSetOptionA(session.h, INTERNET_OPTION_DATA_SEND_TIMEOUT, &silence, sizeof silence);
  ::InternetSetOptionA(session.h, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &silence, sizeof silence);
  static const char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH |
                      INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
  const auto start = std::chrono::steady_clock::now();
  Internet request(::InternetOpenUrlA(session.h, url.c_str(), kHeaders, static_cast<DWORD>(sizeof kHeaders - 1),
                                      flags, 1));
  if (!request.h) return Why("InternetOpenUrl");

  DWORD status = 0, size = sizeof status;
  if (!::HttpQueryInfoA(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
    return Why("no status");
  long long length = -1;
  char lengthText[32] = {};
  size = sizeof lengthText - 1;
  if (::HttpQueryInfoA(request.h, HTTP_QUERY_CONTENT_LENGTH, lengthText, &size, nullptr)) {
    char* end = nullptr;
    const long long value = std::strtoll(lengthText, &end, 10);
    if (end != lengthText && *end == '\0' && value >= 0) length = value;
  }
  if (!receiver.OnHeaders(static_cast<long>(status), length)) return {};

  std::vector<uint8_t> piece(options.piece);
  for (;;) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(options.totalMs)) return "time-out";
    DWORD got = 0;
    if (!::InternetReadFile(request.h, piece.data(), static_cast<DWORD>(piece.size()), &got))
      return ::GetLastError() == ERROR_INTERNET_TIMEOUT ? "nothing received for " + std::to_string(options.silenceMs) + " ms"
                                                        : Why("InternetReadFile");
    if (got == 0) return {};
    if (!receiver.OnBody(piece.data(), got)) return {};
  }
}

}  // namespace platform
