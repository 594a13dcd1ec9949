// Certificates for the certificate list tests and benchmark, made with
// OpenSSL's own API: RSA-signed (sha256WithRSAEncryption) or SM2-signed
// (SM2 with SM3), with the subject, serial, validity and extensions a test
// asks for. One key per signer signs every certificate it issues.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::test {

enum class Signer { kRsa, kSm2 };

struct CertSpec {
  // Attributes in encoded order, by OpenSSL short name ("C", "ST", "CN",
  // "emailAddress", ...); values are UTF-8.
  std::vector<std::pair<std::string, std::string>> subject = {{"C", "CN"}, {"O", "Tessaline Test"}, {"CN", "User"}};
  // The DER INTEGER's content octets.
  std::vector<uint8_t> serial = {0x01};
  // "YYYYMMDDHHMMSSZ" (UTC); empty: now, and 30 days after now.
  std::string not_before;
  std::string not_after;
  // The keyUsage extension as OpenSSL's configuration writes it
  // ("digitalSignature,nonRepudiation"); empty: no extension.
  std::string key_usage;
  // Or the keyUsage extension's value (its BIT STRING element) byte for byte.
  std::vector<uint8_t> key_usage_der;
  bool subject_key_id = false;
};

class TestSigner {
 public:
  explicit TestSigner(Signer signer);
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // DER of a certificate for SPEC, issued by "CN=Tessaline Test CA".
  std::vector<uint8_t> Issue(const CertSpec& spec);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline::test
