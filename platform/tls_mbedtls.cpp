// TLS sessions through mbed TLS over memory buffers, for the build that has
// no TLS of the platform's behind the seam yet.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <memory>

#include "tls.h"

namespace platform {
namespace {

std::string MbedText(int code) {
  char text[160];
  mbedtls_strerror(code, text, sizeof text);
  return text;
}

// ECDHE with AEAD ciphers only, as the rules say; curves of P-256's
// strength and up.
const int kSuites[] = {MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
                       MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
                       MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
                       MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
                       MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
                       MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
                       0};
const mbedtls_ecp_group_id kCurves[] = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
                                        MBEDTLS_ECP_DP_SECP521R1, MBEDTLS_ECP_DP_NONE};

class MbedClient : public TlsClient {
 public:
  MbedClient() {
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    mbedtls_x509_crt_init(&m_ca);
    mbedtls_x509_crt_init(&m_own);
    mbedtls_pk_init(&m_key);
    mbedtls_ssl_config_init(&m_conf);
    mbedtls_ssl_init(&m_ssl);
  }
  ~MbedClient() override {
    mbedtls_ssl_free(&m_ssl);
    mbedtls_ssl_config_free(&m_conf);
    mbedtls_pk_free(&m_key);
    mbedtls_x509_crt_free(&m_own);
    mbedtls_x509_crt_free(&m_ca);
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
  }

