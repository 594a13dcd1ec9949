// An independent test certification authority, on OpenSSL 3's own API only.
//
// It reads our Base64 PKCS#10 requests (the SubjectPublicKeyInfo and, for a
// double-certificate request, the temporary exchange key of attribute
// 1.2.840.113549.1.9.63), issues certificates for their keys, and builds the
// encrypted key envelopes an authority hands a page for the encryption key
// pair it generated itself. It shares no code with the agent: tests, the
// benchmarks and the demo use it as an oracle.
//
// Every routine throws std::runtime_error with a readable message on bad
// input or an OpenSSL failure.
//
// Envelope text (what a page passes to VEXA_ImportEncryptCert):
//   Field(device type) Field(encrypt type) Field(session key type)
//   Part(session key) Part(private key)
// where Field(n) is n in 16 zero-padded decimal digits and Part(object) is
// Field(N) followed by N characters: the Base64 of the part object with
// commas inserted and always a comma as its last character. A part object is
//   SEQUENCE { INTEGER, OCTET STRING encrypted-key-bytes }
// An absent session key is the empty part Field(0).
//
// Variants:
//   kRsaPlain / kRsaExtended: a random 24-byte 3DES key (odd parity),
//     PKCS#1 v1.5-encrypted to the temporary RSA key (most significant byte
//     first); the generated pair's PKCS#1 RSAPrivateKey under 3DES-ECB with
//     PKCS#7 padding. Session key type 306. The two differ only in the key
//     length they are meant for: the plain route reads any length the agent
//     is set to, the vendor route is taken for vendor providers at lengths
//     other than 1024; kRsaExtended writes encrypt type 2.
//   kSm2C1C3C2 / kSm2C1C2C3: the generated SM2 key's 32-byte private scalar
//     SM2-encrypted (SM3) to the temporary SM2 key, OpenSSL's DER ciphertext
//     rewritten raw: C1 as x||y (32 bytes each, no 04), C3 (32), C2. Session
//     key type 0 (empty session key part) or 306 (a random 24-byte key
//     SM2-encrypted the same way, which importers ignore).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testca {

using Bytes = std::vector<uint8_t>;

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

enum class Algorithm { kRsa, kSm2 };

enum class EnvelopeKind {
  kRsaPlain,     // plain RSA variant: 3DES session key + 3DES-ECB PKCS#1 key
  kRsaExtended,  // the same pieces, for the vendor provider's RSA route
  kSm2C1C3C2,    // SM2 extended variant, raw C1 (x||y, no 04) || C3 || C2
  kSm2C1C2C3,    // same, C1 || C2 || C3
};

enum class Sm2Order { kC1C3C2, kC1C2C3 };

struct EnvelopeOptions {
  EnvelopeKind kind = EnvelopeKind::kRsaPlain;
  // The header's session key type; -1 takes the kind's own: 306 for RSA, 0
  // for SM2. For SM2 it also decides whether a session key part is present.
  int session_key_type = -1;
  unsigned rsa_bits = 1024;
  unsigned long rsa_exponent = 65537;
  int device_type = 1;
  int encrypt_type = -1;         // -1: 1, or 2 for kRsaExtended
  size_t comma_every = 19;       // a comma after every N Base64 characters (0: only the final one)
  size_t session_key_bytes = 24;  // 32 appends 8 random bytes, as some authorities do
  // Regenerate the RSA pair until every PKCS#1 number has its full length
  // (modulus and private exponent B/8 bytes, the others B/16).
  bool full_length_components = true;
};

struct DoubleIssue {
  std::string signing_certificate;     // Base64 DER, for the request's SubjectPublicKeyInfo
  std::string encryption_certificate;  // Base64 DER, for the generated key pair
  std::string envelope;                // the text a page passes to VEXA_ImportEncryptCert
  Bytes encryption_private_key_der;    // PKCS#8 of the generated pair, for checks
};

// What the authority reads from a request.
struct Request {
  Bytes der;
  Bytes subject_der;    // the Name, as the request carries it
  PKey public_key;      // from the SubjectPublicKeyInfo (RSA or SM2)
  PKey temporary_key;   // from attribute 1.2.840.113549.1.9.63; null for a single certificate
};

// Base64 text of one DER request; line breaks, spaces and commas are skipped.
Request ReadRequest(std::string_view request_base64);

