#include "link.h"

#include <algorithm>
#include <cstring>

#include "system.h"
#include "tls.h"

namespace shipping {
namespace {

using Got = platform::TcpConnection::Got;

constexpr uint32_t kSliceMs = 200;  // waits end this often to look at the clock and the cancel flag

// What the station tells people of a session that did not come about or
// broke, the same words whichever TLS the platform has.
constexpr char kRefusal[] =
    "it does not take this station's certificate (not of the line's CA, or the station's name is not permitted)";

std::string Words(const platform::TlsClient& tls, const std::string& host, const std::string& caPath, bool handshaken,
                  bool answered) {
  const std::string detail = tls.Detail();
  const std::string refused = kRefusal;
  switch (tls.Fault()) {
    case platform::TlsFault::kNotOfTheLineCa:
      return "the collector's certificate is not of the line's CA (" + caPath + ")";
    case platform::TlsFault::kWrongName: return "the collector's certificate is not for the name " + host;
    case platform::TlsFault::kExpired: return "the collector's certificate has expired";
    case platform::TlsFault::kNotYetValid: return "the collector's certificate is not valid yet";
    case platform::TlsFault::kPeerCertificate:
      return "the collector's certificate is not taken (" + (detail.empty() ? std::string("unknown reason") : detail) +
             ")";
    case platform::TlsFault::kNothingInCommon:
      return "the collector offers no TLS the station takes (TLS 1.2 or later, ECDHE with AES-GCM or ChaCha20, "
             "curves from P-256 up)" +
             (detail.empty() ? std::string() : ": " + detail);
    case platform::TlsFault::kWeakSession:
      return "the collector agreed on a TLS session below the station's rules (" + detail + "): nothing is sent";
    case platform::TlsFault::kRefusedUs:
      return (handshaken ? "the collector refused the session: " : "the collector refused the TLS handshake: ") + refused;
    case platform::TlsFault::kNotTls:
      return "the collector does not speak TLS at this address" + (detail.empty() ? std::string() : " (" + detail + ")");
    case platform::TlsFault::kClosed:
      // Over TLS 1.3 the collector judges the station's certificate after
      // the station's last handshake message: a close before its first
      // answer is that refusal.
      if (!handshaken) return "the collector ended the TLS handshake: " + refused + ", or it speaks no TLS";
      return answered ? "the collector closed the connection" : "the collector ended the session at once: " + refused;
    case platform::TlsFault::kSetUp:
    case platform::TlsFault::kOther:
    case platform::TlsFault::kNone: break;
  }
  return "TLS failed (" + (detail.empty() ? std::string("no reason given") : detail) + ")";
}

platform::TlsIdentity IdentityOf(const TlsFiles& files) { return {files.ca, files.certificate, files.key, false}; }

}  // namespace

// One TLS session over the link's TCP connection, through the platform's
// TLS: its bytes are carried here, so every wait is the caller's to bound.
struct Link::Tls {
  std::unique_ptr<platform::TlsClient> client = platform::NewTlsClient();
  std::string in;     // bytes from the collector not yet taken by TLS
  std::string plain;  // what TLS opened and the caller has not taken
  std::string host, caPath;
  bool handshaken = false;
  bool answered = false;  // the collector has sent data since the handshake
  uint32_t sendError = 0;

