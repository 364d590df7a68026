// The GET through WinINet: agent, the five time-outs, no cache, status and
// Content-Length from the headers, the body in pieces. WinINet follows
// redirects itself; its time-outs bound each wait, and the whole transfer is
// bounded here.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <vector>

#include "http_get.h"
#include "system_dll_win32.h"
#include "wininet_cause_win32.h"

namespace platform {
namespace {

// WinINet is not one of the DLLs Windows always takes from the system
// folder, and the program folder is writable: it is loaded by full path
// from the system folder, never imported.
struct WinInet {
  decltype(&::InternetOpenA) InternetOpenA = nullptr;
  decltype(&::InternetSetOptionA) InternetSetOptionA = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::InternetCrackUrlA) InternetCrackUrlA = nullptr;
  decltype(&::InternetConnectA) InternetConnectA = nullptr;
  decltype(&::HttpOpenRequestA) HttpOpenRequestA = nullptr;
  decltype(&::HttpSendRequestA) HttpSendRequestA = nullptr;
  decltype(&::HttpQueryInfoA) HttpQueryInfoA = nullptr;
  decltype(&::InternetCombineUrlA) InternetCombineUrlA = nullptr;
  decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable = nullptr;
  decltype(&::InternetReadFile) InternetReadFile = nullptr;
  bool loaded = false;
};

const WinInet& Api() {
  static const WinInet api = [] {
    WinInet a;
    HMODULE lib = win32::LoadSystemDll(L"wininet.dll");
    if (!lib) return a;
    bool all = true;
    win32::Bind(lib, a.InternetOpenA, "InternetOpenA", all);
    win32::Bind(lib, a.InternetSetOptionA, "InternetSetOptionA", all);
    win32::Bind(lib, a.InternetCloseHandle, "InternetCloseHandle", all);
    win32::Bind(lib, a.InternetCrackUrlA, "InternetCrackUrlA", all);
    win32::Bind(lib, a.InternetConnectA, "InternetConnectA", all);
    win32::Bind(lib, a.HttpOpenRequestA, "HttpOpenRequestA", all);
    win32::Bind(lib, a.HttpSendRequestA, "HttpSendRequestA", all);
    win32::Bind(lib, a.HttpQueryInfoA, "HttpQueryInfoA", all);
    win32::Bind(lib, a.InternetCombineUrlA, "InternetCombineUrlA", all);
    win32::Bind(lib, a.InternetQueryDataAvailable, "InternetQueryDataAvailable", all);
    win32::Bind(lib, a.InternetReadFile, "InternetReadFile", all);
    a.loaded = all;
    return a;
  }();
  return api;
}

std::string Why(const char* what) { return WinInetCause(what, ::GetLastError()); }

// The five time-outs of a handle: connect, and the silence bound for the
// control and data channels both ways (the control ones are the plain send
// and receive time-outs).
void SetTimeouts(HINTERNET handle, const HttpGetOptions& options) {
  DWORD connect = static_cast<DWORD>(options.connectTimeoutMs);
  DWORD silence = static_cast<DWORD>(options.silenceMs);
  Api().InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  for (DWORD option : {INTERNET_OPTION_CONTROL_SEND_TIMEOUT, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
    Api().InternetSetOptionA(handle, option, &silence, sizeof silence);
}

// WinINet's time-outs bound a wait only where the system honours them. The
// watchdog closes the handle of the call under way when nothing has arrived
// for the silence bound, or the transfer is over its total: the blocked call
// then fails at once.
class Watchdog {
 public:
  Watchdog(int silenceMs, int totalMs) : m_silence(silenceMs), m_total(totalMs) {
    m_thread = std::thread([this] { Watch(); });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  // The handle to close when the time is up; nullptr for none.
  void Guard(HINTERNET handle) {
    std::lock_guard<std::mutex> g(m_lock);
    m_guarded = handle;
  }
  void Progress() {
    std::lock_guard<std::mutex> g(m_lock);
    m_last = Clock::now();
  }
  // Why the time is up, or nullptr.
  const char* Expired() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_expired;
  }
  // Whether the watchdog closed `handle`: then the owner must not close it
  // again. A time that ran out while nothing was guarded closed nothing.
  bool Closed(HINTERNET handle) {
    std::lock_guard<std::mutex> g(m_lock);
    return handle && handle == m_closed;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Watch() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop && !m_expired) {
      m_wake.wait_for(lock, std::chrono::milliseconds(20));
      const auto now = Clock::now();
      if (now - m_start >= m_total) m_expired = "time-out";
      else if (now - m_last >= m_silence) m_expired = "nothing received for the silence bound";
      if (m_expired && m_guarded) {
        Api().InternetCloseHandle(m_guarded);
        m_closed = m_guarded;
      }
    }
  }
  const std::chrono::milliseconds m_silence, m_total;
  std::mutex m_lock;  // guards everything below
  std::condition_variable m_wake;
  Clock::time_point m_start = Clock::now(), m_last = Clock::now();
  HINTERNET m_guarded = nullptr;
  HINTERNET m_closed = nullptr;
  const char* m_expired = nullptr;
  bool m_stop = false;
  std::thread m_thread;
};

// Opens and sends one GET of `target`; the request handle, or nullptr with
// `why` set. Timeouts are set on the request itself, where every WinINet
// applies them to its socket.
HINTERNET SendRequest(HINTERNET session, const std::string& target, const HttpGetOptions& options,
                      Watchdog& watchdog, HINTERNET& connection, std::string& why) {
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  char host[256] = {}, path[2048] = {}, extra[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  if (!Api().InternetCrackUrlA(target.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    why = "not an http or https address";
    return nullptr;
  }
  connection = Api().InternetConnectA(session, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
  if (!connection) {
    why = Why("InternetConnect");
    return nullptr;
  }
  // Redirects are followed by the caller, so that their number and schemes are ours.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  const std::string object = std::string(path) + extra;
  HINTERNET request = Api().HttpOpenRequestA(connection, "GET", object.empty() ? "/" : object.c_str(), nullptr, nullptr,
                                         nullptr, flags, 1);
  if (!request) {
    why = Why("HttpOpenRequest");
    return nullptr;
  }
  SetTimeouts(request, options);
  // One request per transfer: no connection is kept for later.
  static const char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n";
  watchdog.Guard(request);
  const BOOL sent = Api().HttpSendRequestA(request, kHeaders, static_cast<DWORD>(sizeof kHeaders - 1), nullptr, 0);
  watchdog.Guard(nullptr);
  const DWORD error = ::GetLastError();
  if (watchdog.Expired()) {
    why = "nothing received for the silence bound";
    if (!watchdog.Closed(request)) Api().InternetCloseHandle(request);
    return nullptr;
  }
  if (!sent) {
    why = WinInetCause("HttpSendRequest", error);
    Api().InternetCloseHandle(request);
    return nullptr;
  }
  return request;
}

// The request and its redirects, then the body. `request` and `connection`
// are open on return unless nullptr.
std::string Transfer(HINTERNET session, const std::string& url, const HttpGetOptions& options,
                     HttpReceiver& receiver, Watchdog& watchdog, HINTERNET& request, HINTERNET& connection) {
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    watchdog.Guard(nullptr);
    if (request) Api().InternetCloseHandle(request);
    if (connection) Api().InternetCloseHandle(connection);
    request = connection = nullptr;
    std::string why;
    HINTERNET sent = SendRequest(session, target, options, watchdog, connection, why);
    if (watchdog.Expired()) {
      if (sent) Api().InternetCloseHandle(sent);
      return {};
    }
    if (!sent) return why;
    request = sent;
    watchdog.Progress();
    DWORD code = 0, codeSize = sizeof code;
    if (!Api().HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &codeSize, nullptr))
      return Why("no status");
    if (code < 300 || code >= 400 || code == 304) break;
    char location[2048] = {};
    DWORD locationSize = sizeof location - 1;
    if (!Api().HttpQueryInfoA(request, HTTP_QUERY_LOCATION, location, &locationSize, nullptr)) break;  // final as it is
    if (redirects == options.maxRedirects) return "too many redirects";
    // A relative location is resolved against the address that gave it.
    char resolved[2048] = {};
    DWORD resolvedSize = sizeof resolved;
    target = Api().InternetCombineUrlA(target.c_str(), location, resolved, &resolvedSize, ICU_NO_ENCODE) ? resolved : location;
  }

  DWORD status = 0, size = sizeof status;
  if (!Api().HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
    return Why("no status");
  long long length = -1;
  char lengthText[32] = {};
  size = sizeof lengthText - 1;
  if (Api().HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, lengthText, &size, nullptr)) {
    char* end = nullptr;
    const long long value = std::strtoll(lengthText, &end, 10);
    if (end != lengthText && *end == '\0' && value >= 0) length = value;
  }
  if (!receiver.OnHeaders(static_cast<long>(status), length)) return {};

  std::vector<uint8_t> piece(options.piece);
  watchdog.Guard(request);
  for (;;) {
    // A synchronous read waits for all it asked for; asking for what has
    // arrived keeps each wait to the silence bound.
    DWORD available = 0;
    if (!Api().InternetQueryDataAvailable(request, &available, 0, 0)) {
      const DWORD error = ::GetLastError();  // before any other call
      return watchdog.Expired() ? std::string() : WinInetCause("InternetQueryDataAvailable", error);
    }
    if (available == 0) return {};  // the end of the answer
    DWORD got = 0;
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(piece.size()));
    if (!Api().InternetReadFile(request, piece.data(), want, &got)) {
      const DWORD error = ::GetLastError();  // before any other call
      return watchdog.Expired() ? std::string() : WinInetCause("InternetReadFile", error);
    }
    if (got == 0) return {};
    watchdog.Progress();
    if (!receiver.OnBody(piece.data(), got)) return {};
  }
}

}  // namespace

std::string HttpGet(const std::string& url, const HttpGetOptions& options, HttpReceiver& receiver) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return "not an http or https address";
  if (!Api().loaded) return "WinINet could not be loaded from the system folder";
  // The account's proxy settings, but no proxy auto-detection: on a closed
  // line network WPAD's search can outlast the silence bound.
  HINTERNET session =
      Api().InternetOpenA(options.agent, INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, nullptr, nullptr, 0);
  if (!session) return Why("InternetOpen");
  SetTimeouts(session, options);
  std::string why;
  HINTERNET request = nullptr, connection = nullptr;
  {
    Watchdog watchdog(options.silenceMs, options.totalMs);
    why = Transfer(session, url, options, receiver, watchdog, request, connection);
    watchdog.Guard(nullptr);
    if (const char* expired = watchdog.Expired()) {
      why = expired;
      if (watchdog.Closed(request)) request = nullptr;
    }
  }
  if (request) Api().InternetCloseHandle(request);
  if (connection) Api().InternetCloseHandle(connection);
  if (session) Api().InternetCloseHandle(session);
  return why;
}

}  // namespace platform
