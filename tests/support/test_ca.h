// Certificates for tests of HTTPS: a CA of the test's own and server
// certificates it signs (P-256 keys, PEM text), with any host name and
// validity a case needs.
#pragma once

#include <memory>
#include <string>

namespace testca {

struct KeyPair;

class Authority {
 public:
  explicit Authority(const std::string& name);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  const std::string& CertificatePem() const { return m_certPem; }

  struct Issued {
    std::string certificatePem;
    std::string keyPem;
  };
  // A server certificate for `host` (a DNS name, or an IPv4 address given
  // as such), valid between the two times ("YYYYMMDDhhmmss").
  Issued Issue(const std::string& host, const std::string& notBefore = "20200101000000",
               const std::string& notAfter = "20991231235959");

 private:
  std::unique_ptr<KeyPair> m_key;
  std::string m_name;
  std::string m_certPem;
  int m_serial = 1;
};

}  // namespace testca
