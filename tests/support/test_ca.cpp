/*
 * Makes X.509 certificates in memory with Mbed TLS and hands them out as PEM text. An Authority
 * first signs a certificate for its own key, then Issue makes a new key for each server and signs
 * its certificate with the authority's key. Both paths run through Sign, and key generation and
 * signing draw on one random generator kept for the process. Failures of the checked library calls
 * come out as std::runtime_error.
 */
#include "test_ca.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <vector>

namespace testca {
namespace {

// The generator keeps a pointer to the entropy context, so the two live in one object and the
// generator is freed first.
struct Random {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  Random() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) != 0)
      throw std::runtime_error("no random source");
  }
  ~Random() {
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
};

// Seeded once, on the first call; a failed seeding throws from here and the next call tries again.
Random& Rng() {
  static Random r;
  return r;
}

void Check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

// DER of a subjectAltName holding one DNS name or one IPv4 address.
std::vector<unsigned char> AltName(const std::string& host) {
  in_addr ip{};
  std::vector<unsigned char> name;
  // The address is stored in network order, so its bytes go into the certificate as they lie in
  // memory.
  if (::inet_pton(AF_INET, host.c_str(), &ip) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&ip);
    name = {0x87, 4, b[0], b[1], b[2], b[3]};
  } else {
    name = {0x82, static_cast<unsigned char>(host.size())};
    name.insert(name.end(), host.begin(), host.end());
  }
  // Both lengths are single bytes, which DER allows up to 127, so a DNS name can have at most 125
  // characters. "localhost" gives 82 09 and its 9 bytes, then 30 0B in front.
  std::vector<unsigned char> der = {0x30, static_cast<unsigned char>(name.size())};
  der.insert(der.end(), name.begin(), name.end());
  return der;
}

}  // namespace

struct KeyPair {
  mbedtls_pk_context pk;
  KeyPair() {
    mbedtls_pk_init(&pk);
    Check(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "pk_setup");
    // The setup above must come first: it allocates the EC context that mbedtls_pk_ec returns
    // here.
    Check(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &Rng().drbg),
          "ecp_gen_key");
  }
  ~KeyPair() { mbedtls_pk_free(&pk); }
  std::string Pem() {
    unsigned char buf[4096] = {};
    Check(mbedtls_pk_write_key_pem(&pk, buf, sizeof buf), "pk_write_key_pem");
    return reinterpret_cast<char*>(buf);
  }
};

namespace {

// The certificate carries the subject's public key and is signed with the issuer's private key; a
// self-signed one passes the same key and name twice.
std::string Sign(mbedtls_pk_context& subjectKey, const std::string& subject, mbedtls_pk_context& issuerKey,
                 const std::string& issuer, int serial, const std::string& notBefore, const std::string& notAfter,
                 bool ca, const std::string& host) {
  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  mbedtls_mpi sn;
  mbedtls_mpi_init(&sn);
  mbedtls_mpi_lset(&sn, serial);
  mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&crt, &subjectKey);
  mbedtls_x509write_crt_set_issuer_key(&crt, &issuerKey);
  Check(mbedtls_x509write_crt_set_serial(&crt, &sn), "set_serial");
  Check(mbedtls_x509write_crt_set_subject_name(&crt, subject.c_str()), "set_subject_name");
  Check(mbedtls_x509write_crt_set_issuer_name(&crt, issuer.c_str()), "set_issuer_name");
  Check(mbedtls_x509write_crt_set_validity(&crt, notBefore.c_str(), notAfter.c_str()), "set_validity");
  // A CA gets path length 0, so it may sign server certificates but no further CA; -1 leaves the
  // limit out.
  Check(mbedtls_x509write_crt_set_basic_constraints(&crt, ca ? 1 : 0, ca ? 0 : -1), "set_basic_constraints");
  // Both identifiers are hashes of the public keys, so the keys must be set before these two
  // calls.
  Check(mbedtls_x509write_crt_set_subject_key_identifier(&crt), "set_subject_key_identifier");
  Check(mbedtls_x509write_crt_set_authority_key_identifier(&crt), "set_authority_key_identifier");
  if (!host.empty()) {
    const std::vector<unsigned char> san = AltName(host);
    Check(mbedtls_x509write_crt_set_extension(&crt, MBEDTLS_OID_SUBJECT_ALT_NAME,
                                              MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0, san.data(),
                                              san.size()),
          "set_extension");
  }
  unsigned char buf[4096] = {};
  Check(mbedtls_x509write_crt_pem(&crt, buf, sizeof buf, mbedtls_ctr_drbg_random, &Rng().drbg), "crt_pem");
  mbedtls_mpi_free(&sn);
  mbedtls_x509write_crt_free(&crt);
  return reinterpret_cast<char*>(buf);
}

}  // namespace

// The members are initialised before the body runs, so the CA takes serial 1 and the first issued
// certificate 2.
Authority::Authority(const std::string& name) : m_key(std::make_unique<KeyPair>()), m_name("CN=" + name) {
  m_certPem = Sign(m_key->pk, m_name, m_key->pk, m_name, m_serial++, "20200101000000", "20991231235959", true, "");
}

// Defined here, where KeyPair is complete, because unique_ptr must be able to delete it.
Authority::~Authority() = default;

Authority::Issued Authority::Issue(const std::string& host, const std::string& notBefore,
                                   const std::string& notAfter) {
  // The server's key lives only for this call; the PEM text returned is what remains of it.
  KeyPair leaf;
  Issued out;
  out.certificatePem = Sign(leaf.pk, "CN=" + host, m_key->pk, m_name, m_serial++, notBefore, notAfter, false, host);
  out.keyPem = leaf.Pem();
  return out;
}

}  // namespace testca
