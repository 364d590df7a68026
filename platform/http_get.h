// One HTTP(S) GET (the internet client of the platform: libcurl on Linux,
// WinINet on Windows). The caller's receiver judges the answer; the seam
// only moves bytes and keeps the time bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The final answer's status and Content-Length (-1 when it has none), once
  // per transfer; false stops it.
  virtual bool OnHeaders(long status, long long contentLength) = 0;
  // Body bytes as they arrive, in pieces of at most HttpGetOptions::piece
  // bytes; false stops the transfer.
  virtual bool OnBody(const uint8_t* data, size_t length) = 0;
};

struct HttpGetOptions {
  const char* agent = "";
  int connectTimeoutMs = 2000;
  int silenceMs = 2000;  // nothing received for this long fails the transfer
  int totalMs = 20000;   // the whole transfer
  int maxRedirects = 3;  // between http and https only; never from a cache
  size_t piece = 2048;
};

// Empty when the transfer ran to its end (the receiver judges whether the
// answer is any good); otherwise why it did not, for a trace.
std::string HttpGet(const std::string& url, const HttpGetOptions& options, HttpReceiver& receiver);

}  // namespace platform