  std::string SetUp(const std::string& host, const TlsIdentity& identity) override {
    m_fault = TlsFault::kSetUp;
    if (identity.fromStore) return "the station's certificate in the store needs SChannel, which this build has not";
    std::string text;
    if (std::string why = ReadPemFile(identity.ca, "the line's CA certificate", text); !why.empty()) return why;
    text.push_back('\0');
    int r = mbedtls_x509_crt_parse(&m_ca, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (r != 0) return "the line's CA certificate " + identity.ca + " is not a certificate (" + MbedText(r) + ")";
    if (std::string why = ReadPemFile(identity.certificate, "the station's certificate", text); !why.empty())
      return why;
    text.push_back('\0');
    r = mbedtls_x509_crt_parse(&m_own, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (r != 0)
      return "the station's certificate " + identity.certificate + " is not a certificate (" + MbedText(r) + ")";
    std::string why = ReadPemFile(identity.key, "the station's key", text);
    if (why.empty()) {
      text.push_back('\0');
      r = mbedtls_pk_parse_key(&m_key, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    }
    mbedtls_platform_zeroize(text.data(), text.size());
    if (!why.empty()) return why;
    if (r != 0)
      return "the station's key " + identity.key + " is not a private key without a password (" + MbedText(r) + ")";
    if (mbedtls_pk_check_pair(&m_own.pk, &m_key) != 0)
      return "the station's key " + identity.key + " is not the key of its certificate " + identity.certificate;

    static const char kPersonal[] = "quenta records";
    r = mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy,
                              reinterpret_cast<const unsigned char*>(kPersonal), sizeof kPersonal - 1);
    if (r != 0) return "no random numbers for TLS (" + MbedText(r) + ")";
    r = mbedtls_ssl_config_defaults(&m_conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0) return "TLS cannot be set up (" + MbedText(r) + ")";
    mbedtls_ssl_conf_authmode(&m_conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_min_version(&m_conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);  // TLS 1.2
    mbedtls_ssl_conf_ciphersuites(&m_conf, kSuites);
    mbedtls_ssl_conf_curves(&m_conf, kCurves);
    mbedtls_ssl_conf_ca_chain(&m_conf, &m_ca, nullptr);
    mbedtls_ssl_conf_rng(&m_conf, mbedtls_ctr_drbg_random, &m_drbg);
    r = mbedtls_ssl_conf_own_cert(&m_conf, &m_own, &m_key);
    if (r != 0) return "the station's certificate cannot be used (" + MbedText(r) + ")";
    r = mbedtls_ssl_setup(&m_ssl, &m_conf);
    if (r != 0) return "TLS cannot be set up (" + MbedText(r) + ")";
    r = mbedtls_ssl_set_hostname(&m_ssl, host.c_str());
    if (r != 0) return "TLS cannot be set up for " + host + " (" + MbedText(r) + ")";
    mbedtls_ssl_set_bio(&m_ssl, this, Push, Pull, nullptr);
    m_fault = TlsFault::kNone;
    return {};
  }

  Step Handshake(std::string& in, std::string& out) override {
    Use(in, out);
    const int r = mbedtls_ssl_handshake(&m_ssl);
    if (r == 0) {
      if (!WithinTheRules()) return Step::kFailed;
      return Step::kDone;
    }
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) return Step::kMore;
    Fail(r);
    return Step::kFailed;
  }

  bool Seal(std::string_view plain, std::string& out) override {
    std::string none;
    Use(none, out);
    size_t at = 0;
    while (at < plain.size()) {
      const int r =
          mbedtls_ssl_write(&m_ssl, reinterpret_cast<const unsigned char*>(plain.data() + at), plain.size() - at);
      if (r > 0) {
        at += static_cast<size_t>(r);
        continue;
      }
      if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) continue;
      Fail(r);
      return false;
    }
    return true;
  }

  Step Unseal(std::string& in, std::string& plain, std::string& out) override {
    Use(in, out);
    unsigned char buffer[16 * 1024];
    for (;;) {
      const int r = mbedtls_ssl_read(&m_ssl, buffer, sizeof buffer);
      if (r > 0) {
        plain.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(r));
        continue;
      }
      if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) return Step::kDone;
      if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF) {
        m_fault = TlsFault::kClosed;
        return Step::kFailed;
      }
      Fail(r);
      return Step::kFailed;
    }
  }

  void CloseNotify(std::string& out) override {
    std::string none;
    Use(none, out);
    mbedtls_ssl_close_notify(&m_ssl);
  }

  TlsFault Fault() const override { return m_fault; }
  std::string Detail() const override { return m_detail; }
  std::string Session() const override {
    const char* version = mbedtls_ssl_get_version(&m_ssl);
    const char* suite = mbedtls_ssl_get_ciphersuite(&m_ssl);
    return version && suite ? std::string(version) + " " + suite : std::string();
  }

 private:
  // The buffers mbed TLS reads from and writes to during one call.
  void Use(std::string& in, std::string& out) {
    m_inBuffer = &in;
    m_outBuffer = &out;
  }
  static int Push(void* self, const unsigned char* data, size_t size) {
    static_cast<MbedClient*>(self)->m_outBuffer->append(reinterpret_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  static int Pull(void* self, unsigned char* into, size_t most) {
    std::string& in = *static_cast<MbedClient*>(self)->m_inBuffer;
    if (in.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    const size_t n = std::min(most, in.size());
    std::memcpy(into, in.data(), n);
    in.erase(0, n);
    return static_cast<int>(n);
  }

  bool WithinTheRules() {
    const std::string suite = mbedtls_ssl_get_ciphersuite(&m_ssl);
    const bool aead = suite.find("GCM") != std::string::npos || suite.find("CHACHA20") != std::string::npos;
    if (suite.find("ECDHE") != std::string::npos && aead) return true;
    m_fault = TlsFault::kWeakSession;
    m_detail = Session();
    return false;
  }

  void Fail(int code) {
    m_detail = MbedText(code);
    if (code == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
      const uint32_t flags = mbedtls_ssl_get_verify_result(&m_ssl);
      if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) m_fault = TlsFault::kNotOfTheLineCa;
      else if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) m_fault = TlsFault::kWrongName;
      else if (flags & MBEDTLS_X509_BADCERT_EXPIRED) m_fault = TlsFault::kExpired;
      else if (flags & MBEDTLS_X509_BADCERT_FUTURE) m_fault = TlsFault::kNotYetValid;
      else m_fault = TlsFault::kPeerCertificate;
      char info[512];
      const int n = mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
      if (n > 0) m_detail = std::string(info, static_cast<size_t>(n));
      return;
    }
    if (code == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE) {
      m_fault = TlsFault::kRefusedUs;
      return;
    }
    if (code == MBEDTLS_ERR_SSL_NO_USABLE_CIPHERSUITE || code == MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION) {
      m_fault = TlsFault::kNothingInCommon;
      return;
    }
    if (code == MBEDTLS_ERR_SSL_INVALID_RECORD || code == MBEDTLS_ERR_SSL_BAD_HS_SERVER_HELLO ||
        code == MBEDTLS_ERR_SSL_UNEXPECTED_MESSAGE || code == MBEDTLS_ERR_SSL_BAD_INPUT_DATA) {
      m_fault = TlsFault::kNotTls;
      return;
    }
    if (code == MBEDTLS_ERR_SSL_CONN_EOF || code == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
      m_fault = TlsFault::kClosed;
      return;
    }
    m_fault = TlsFault::kOther;
  }

  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
  mbedtls_x509_crt m_ca;
  mbedtls_x509_crt m_own;
  mbedtls_pk_context m_key;
  mbedtls_ssl_config m_conf;
  mbedtls_ssl_context m_ssl;
  std::string* m_inBuffer = nullptr;   // the caller's, during one call
  std::string* m_outBuffer = nullptr;  // the caller's, during one call
  TlsFault m_fault = TlsFault::kNone;
  std::string m_detail;
};

}  // namespace

std::unique_ptr<TlsClient> NewTlsClient() { return std::make_unique<MbedClient>(); }

std::string TlsLibrary() { return std::string("mbed TLS ") + MBEDTLS_VERSION_STRING; }

}  // namespace platform
