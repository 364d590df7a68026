// The bytes of one session with the line's collector: TCP, or TLS over it
// (the platform's TLS) when the collector is named relps://. Over TLS the station proves itself
// with its certificate and takes the collector only when its certificate is
// of the line's CA and names the host the station was told to reach; there
// is no falling back to the clear.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tcp.h"

namespace shipping {

// The station's TLS files, read at each session so that a renewed
// certificate takes effect without a restart.
struct TlsFiles {
  std::string ca;           // the line's CA certificate(s), PEM
  std::string certificate;  // the station's certificate, PEM
  std::string key;          // the station's private key, PEM, not encrypted
};

class Link {
 public:
  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connects to host:port; with `tls`, the handshake too. "" or why not.
  std::string Open(const std::string& host, uint16_t port, const TlsFiles* tls, uint32_t timeoutMs,
                   const std::atomic<bool>* cancel);
  // Sends all of `data` within `timeoutMs`; "" or why not (the link is then
  // of no more use). `timedOut` tells a peer that takes nothing in.
  std::string Send(std::string_view data, uint32_t timeoutMs, bool& timedOut);
  // Appends what arrives to `into`, waiting up to `timeoutMs` for it;
  // `why` set on kError.
  platform::TcpConnection::Got Receive(std::string& into, uint32_t timeoutMs, std::string& why);
  // Over TLS, says goodbye (close_notify) first.
  void Close();
  bool IsOpen() const { return m_tcp.IsOpen(); }
  // Reads the files as a session would; "" when they would do, else why not.
  static std::string CheckFiles(const TlsFiles& files);
  // The TLS session agreed on ("TLSv1.3 TLS_AES_256_GCM_SHA384"); "" none.
  std::string Session() const;

  struct Tls;  // the TLS session's state; its own file

 private:
  // Sends bytes of the session as they are; "" or why not.
  std::string SendRaw(const std::string& bytes, uint32_t timeoutMs, bool& timedOut);
  std::string CloseWith(const std::string& why);

  platform::TcpConnection m_tcp;
  std::unique_ptr<Tls> m_tls;  // set while a TLS session is open
};

}  // namespace shipping