  std::string Say() const { return Words(*client, host, caPath, handshaken, answered); }
  // The connection broken (`error`): a collector that does not take the
  // station's certificate drops it during the handshake, or (TLS 1.3, where
  // it judges the certificate after the station's last message) before its
  // first answer.
  std::string Broke(uint32_t error) const {
    const std::string system = platform::ErrorText(error);
    if (!handshaken)
      return "the collector broke off the TLS handshake (" + system + "): " + kRefusal;
    if (!answered) return "the collector ended the session at once (" + system + "): " + kRefusal;
    return "the connection broke (" + system + ")";
  }
};

std::string Link::CheckFiles(const TlsFiles& files) {
  return platform::NewTlsClient()->SetUp("collector", IdentityOf(files));
}

Link::Link() = default;
Link::~Link() { Close(); }

std::string Link::SendRaw(const std::string& bytes, uint32_t timeoutMs, bool& timedOut) {
  timedOut = false;
  if (bytes.empty()) return {};
  const uint32_t error = m_tcp.Send(bytes, timeoutMs);
  if (error == 0) return {};
  timedOut = error == platform::TcpConnection::kTimedOut;
  if (m_tls) m_tls->sendError = error;
  return m_tls ? m_tls->Broke(error) : "the connection broke (" + platform::ErrorText(error) + ")";
}

std::string Link::Open(const std::string& host, uint16_t port, const TlsFiles* tls, uint32_t timeoutMs,
                       const std::atomic<bool>* cancel) {
  Close();
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  std::unique_ptr<Tls> session;
  if (tls) {
    // The files first: a station without its certificate does not even connect.
    session = std::make_unique<Tls>();
    session->host = host;
    session->caPath = tls->ca;
    if (std::string why = session->client->SetUp(host, IdentityOf(*tls)); !why.empty()) return why;
  }
  if (const uint32_t error = m_tcp.Connect(host, port, timeoutMs, cancel))
    return error == platform::TcpConnection::kTimedOut ? std::string("no answer in time") : platform::ErrorText(error);
  if (!session) return {};
  m_tls = std::move(session);
  for (;;) {
    std::string out;
    const auto step = m_tls->client->Handshake(m_tls->in, out);
    const int32_t left = static_cast<int32_t>(deadline - platform::GetTickCount());
    bool timedOut = false;
    if (std::string why = SendRaw(out, left > 0 ? static_cast<uint32_t>(left) : 1, timedOut); !why.empty())
      return CloseWith(why);
    if (step == platform::TlsClient::Step::kDone) break;
    if (step == platform::TlsClient::Step::kFailed) return CloseWith(m_tls->Say());
    // Waits for the collector's next flight, in slices.
    for (;;) {
      const int32_t rest = static_cast<int32_t>(deadline - platform::GetTickCount());
      if (rest <= 0) return CloseWith("no TLS handshake with the collector in time");
      if (cancel && cancel->load()) return CloseWith("stopped");
      uint32_t error = 0;
      const Got got = m_tcp.Receive(m_tls->in, std::min<uint32_t>(static_cast<uint32_t>(rest), kSliceMs), error);
      if (got == Got::kData) break;
      if (got == Got::kTimedOut) continue;
      if (got == Got::kClosed)
        return CloseWith(std::string("the collector ended the TLS handshake: ") + kRefusal + ", or it speaks no TLS");
      return CloseWith(m_tls->Broke(error));
    }
  }
  m_tls->handshaken = true;
  return {};
}

std::string Link::CloseWith(const std::string& why) {
  m_tls.reset();
  m_tcp.Close();
  return why;
}

std::string Link::Send(std::string_view data, uint32_t timeoutMs, bool& timedOut) {
  timedOut = false;
  if (!m_tls) {
    const uint32_t error = m_tcp.Send(data, timeoutMs);
    timedOut = error == platform::TcpConnection::kTimedOut;
    return error == 0 ? std::string() : "the connection broke (" + platform::ErrorText(error) + ")";
  }
  std::string sealed;
  if (!m_tls->client->Seal(data, sealed)) return m_tls->Say();
  std::string why = SendRaw(sealed, timeoutMs, timedOut);
  if (!why.empty() && timedOut) why = "no room at the collector in time";
  return why;
}

platform::TcpConnection::Got Link::Receive(std::string& into, uint32_t timeoutMs, std::string& why) {
  if (!m_tls) {
    uint32_t error = 0;
    const Got got = m_tcp.Receive(into, timeoutMs, error);
    if (got == Got::kError) why = "the connection broke (" + platform::ErrorText(error) + ")";
    return got;
  }
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  for (;;) {
    // What TLS already holds is opened first, without a wait.
    std::string answer;
    const auto step = m_tls->client->Unseal(m_tls->in, m_tls->plain, answer);
    bool timedOut = false;
    if (std::string broke = SendRaw(answer, 1000, timedOut); !broke.empty()) return why = broke, Got::kError;
    if (!m_tls->plain.empty()) {
      m_tls->answered = true;
      into += m_tls->plain;
      m_tls->plain.clear();
      return Got::kData;
    }
    if (step == platform::TlsClient::Step::kFailed) {
      if (m_tls->client->Fault() == platform::TlsFault::kClosed && m_tls->answered) return Got::kClosed;
      why = m_tls->Say();
      return Got::kError;
    }
    const int32_t left = static_cast<int32_t>(deadline - platform::GetTickCount());
    uint32_t error = 0;
    const Got got = m_tcp.Receive(m_tls->in, left > 0 ? static_cast<uint32_t>(left) : 0, error);
    if (got == Got::kData) continue;
    if (got == Got::kTimedOut) return Got::kTimedOut;
    if (got == Got::kClosed) {
      if (m_tls->answered) return Got::kClosed;
      why = std::string("the collector ended the session at once: ") + kRefusal;
      return Got::kError;
    }
    why = m_tls->Broke(error);
    return Got::kError;
  }
}

void Link::Close() {
  if (m_tls && m_tcp.IsOpen()) {
    std::string goodbye;
    m_tls->client->CloseNotify(goodbye);
    if (!goodbye.empty()) m_tcp.Send(goodbye, 500);
  }
  m_tls.reset();
  m_tcp.Close();
}

std::string Link::Session() const { return m_tls ? m_tls->client->Session() : std::string(); }

}  // namespace shipping
