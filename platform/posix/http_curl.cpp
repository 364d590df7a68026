/*
 * Fetches a URL and streams the answer to an HttpReceiver, returning an empty string or the reason
 * for failure. HttpGet drives curl in a loop on the calling thread; curl calls OnHeader and OnBody
 * from inside it, and a Transfer on the stack carries the state between them. An empty result also
 * follows when the receiver itself stopped the transfer, so the caller has to ask the receiver as
 * well.
 */
#include <curl/curl.h>

#include <chrono>
#include <cstdio>

#include "http_get.h"
#include "system.h"

namespace platform {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  HttpReceiver* receiver = nullptr;
  bool stopped = false;  // by the receiver
  size_t bodyBytes = 0;
};

// curl calls this for each header line, and a blank line ends each response's block. Returning a
// count other than n makes curl abort the transfer.
size_t OnHeader(char* line, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const bool endOfHeaders = (n == 2 && line[0] == '\r' && line[1] == '\n') || (n == 1 && line[0] == '\n');
  if (!endOfHeaders) return n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // With a 301 followed by a 200, the blank line of the 301 is passed over and the receiver sees
  // only the 200.
  if (code < 200 || (code >= 300 && code < 400)) return n;  // interim or redirect: not the answer
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t->receiver->OnHeaders(code, length)) return n;
  t->stopped = true;
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->bodyBytes += n;
  if (t->receiver->OnBody(reinterpret_cast<const uint8_t*>(data), n)) return n;
  t->stopped = true;
  return 0;
}

// The machine's trust store, read under the system root like every other
// file of the machine; the shipped programs (root "/") keep curl's own.
std::string TrustStore() {
  if (SystemRoot() == "/" || SystemRoot().empty()) return {};
  const std::string bundle = RootPath("etc/ssl/certs/ca-certificates.crt");
  // Opened only to see that it can be read; without it curl's default store stays in use.
  if (FILE* f = std::fopen(bundle.c_str(), "rb")) {
    std::fclose(f);
    return bundle;
  }
  return {};
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::string HttpGet(const std::string& url, const HttpGetOptions& options, HttpReceiver& receiver) {
  static CurlGlobal global;  // thread-safe once, before any handle
  Transfer t;
  t.receiver = &receiver;
  t.curl = curl_easy_init();
  if (!t.curl) return "no transfer handle";
  CURLM* multi = curl_multi_init();
  if (!multi) {
    curl_easy_cleanup(t.curl);
    return "no transfer engine";
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, options.agent);
  curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalMs));
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string trust = TrustStore();
  if (!trust.empty()) {
    curl_easy_setopt(t.curl, CURLOPT_CAINFO, trust.c_str());
    // Cleared so that curl's default certificate folder, outside the system root, is not consulted
    // as well.
    curl_easy_setopt(t.curl, CURLOPT_CAPATH, nullptr);
  }
  // curl writes here until the handle is cleaned up, so the buffer has to outlive it. It starts
  // empty because not every error fills it.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, static_cast<long>(options.piece));
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, t.curl);

  // curl's own low-speed limit looks once a second; the silence bound is
  // kept here, to the poll's resolution.
  using Clock = std::chrono::steady_clock;
  const auto silence = std::chrono::milliseconds(options.silenceMs);
  auto lastActivity = Clock::now();
  // No real mark is negative, so the first pass counts as activity.
  curl_off_t lastMark = -1;
  CURLcode rc = CURLE_OK;
  std::string why;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      why = "transfer engine failure";
      break;
    }
    if (running == 0) {
      int left = 0;
      // curl_multi_perform reports only on the engine; the transfer's own result comes in this
      // message.
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) rc = m->data.result;
      break;
    }
    // Progress: header and body bytes, and each new request being sent
    // (a redirect's connection is bounded by the connect time-out).
    long headerBytes = 0;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t.curl, CURLINFO_HEADER_SIZE, &headerBytes);
    curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // Only a change matters, so bytes and microseconds may be added: 300 + 4096 + 50000 gives
    // 54396, and the same sum on the next pass means nothing moved.
    const curl_off_t mark = headerBytes + static_cast<curl_off_t>(t.bodyBytes) + pretransfer;
    const auto now = Clock::now();
    if (mark != lastMark) {
      lastMark = mark;
      lastActivity = now;
    } else if (now - lastActivity >= silence) {
      why = "nothing received for " + std::to_string(options.silenceMs) + " ms";
      break;
    }
    // Waits at most 20 ms, so silence is noticed about that much late at worst.
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  // The transfer leaves the engine before either is cleaned up, and the header list is freed only
  // once curl has no more use for it.
  curl_multi_remove_handle(multi, t.curl);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_easy_cleanup(t.curl);
  if (!why.empty()) return why;
  // Tested before rc, because a refusal by the receiver reaches curl as a write error and would be
  // reported as one.
  if (t.stopped) return {};  // the receiver has its own reason
  if (rc == CURLE_OPERATION_TIMEDOUT) return "time-out";
  // curl's detail names the cause ("certificate has expired"); the code's
  // text is the fallback.
  if (rc != CURLE_OK) return detail[0] ? std::string(detail) : std::string(curl_easy_strerror(rc));
  return {};
}

}  // namespace platform
