// TLS sessions through OpenSSL, the TLS library Debian keeps under security
// support (libcurl loads the same one), over memory buffers.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <memory>

#include "tls.h"

namespace platform {
namespace {

// TLS 1.2's suites the rules allow: ECDHE key exchange, AEAD ciphers (TLS
// 1.3's are all AEAD with (EC)DHE); curves of P-256's strength and up.
constexpr char kTls12Suites[] = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL:!PSK:!SRP";
// TLS 1.3 suites are set through a call of their own, so this list stands apart from the one above
// and both must be set.
constexpr char kTls13Suites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// The groups the station offers, in order of preference. WithinTheRules holds its own list of
// accepted groups, so a change here needs a look there too.
constexpr char kGroups[] = "X25519:P-256:P-384:P-521";

// Takes every error off this thread's OpenSSL queue, oldest first, joined by "; ". The queue is
// empty afterwards, so some callers use it only to discard errors that would otherwise show up in
// a later message.
std::string Queued() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    text += (text.empty() ? "" : "; ") + std::string(line);
  }
  return text;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The BIO reads straight from the string's memory without copying it, so `text` must stay
// unchanged while the BIO lives. SetUp reuses one string for all its files and therefore keeps
// each BIO in a block of its own.
Bio MemoryOf(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool IsAddress(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// One client session that touches no socket: the caller carries the bytes between the peer and the
// `in` and `out` strings. SetUp must succeed first, then Handshake is repeated until kDone, and
// only then do Seal and Unseal carry data. After a failure, Fault gives the kind and Detail the
// wording.
class OpenSslClient : public TlsClient {
 public:
  ~OpenSslClient() override {
    if (m_ssl) SSL_free(m_ssl);  // frees both memory BIOs
    if (m_ctx) SSL_CTX_free(m_ctx);
  }

  std::string SetUp(const std::string& host, const TlsIdentity& identity) override {
    // Set before anything can fail, so every early return below leaves kSetUp behind; only the
    // last lines change it to kNone.
    m_fault = TlsFault::kSetUp;
    if (identity.fromStore) return "the station's certificate is read from files on this system: name them";
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) return "TLS cannot be set up (" + Queued() + ")";
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    if (SSL_CTX_set_cipher_list(m_ctx, kTls12Suites) != 1 || SSL_CTX_set_ciphersuites(m_ctx, kTls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(m_ctx, kGroups) != 1)
      return "TLS cannot be set up (" + Queued() + ")";

    // The line's CA, and no other: the system's CAs are never loaded.
    std::string text;
    if (std::string why = ReadPemFile(identity.ca, "the line's CA certificate", text); !why.empty()) return why;
    X509_STORE* store = SSL_CTX_get_cert_store(m_ctx);
    int cas = 0;
    {
      Bio in = MemoryOf(text);
      // The file may hold several CA certificates. The store takes its own reference to each, so
      // ours is released at once.
      while (X509* ca = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, ca);
        X509_free(ca);
        ++cas;
      }
      // The loop ends on a failed read, which leaves an error queued even when all went well. Left
      // there, it would turn up in the text of a later failure.
      ERR_clear_error();
    }
    if (cas == 0) return "the line's CA certificate " + identity.ca + " is not a certificate";
    // With this mode a client breaks off the handshake when the peer's chain does not verify,
    // instead of merely recording the result.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);

    if (std::string why = ReadPemFile(identity.certificate, "the station's certificate", text); !why.empty())
      return why;
    {
      // The first certificate in the file is the station's own and any others follow as its chain.
      // A chain certificate that is added belongs to the context, so only a refused one is freed
      // here.
      Bio in = MemoryOf(text);
      X509* own = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
      if (!own) return "the station's certificate " + identity.certificate + " is not a certificate (" + Queued() + ")";
      const int used = SSL_CTX_use_certificate(m_ctx, own);
      X509_free(own);
      if (used != 1) return "the station's certificate cannot be used (" + Queued() + ")";
      // The chain to the line's CA, where the file carries one.
      while (X509* more = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr))
        if (SSL_CTX_add0_chain_cert(m_ctx, more) != 1) X509_free(more);
      ERR_clear_error();
    }
    if (std::string why = ReadPemFile(identity.key, "the station's key", text); !why.empty()) {
      OPENSSL_cleanse(text.data(), text.size());
      return why;
    }
    EVP_PKEY* key = nullptr;
    {
      Bio in = MemoryOf(text);
      // No password callback: an encrypted key is refused, never asked for.
      key = PEM_read_bio_PrivateKey(in.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    }
    // The key's text is wiped before any of the returns below. The BIO that pointed into it is
    // already gone with its block.
    OPENSSL_cleanse(text.data(), text.size());
    if (!key)
      return "the station's key " + identity.key + " is not a private key without a password (" + Queued() + ")";
    const int usedKey = SSL_CTX_use_PrivateKey(m_ctx, key);
    EVP_PKEY_free(key);
    // The check compares the key with the certificate loaded above, so the certificate has to be
    // set first.
    if (usedKey != 1 || SSL_CTX_check_private_key(m_ctx) != 1) {
      Queued();
      return "the station's key " + identity.key + " is not the key of its certificate " + identity.certificate;
    }

    m_ssl = SSL_new(m_ctx);
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    if (!m_ssl || !rbio || !wbio) {
      // Until SSL_set_bio the session does not own the buffers, so they are freed here; BIO_free
      // accepts null. The destructor releases m_ssl and m_ctx.
      BIO_free(rbio);
      BIO_free(wbio);
      return "TLS cannot be set up (" + Queued() + ")";
    }
    BIO_set_mem_eof_return(rbio, -1);  // an empty buffer is "more to come", not the end
    // The session takes ownership of both buffers here. m_in and m_out are only borrowed from it
    // and must not be freed.
    SSL_set_bio(m_ssl, rbio, wbio);
    m_in = rbio;
    m_out = wbio;
    SSL_set_connect_state(m_ssl);
    // The collector's certificate must name the host (or the address) the
    // station was told to reach.
    if (IsAddress(host)) {
      // An address is matched against the certificate's IP entries and no server name is sent,
      // since that TLS extension carries host names only. A host name is both matched and sent.
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) != 1)
        return "TLS cannot be set up for " + host + " (" + Queued() + ")";
    } else if (SSL_set1_host(m_ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(m_ssl, host.c_str()) != 1) {
      return "TLS cannot be set up for " + host + " (" + Queued() + ")";
    }
    m_fault = TlsFault::kNone;
    return {};
  }

  // Called with an empty `in` at first, which produces the station's opening message, then again
  // with each batch of bytes from the peer. kMore means that the input is used up and the peer has
  // to answer.
  Step Handshake(std::string& in, std::string& out) override {
    Feed(in);
    const int r = SSL_do_handshake(m_ssl);
    // Drained before the result is judged: `out` may hold the last handshake message or, after a
    // failure, the alert that tells the peer why. The caller should send it in either case.
    Drain(out);
    if (r == 1) {
      if (!WithinTheRules()) return Step::kFailed;
      return Step::kDone;
    }
    if (SSL_get_error(m_ssl, r) == SSL_ERROR_WANT_READ) return Step::kMore;
    Fail(r);
    return Step::kFailed;
  }

  // Appends the encrypted records to `out`. Empty `plain` writes nothing and succeeds.
  bool Seal(std::string_view plain, std::string& out) override {
    size_t at = 0;
    while (at < plain.size()) {
      size_t written = 0;
      if (SSL_write_ex(m_ssl, plain.data() + at, plain.size() - at, &written) != 1) {
        Fail(0);
        Drain(out);
        return false;
      }
      at += written;
    }
    Drain(out);
    return true;
  }

  // Decrypts everything the input completes and appends it to `plain`. kDone means that no whole
  // record is left, not that the stream has ended; a partial record waits in the session for the
  // next call.
  Step Unseal(std::string& in, std::string& plain, std::string& out) override {
    Feed(in);
    char buffer[16 * 1024];
    for (;;) {
      size_t got = 0;
      if (SSL_read_ex(m_ssl, buffer, sizeof buffer, &got) == 1) {
        plain.append(buffer, got);
        continue;
      }
      const int error = SSL_get_error(m_ssl, 0);
      // Reading can also produce bytes for the peer, such as the answer to a key update, so `out`
      // is filled on every way out.
      Drain(out);
      if (error == SSL_ERROR_WANT_READ) return Step::kDone;
      // The peer closed the session in an orderly way. Whatever it sent before that is already in
      // `plain`, although the step is kFailed.
      if (error == SSL_ERROR_ZERO_RETURN) {
        m_fault = TlsFault::kClosed;
        return Step::kFailed;
      }
      Fail(0);
      return Step::kFailed;
    }
  }

  // Queues the station's own closing message without waiting for the peer's. There is no session
  // to close when SetUp stopped early.
  void CloseNotify(std::string& out) override {
    if (!m_ssl) return;
    SSL_shutdown(m_ssl);
    Drain(out);
  }

  TlsFault Fault() const override { return m_fault; }
  std::string Detail() const override { return m_detail; }
  // Empty until the handshake is finished, then for example "TLSv1.3 TLS_AES_256_GCM_SHA384".
  std::string Session() const override {
    if (!m_ssl || !SSL_is_init_finished(m_ssl)) return {};
    return std::string(SSL_get_version(m_ssl)) + " " + SSL_CIPHER_standard_name(SSL_get_current_cipher(m_ssl));
  }

 private:
  // The memory buffer copies the bytes and grows as needed, so `in` can be emptied at once and the
  // caller may reuse it.
  void Feed(std::string& in) {
    if (!in.empty()) BIO_write(m_in, in.data(), static_cast<int>(in.size()));
    in.clear();
  }
  void Drain(std::string& out) {
    char buffer[16 * 1024];
    for (int n; (n = BIO_read(m_out, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  }

  // The session agreed on, held to the rules whatever the configuration
  // let through.
  bool WithinTheRules() {
    const SSL_CIPHER* suite = SSL_get_current_cipher(m_ssl);
    const int version = SSL_version(m_ssl);
    const int kx = suite ? SSL_CIPHER_get_kx_nid(suite) : NID_undef;
    const int group = SSL_get_negotiated_group(m_ssl);
    // A TLS 1.3 suite names no key exchange and OpenSSL reports "any" for it; the group check
    // below covers that part. A TLS 1.2 suite must name ECDHE itself.
    const bool ecdhe = version == TLS1_3_VERSION ? kx == NID_kx_any : kx == NID_kx_ecdhe;
    const bool curve = group == NID_X25519 || group == NID_X9_62_prime256v1 || group == NID_secp384r1 ||
                       group == NID_secp521r1 || group == NID_X448;
    if (version >= TLS1_2_VERSION && suite && SSL_CIPHER_is_aead(suite) && ecdhe && curve) return true;
    m_fault = TlsFault::kWeakSession;
    // The group is added only when it is itself a reason for the refusal.
    m_detail = Session() + (curve ? "" : ", group " + std::to_string(group));
    return false;
  }

  // Sorts a failure into a TlsFault and keeps OpenSSL's wording in m_detail. A failed certificate
  // check comes first, as the more exact cause; otherwise the newest queued error decides.
  void Fail(int r) {
    // The verification's result stands even where the peer's certificate
    // was not kept (a chain refused during the handshake).
    const long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
      m_detail = X509_verify_cert_error_string(verify);
      Queued();
      switch (verify) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: m_fault = TlsFault::kWrongName; return;
        case X509_V_ERR_CERT_HAS_EXPIRED: m_fault = TlsFault::kExpired; return;
        case X509_V_ERR_CERT_NOT_YET_VALID: m_fault = TlsFault::kNotYetValid; return;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE: m_fault = TlsFault::kNotOfTheLineCa; return;
        default: m_fault = TlsFault::kPeerCertificate; return;
      }
    }
    // Peeked at before Queued empties the queue. With nothing queued the reason is 0, which ends
    // in kOther.
    const unsigned long e = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(e);
    m_detail = Queued();
    if (m_detail.empty()) m_detail = "TLS error " + std::to_string(SSL_get_error(m_ssl, r));
    switch (reason) {
      // No common ground on version, suite or group, whether the peer said so in an alert or this
      // side found out.
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_WRONG_CIPHER_RETURNED:
      case SSL_R_WRONG_CURVE:
      case SSL_R_NO_SUITABLE_KEY_SHARE:
      case SSL_R_BAD_KEY_SHARE:
      case SSL_R_VERSION_TOO_LOW:
      case SSL_R_UNSUPPORTED_SSL_VERSION: m_fault = TlsFault::kNothingInCommon; return;
      // Alerts the peer sent about the station's certificate or its right to connect.
      case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
      case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
      case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
      case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
      case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED: m_fault = TlsFault::kRefusedUs; return;
      // The bytes do not read as TLS, as when a plain-text service answers on the port.
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_RECORD_LENGTH_MISMATCH:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_UNEXPECTED_RECORD:
      case SSL_R_UNEXPECTED_MESSAGE:
      case SSL_R_BAD_PACKET_LENGTH: m_fault = TlsFault::kNotTls; return;
      case SSL_R_UNEXPECTED_EOF_WHILE_READING: m_fault = TlsFault::kClosed; return;
      default: m_fault = TlsFault::kOther; return;
    }
  }

  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
  BIO* m_in = nullptr;   // the peer's bytes, for OpenSSL to read; the session's
  BIO* m_out = nullptr;  // OpenSSL's bytes, for the peer; the session's
  TlsFault m_fault = TlsFault::kNone;
  // Set by Fail and WithinTheRules only; SetUp returns its explanation instead.
  std::string m_detail;
};

}  // namespace

std::unique_ptr<TlsClient> NewTlsClient() { return std::make_unique<OpenSslClient>(); }

// The version of the library loaded at run time, which can differ from the headers the program was
// built with.
std::string TlsLibrary() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace platform