// --- Lower-level pieces, so tests can build malformed envelopes ---------

std::string Base64Encode(const Bytes& bytes);       // one line, "=" padding
Bytes Base64Decode(std::string_view text);          // skips white space and commas
std::string Field(long long value);                 // 16 zero-padded decimal digits ("-" first if negative)
std::string Header(int device_type, int encrypt_type, int session_key_type);
Bytes PartObject(const Bytes& encrypted_key, long integer = 1);  // SEQUENCE { INTEGER, OCTET STRING }
std::string WithCommas(std::string_view base64, size_t every);   // plus the final comma
std::string Part(const Bytes& part_object, size_t comma_every);  // Field(length) + text
std::string EmptyPart();                                          // Field(0)

PKey GenerateRsaKey(unsigned bits, unsigned long exponent = 65537, bool full_length_components = true);
PKey GenerateSm2Key();
PKey PrivateKeyFromDer(const Bytes& der);  // PKCS#8 or type-specific
Bytes Pkcs1PrivateKey(EVP_PKEY* rsa);      // RSAPrivateKey DER
Bytes Pkcs8PrivateKey(EVP_PKEY* key);
Bytes PublicKeyInfo(EVP_PKEY* key);        // SubjectPublicKeyInfo DER
// CERTIFICATE (DER) with its subjectPublicKey BIT STRING claiming one unused
// bit, which OpenSSL reads as the key with its last bit cleared.
Bytes WithPaddedKeyBits(const Bytes& certificate);
Bytes Sm2PrivateScalar(EVP_PKEY* sm2);     // 32 bytes, big-endian

Bytes RandomBytes(size_t count);
Bytes TripleDesKey();  // 24 random bytes with odd parity
Bytes TripleDesEcbEncrypt(const Bytes& key24, const Bytes& plain);  // PKCS#7 padding
// RSA: PKCS#1 v1.5, most significant byte first. SM2: SM3, raw in ORDER.
Bytes EncryptTo(EVP_PKEY* key, const Bytes& plain, Sm2Order order = Sm2Order::kC1C3C2);
// OpenSSL's DER SM2Cipher rewritten raw, and back.
Bytes Sm2RawFromDer(const Bytes& der, Sm2Order order);
Bytes Sm2DerFromRaw(const Bytes& raw, Sm2Order order);

// The envelope for ENCRYPTION_KEY, addressed to the request's temporary key.
std::string BuildEnvelope(EVP_PKEY* temporary_key, EVP_PKEY* encryption_key, const EnvelopeOptions& options);

enum class Usage {
  kSingle,      // signs and decrypts: digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment
  kSigning,     // digitalSignature, nonRepudiation
  kEncryption,  // keyEncipherment, dataEncipherment, keyAgreement
};

class TestAuthority {
 public:
  // A self-signed CA with a new key: RSA-2048 signing with sha256WithRSAEncryption,
  // or SM2 signing with SM3 and the default identifier 1234567812345678.
  static TestAuthority Create(Algorithm algorithm);
  // An existing CA (as CertificatePem and KeyPem wrote it).
  static TestAuthority FromPem(std::string_view certificate_pem, std::string_view key_pem);

  TestAuthority(TestAuthority&&) noexcept;
  TestAuthority& operator=(TestAuthority&&) noexcept;
  ~TestAuthority();

  Algorithm algorithm() const { return algorithm_; }
  std::string CertificatePem() const;
  std::string KeyPem() const;
  Bytes CertificateDer() const;

  // A Base64 DER certificate for the request's public key and subject; a
  // request with a temporary key gets a signing-only certificate.
  std::string Issue(std::string_view request_base64);
  // The certificate for KEY with SUBJECT_DER (a DER Name).
  std::string IssueFor(EVP_PKEY* key, const Bytes& subject_der, Usage usage);
  // Signing certificate, a new encryption key pair (RSA of the options'
  // length and exponent, or SM2, as the kind says), its certificate and the
  // envelope addressed to the request's temporary key.
  DoubleIssue IssueDouble(std::string_view request_base64, const EnvelopeOptions& options);

 private:
  struct Impl;
  TestAuthority(Algorithm algorithm, std::unique_ptr<Impl> impl);
  Algorithm algorithm_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaline::testca
