/*
 * Carries bytes to the collector over a TCP connection, in the clear or through mbed TLS. Open
 * reads the TLS files, connects and drives the handshake, and keeps the session in m_tls only once
 * that has succeeded; Send and Receive choose their path by whether m_tls is set. mbed TLS reaches
 * the connection through two callbacks of Tls, whose time-outs are fields to be set before calling
 * into the library. The callbacks leave the system's error codes in the same object, and Words
 * turns those and mbed TLS's own code into a sentence.
 */
#include "link.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cstring>

#include "system.h"

namespace shipping {
namespace {

using Got = platform::TcpConnection::Got;

constexpr size_t kMostPemBytes = 1 << 20;  // a chain of certificates is a few KB
constexpr uint32_t kSliceMs = 200;         // waits end this often to look at the clock and the cancel flag

std::string MbedText(int code) {
  char text[160];
  mbedtls_strerror(code, text, sizeof text);
  return text;
}

// Reads a PEM file whole, with the terminating NUL mbed TLS wants; "" or why.
std::string ReadPem(const std::string& path, const char* what, std::string& out) {
  if (path.empty()) return std::string("no ") + what + " is named";
  uint64_t size = 0;
  if (const uint32_t error = platform::FileSize(path, size))
    return std::string(what) + " " + path + " cannot be read (" + platform::ErrorText(error) + ")";
  // The size is checked before the read, so a wrong path that leads to some huge file costs no
  // memory.
  if (size > kMostPemBytes) return std::string(what) + " " + path + " is too large to be one";
  if (const uint32_t error = platform::ReadFileAt(path, 0, static_cast<size_t>(size), out))
    return std::string(what) + " " + path + " cannot be read (" + platform::ErrorText(error) + ")";
  // The NUL counts in out.size(), which SetUp hands on as the length: mbed TLS takes a buffer for
  // PEM only when its last counted byte is NUL.
  out.push_back('\0');
  return {};
}

// Words for a collector's certificate the station does not take.
std::string VerifyWords(uint32_t flags, const std::string& host, const std::string& caPath) {
  // Several flags can be set at once, so the reasons are gathered: an expired certificate for
  // another name gives two, joined by "; ".
  std::string words;
  auto add = [&](const std::string& w) { words += (words.empty() ? "" : "; ") + w; };
  if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED)
    add("the collector's certificate is not of the line's CA (" + caPath + ")");
  if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) add("the collector's certificate is not for the name " + host);
  if (flags & MBEDTLS_X509_BADCERT_EXPIRED) add("the collector's certificate has expired");
  if (flags & MBEDTLS_X509_BADCERT_FUTURE) add("the collector's certificate is not valid yet");
  if (flags & MBEDTLS_X509_BADCERT_REVOKED) add("the collector's certificate is revoked");
  const uint32_t told = MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_CN_MISMATCH |
                        MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE | MBEDTLS_X509_BADCERT_REVOKED;
  // The bits worded above are masked off, so mbed TLS is asked only about the others. With flags
  // of 0 nothing was gathered either, and the text becomes "unknown reason"; an empty one would
  // read as success to the caller of Open.
  if ((flags & ~told) != 0 || words.empty()) {
    char info[512];
    const int n = mbedtls_x509_crt_verify_info(info, sizeof info, "", flags & ~told);
    std::string rest = n > 0 ? std::string(info, static_cast<size_t>(n)) : std::string();
    // mbed TLS ends each reason with a newline; as semicolons they keep the message on one line,
    // and the last is trimmed.
    std::replace(rest.begin(), rest.end(), '\n', ';');
    while (!rest.empty() && (rest.back() == ';' || rest.back() == ' ')) rest.pop_back();
    add("the collector's certificate is not taken (" + (rest.empty() ? std::string("unknown reason") : rest) + ")");
  }
  return words;
}

}  // namespace

