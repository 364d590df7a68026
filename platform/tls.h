// A TLS client session through the TLS the platform keeps patched (OpenSSL
// on Linux, SChannel on Windows), driven by buffers: the caller carries the
// bytes over its own connection, so every wait stays the caller's to bound.
// The same rules on every build: the line's CA alone is trusted, the peer's
// certificate must name the host, TLS 1.2 or later, ECDHE key exchange with
// AEAD suites only (no RSA key exchange), no curve below P-256.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Where the station's TLS identity is: PEM files (every build), or on Windows
// a machine certificate of the line's CA in the store.
struct TlsIdentity {
  std::string ca;           // the line's CA certificate(s), PEM: the only trust
  std::string certificate;  // the station's certificate, PEM ("" with fromStore)
  std::string key;          // its private key, PEM, not encrypted ("" with fromStore)
  // Windows: LocalMachine\My, a certificate issued by the line's CA for
  // client authentication with a key the station may use (the newest valid).
  bool fromStore = false;
};

// Why a session did not come about or broke, in terms every build shares; the
// caller makes its words of them.
enum class TlsFault {
  kNone,
  kSetUp,           // the CA, the identity or the library: Detail() says which
  kNotOfTheLineCa,  // the peer's certificate chains to no CA of the line's
  kWrongName,       // ... does not name the host
  kExpired,         // ... has expired
  kNotYetValid,     // ... is not valid yet
  kPeerCertificate,  // ... is refused for another reason (Detail)
  kNothingInCommon,  // no version, suite or curve both sides take (a peer of weak suites only)
  kWeakSession,     // the session agreed on is below the rules
  kRefusedUs,       // the peer refused the station's certificate
  kNotTls,          // the peer speaks no TLS
  kClosed,          // the peer closed the connection
  kOther,           // anything else (Detail)
};

class TlsClient {
 public:
  virtual ~TlsClient() = default;
  // Reads the identity and sets the rules for a session with `host`; "" or
  // why not (Fault() kSetUp).
  virtual std::string SetUp(const std::string& host, const TlsIdentity& identity) = 0;
  enum class Step { kDone, kMore, kFailed };
  // Takes the bytes of `in` it can use (from the peer) and appends to `out`
  // what goes to the peer. kMore: send `out`, then call again with what
  // arrives. kDone: the session is up and within the rules.
  virtual Step Handshake(std::string& in, std::string& out) = 0;
  // `plain` sealed into records appended to `out`; false when it cannot be.
  virtual bool Seal(std::string_view plain, std::string& out) = 0;
  // Opens the whole records at the front of `in` (the rest stays) into
  // `plain`; `out` gets what the session must answer. kMore: nothing whole
  // yet; kDone: `plain` may have grown; kFailed: closed or broken (Fault()).
  virtual Step Unseal(std::string& in, std::string& plain, std::string& out) = 0;
  // The goodbye (close_notify) appended to `out`.
  virtual void CloseNotify(std::string& out) = 0;
  virtual TlsFault Fault() const = 0;
  // The library's own account of a fault, for the trace and the words.
  virtual std::string Detail() const = 0;
  // "TLSv1.3 TLS_AES_256_GCM_SHA384"; "" before the handshake.
  virtual std::string Session() const = 0;
};

std::unique_ptr<TlsClient> NewTlsClient();

// A PEM file read whole, as every backend reads the identity: never through
// a link, nor larger than a chain of certificates is; "" or why not, in
// the words the station logs ("the line's CA certificate <path> cannot be
// read (...)"). `what` names the file for people.
std::string ReadPemFile(const std::string& path, const char* what, std::string& out);
// The library under the sessions, for the records of a bench or a check:
// "OpenSSL 3.0.19", "SChannel".
std::string TlsLibrary();

}  // namespace platform