// One TLS client session over the link's TCP connection. The TCP seam waits
// with time-outs; mbed TLS is handed "nothing yet" (WANT_READ) when a wait
// ends empty, so that every wait stays the caller's to bound.
struct Link::Tls {
  explicit Tls(platform::TcpConnection& connection) : tcp(connection) {
    // All contexts are initialised before SetUp can fail, since the destructor frees them all,
    // even when SetUp stopped at its first file.
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&ca);
    mbedtls_x509_crt_init(&own);
    mbedtls_pk_init(&key);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
  }
  ~Tls() {
    // Users go before what they use: ssl points to conf, conf to the key, the certificates and the
    // random generator, and the generator to the entropy source.
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&own);
    mbedtls_x509_crt_free(&ca);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
  // The contexts point at one another and the callbacks at this object, so it must stay at its
  // address; Link moves only the pointer to it.
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  // mbed TLS's way out. It reports either all of `size` as sent or a failure, never WANT_WRITE, so
  // a send that runs out of time ends the session. sendError keeps the system's code, which the
  // one failure code returned cannot carry.
  static int SendBytes(void* self, const unsigned char* data, size_t size) {
    auto* t = static_cast<Tls*>(self);
    t->sendError = t->tcp.Send(std::string_view(reinterpret_cast<const char*>(data), size), t->sendTimeoutMs);
    return t->sendError == 0 ? static_cast<int>(size) : MBEDTLS_ERR_NET_SEND_FAILED;
  }
  // mbed TLS's way in. The connection may deliver more than was asked for; the rest stays in `raw`
  // and serves the next calls without a wait. If 100 bytes arrive when TLS wants a 5-byte record
  // header, 95 stay.
  static int ReceiveBytes(void* self, unsigned char* into, size_t most) {
    auto* t = static_cast<Tls*>(self);
    if (t->raw.empty()) {
      switch (t->tcp.Receive(t->raw, t->waitMs, t->receiveError)) {
        case Got::kData:
          break;
        case Got::kTimedOut:
          return MBEDTLS_ERR_SSL_WANT_READ;
        case Got::kClosed:
          // To mbed TLS 0 means the end of the stream, which is why an empty wait has to return
          // WANT_READ instead.
          return 0;
        case Got::kError:
          return MBEDTLS_ERR_NET_RECV_FAILED;
      }
    }
    const size_t n = std::min(most, t->raw.size());
    std::memcpy(into, t->raw.data(), n);
    t->raw.erase(0, n);
    return static_cast<int>(n);
  }

  // Sets up the session: the line's CA, the station's certificate and key,
  // the host the collector's certificate must name. "" or why not.
  std::string SetUp(const std::string& name, const TlsFiles& files) {
    host = name;
    caPath = files.ca;
    std::string text;
    if (std::string why = ReadPem(files.ca, "the line's CA certificate", text); !why.empty()) return why;
    int r = mbedtls_x509_crt_parse(&ca, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // A positive result counts the certificates of a file that did not parse, so a CA file that is
    // only partly readable is refused too.
    if (r != 0) return "the line's CA certificate " + files.ca + " is not a certificate (" + MbedText(r) + ")";
    if (std::string why = ReadPem(files.certificate, "the station's certificate", text); !why.empty()) return why;
    r = mbedtls_x509_crt_parse(&own, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (r != 0) return "the station's certificate " + files.certificate + " is not a certificate (" + MbedText(r) + ")";
    if (std::string why = ReadPem(files.key, "the station's key", text); !why.empty()) return why;
    r = mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    // Wiped before the result is looked at, so that the text of a key that does not parse is
    // cleared as well.
    mbedtls_platform_zeroize(text.data(), text.size());
    if (r != 0) return "the station's key " + files.key + " is not a private key without a password (" + MbedText(r) + ")";
    // `own.pk` belongs to the first certificate in the file, so a file with a chain must begin
    // with the station's own. Without this check a mismatch would show only in a handshake.
    if (mbedtls_pk_check_pair(&own.pk, &key) != 0)
      return "the station's key " + files.key + " is not the key of its certificate " + files.certificate;

    static const char kPersonal[] = "quenta records";
    r = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                              reinterpret_cast<const unsigned char*>(kPersonal), sizeof kPersonal - 1);
    if (r != 0) return "no random numbers for TLS (" + MbedText(r) + ")";
    // The defaults come before the settings below, which they would otherwise overwrite.
    r = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0) return "TLS cannot be set up (" + MbedText(r) + ")";
    // With this the handshake itself fails on a certificate that does not verify, so Open never
    // keeps such a session.
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_min_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);  // TLS 1.2
    mbedtls_ssl_conf_ca_chain(&conf, &ca, nullptr);
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    r = mbedtls_ssl_conf_own_cert(&conf, &own, &key);
    if (r != 0) return "the station's certificate cannot be used (" + MbedText(r) + ")";
    r = mbedtls_ssl_setup(&ssl, &conf);
    if (r != 0) return "TLS cannot be set up (" + MbedText(r) + ")";
    // The name goes to the collector in the handshake and is also what its certificate is checked
    // against.
    r = mbedtls_ssl_set_hostname(&ssl, host.c_str());
    if (r != 0) return "TLS cannot be set up for " + host + " (" + MbedText(r) + ")";
    mbedtls_ssl_set_bio(&ssl, this, SendBytes, ReceiveBytes, nullptr);
    return {};
  }

  // Why the session cannot go on after mbed TLS said `code`.
  std::string Words(int code) {
    // The verify result lives in `ssl`, so Words must be called while the session still exists.
    if (code == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
      return VerifyWords(mbedtls_ssl_get_verify_result(&ssl), host, caPath);
    if (code == MBEDTLS_ERR_NET_SEND_FAILED || code == MBEDTLS_ERR_NET_RECV_FAILED) {
      // The same code means different things before and after the handshake, so `handshaken` picks
      // the words here and below.
      const std::string system =
          platform::ErrorText(code == MBEDTLS_ERR_NET_SEND_FAILED ? sendError : receiveError);
      // A collector that does not take the station's certificate drops the
      // connection while the station still sends its part of the handshake.
      return handshaken ? "the connection broke (" + system + ")"
                        : "the collector broke off the TLS handshake (" + system +
                              "): it does not take this station's certificate (not of the line's CA, or the "
                              "station's name is not permitted)";
    }
    if (code == MBEDTLS_ERR_SSL_CONN_EOF || code == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
      return handshaken ? "the collector closed the connection"
                        : "the collector ended the TLS handshake: it does not take this station's certificate "
                          "(not of the line's CA, or the station's name is not permitted), or it speaks no TLS";
    if (code == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE)
      return handshaken ? "the collector ended the TLS session"
                        : "the collector refused the TLS handshake: it does not take this station's certificate "
                          "(not of the line's CA, or the station's name is not permitted)";
    // During the handshake these codes are what a peer answering in something other than TLS
    // brings about; afterwards they fall through to the general text.
    if (!handshaken && (code == MBEDTLS_ERR_SSL_INVALID_RECORD || code == MBEDTLS_ERR_SSL_BAD_HS_SERVER_HELLO ||
                        code == MBEDTLS_ERR_SSL_UNEXPECTED_MESSAGE || code == MBEDTLS_ERR_SSL_BAD_INPUT_DATA))
      return "the collector does not speak TLS at this address (" + MbedText(code) + ")";
    return "TLS failed (" + MbedText(code) + ")";
  }

  // Borrowed from the Link, which declares m_tcp before m_tls so that the session is destroyed
  // first.
  platform::TcpConnection& tcp;
  std::string raw;               // bytes read off the connection, not yet taken by TLS
  uint32_t waitMs = 0;           // how long the next read may wait
  uint32_t sendTimeoutMs = 10000;
  // The system's codes from the last send and receive, kept for Words.
  uint32_t sendError = 0;
  uint32_t receiveError = 0;
  bool handshaken = false;
  std::string host;
  std::string caPath;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt ca;
  mbedtls_x509_crt own;
  mbedtls_pk_context key;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
};

// Goes through the same SetUp as a real session but never connects; the host name is a filler, as
// no certificate is compared with it.
std::string Link::CheckFiles(const TlsFiles& files) {
  platform::TcpConnection unused;
  Tls session(unused);
  return session.SetUp("collector", files);
}

Link::Link() = default;
Link::~Link() { Close(); }

std::string Link::Open(const std::string& host, uint16_t port, const TlsFiles* tls, uint32_t timeoutMs,
                       const std::atomic<bool>* cancel) {
  // A Link can be opened again: what is left of an earlier session goes first.
  Close();
  // One deadline covers connecting and the handshake, so a slow connect leaves the handshake less
  // time.
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  std::unique_ptr<Tls> session;
  if (tls) {
    // The files first: a station without its certificate does not even connect.
    session = std::make_unique<Tls>(m_tcp);
    if (std::string why = session->SetUp(host, *tls); !why.empty()) return why;
  }
  if (const uint32_t error = m_tcp.Connect(host, port, timeoutMs, cancel))
    return error == platform::TcpConnection::kTimedOut ? std::string("no answer in time") : platform::ErrorText(error);
  if (!session) return {};
  for (;;) {
    // The signed difference stays right when the tick counter wraps: a deadline of 5 seen at tick
    // 4294967290 leaves 11 ms. Time-outs must therefore stay below 2^31 ms.
    const int32_t left = static_cast<int32_t>(deadline - platform::GetTickCount());
    if (left <= 0) return m_tcp.Close(), "no TLS handshake with the collector in time";
    if (cancel && cancel->load()) return m_tcp.Close(), "stopped";
    // With 10000 ms left the read still waits only 200, so the loop comes back to the cancel flag;
    // the handshake resumes where it stopped.
    session->waitMs = std::min<uint32_t>(static_cast<uint32_t>(left), kSliceMs);
    session->sendTimeoutMs = static_cast<uint32_t>(left);
    const int r = mbedtls_ssl_handshake(&session->ssl);
    if (r == 0) break;
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    std::string why = session->Words(r);
    m_tcp.Close();
    return why;
  }
  // Set only now, so that a failure during the handshake is worded as one and a failed Open leaves
  // m_tls empty.
  session->handshaken = true;
  m_tls = std::move(session);
  return {};
}

std::string Link::Send(std::string_view data, uint32_t timeoutMs, bool& timedOut) {
  timedOut = false;
  if (!m_tls) {
    const uint32_t error = m_tcp.Send(data, timeoutMs);
    timedOut = error == platform::TcpConnection::kTimedOut;
    return error == 0 ? std::string() : "the connection broke (" + platform::ErrorText(error) + ")";
  }
  // The time-out bounds the whole of `data`, not each record.
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  size_t at = 0;
  while (at < data.size()) {
    const int32_t left = static_cast<int32_t>(deadline - platform::GetTickCount());
    if (left <= 0) return timedOut = true, "no room at the collector in time";
    m_tls->sendTimeoutMs = static_cast<uint32_t>(left);
    // A read that mbed TLS makes while writing must not hold the send up.
    m_tls->waitMs = 0;
    // One call may take only part of the data, since a TLS record holds at most 16384 bytes: 40000
    // bytes need at least three calls, and `at` moves on by what each took.
    const int r = mbedtls_ssl_write(&m_tls->ssl, reinterpret_cast<const unsigned char*>(data.data() + at),
                                    data.size() - at);
    if (r > 0) {
      at += static_cast<size_t>(r);
      continue;
    }
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    // mbed TLS's code is the same for a full peer and a broken connection; sendError tells them
    // apart.
    timedOut = r == MBEDTLS_ERR_NET_SEND_FAILED && m_tls->sendError == platform::TcpConnection::kTimedOut;
    return m_tls->Words(r);
  }
  return {};
}

platform::TcpConnection::Got Link::Receive(std::string& into, uint32_t timeoutMs, std::string& why) {
  if (!m_tls) {
    uint32_t error = 0;
    const Got got = m_tcp.Receive(into, timeoutMs, error);
    if (got == Got::kError) why = "the connection broke (" + platform::ErrorText(error) + ")";
    return got;
  }
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  unsigned char buffer[16 * 1024];
  for (;;) {
    const int32_t left = static_cast<int32_t>(deadline - platform::GetTickCount());
    // Even with no time left one read is made with a wait of 0, so a time-out of 0 asks whether
    // anything has already come.
    m_tls->waitMs = left > 0 ? static_cast<uint32_t>(left) : 0;
    const int r = mbedtls_ssl_read(&m_tls->ssl, buffer, sizeof buffer);
    if (r > 0) {
      into.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(r));
      // What TLS already holds is taken now, without another wait.
      while (mbedtls_ssl_get_bytes_avail(&m_tls->ssl) > 0) {
        const int more = mbedtls_ssl_read(&m_tls->ssl, buffer, sizeof buffer);
        // A failure here does not lose what was already appended: the call still returns kData.
        if (more <= 0) break;
        into.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(more));
      }
      return Got::kData;
    }
    // The end can show in three ways, with or without the peer's close_notify; callers see one.
    if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF) return Got::kClosed;
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
      // WANT_READ can also come before the time is up, for instance when only part of a record has
      // arrived, so the read is repeated until the deadline.
      if (left <= 0) return Got::kTimedOut;
      continue;
    }
    why = m_tls->Words(r);
    return Got::kError;
  }
}

void Link::Close() {
  if (m_tls && m_tcp.IsOpen()) {
    // The goodbye is a courtesy: half a second at most per send, and its result is ignored.
    m_tls->sendTimeoutMs = 500;
    mbedtls_ssl_close_notify(&m_tls->ssl);
  }
  // The session refers to m_tcp, so it goes before the connection is closed. Both steps also run
  // when no TLS session was open.
  m_tls.reset();
  m_tcp.Close();
}

}  // namespace shipping
