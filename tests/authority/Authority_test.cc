// The test authority's certificates and envelopes, taken apart and checked
// with the openssl command line. The requests are built here, in the form
// the agent sends (attributes without a SET around their values).
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>


#include "tests/support/TestTools.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::testca {
namespace {

using test::RunCommand;
using test::TempDir;

// --- A request in the agent's form -----------------------------------

Bytes Tlv(uint8_t tag, const Bytes& content) {
  // DER length forms: short form below 0x80, 0x81 plus one byte up to 0xFF, and 0x82 plus two
  // bytes above that; a 200-byte content gives tag, 0x81, 0xC8.
  Bytes out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else if (content.size() < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(content.size())});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
// Concatenates the parts in the given order.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Adds C before CN; openssl's RFC 2253 print reverses the order, which is why the issuing test
// expects "CN=Test Subject,C=CN".
Bytes SubjectDer(const char* common_name) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  unsigned char* der = nullptr;
  const int size = i2d_X509_NAME(name, &der);
  Bytes bytes(der, der + size);
  OPENSSL_free(der);
  X509_NAME_free(name);
  return bytes;
}

// The temporary key as the attribute carries it: RSAPublicKey, or the
// 136-byte SM2 structure.
Bytes TemporaryKeyBytes(EVP_PKEY* key) {
  // For RSA the attribute carries the RSAPublicKey DER from i2d_PublicKey.
  if (EVP_PKEY_is_a(key, "RSA") == 1) {
    unsigned char* der = nullptr;
    const int size = i2d_PublicKey(key, &der);
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
  }
  // The encoded SM2 point is uncompressed: one leading byte, then 32-byte X and 32-byte Y.
  uint8_t point[65];
  size_t size = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point), &size), 1);
  Bytes bytes = {0x00, 0xB4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  // Layout: 8 header bytes, X at 8 to 39, filler 0x5A to 71, Y at 72 to 103, filler to 135, 136
  // bytes in all.
  bytes.insert(bytes.end(), point + 1, point + 33);
  bytes.resize(72, 0x5A);  // the field's other half is not read
  bytes.insert(bytes.end(), point + 33, point + 65);
  bytes.resize(136, 0x5A);
  return bytes;
}

// Builds the request info from INTEGER 0, the subject and the key's SPKI; with a temporary key it
// adds a [0] block holding a challenge attribute and the temporary-key attribute.
std::string RequestBase64(EVP_PKEY* key, EVP_PKEY* temporary, bool set_around_value = false) {
  const Bytes oid_challenge = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x07};
  const Bytes oid_temporary = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x3F};
  Bytes info = Cat({Bytes{0x02, 0x01, 0x00}, SubjectDer("Test Subject"), PublicKeyInfo(key)});
  if (temporary) {
    // The value is an OCTET STRING around SEQUENCE {INTEGER 1, OCTET STRING key}, placed right
    // after the OID; set_around_value wraps it in a SET (0x31) for the other form.
    Bytes value = Tlv(0x04, Tlv(0x30, Cat({Bytes{0x02, 0x01, 0x01}, Tlv(0x04, TemporaryKeyBytes(temporary))})));
    if (set_around_value) value = Tlv(0x31, value);
    // The challenge is a PrintableString (tag 0x13) in a SEQUENCE with its OID.
    const Bytes challenge = Tlv(0x30, Cat({oid_challenge, Tlv(0x13, Bytes{'7', '3', '0', '2', '6', '4'})}));
    // 0xA0 is the constructed [0] tag that holds both attributes.
    info = Cat({info, Tlv(0xA0, Cat({challenge, Tlv(0x30, Cat({oid_temporary, value}))}))});
  }
  // The authority does not check the signature: a dummy one will do.
  const Bytes algorithm = Tlv(0x30, Cat({Bytes{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05},
                                         Bytes{0x05, 0x00}}));
  // The signature is a BIT STRING of 65 zero bytes, the first being its unused-bits count.
  const Bytes request = Tlv(0x30, Cat({Tlv(0x30, info), algorithm, Tlv(0x03, Bytes(65, 0))}));
  // The agent's text: 64 characters a line, CR LF between lines.
  const std::string flat = Base64Encode(request);
  std::string text;
  // A 100-character Base64 string becomes 64 characters, CR LF, then 36 characters, with no break
  // at the end.
  for (size_t i = 0; i < flat.size(); i += 64) text += (i ? "\r\n" : "") + flat.substr(i, 64);
  return text;
}

// --- openssl command-line helpers ------------------------------------

std::string Pem(EVP_PKEY* key) {
  // No cipher is given, so the PEM is unencrypted and openssl pkeyutl reads temporary.pem without
  // a passphrase.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

// Commands run inside dir so relative file names work; a failure is recorded with the command and
// its output, and the output is still returned.
std::string Shell(const std::string& command, const TempDir& dir) {
  const test::CommandResult result = RunCommand(command, dir.path());
  EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
  return result.output;
}

// Decodes to name.der and converts to name.pem, the file the later openssl commands read.
void WriteCertificate(const TempDir& dir, const std::string& name, const std::string& base64) {
  test::WriteFileBytes(dir.File(name + ".der"), Base64Decode(base64));
  Shell("openssl x509 -inform DER -in " + name + ".der -out " + name + ".pem", dir);
}

// The public key of a certificate or key file as DER, through openssl.
Bytes CertificateKey(const TempDir& dir, const std::string& name) {
  // Extracts the certificate's public key and re-encodes it as SPKI DER, comparable with
  // PublicKeyInfo.
  Shell("openssl x509 -in " + name + ".pem -noout -pubkey | openssl pkey -pubin -outform DER -out " + name + ".spki",
      dir);
  return test::ReadFileBytes(dir.File(name + ".spki"));
}

// Uppercase hex, two digits per byte: {0x0A, 0xFF} gives "0AFF"; used as the -K key argument of
// openssl enc.
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

// An envelope split by the rules a page's agent reads it with.
struct Envelope {
  // -1 marks a field that was not parsed.
  long long device = -1, encrypt = -1, session_type = -1;
  std::vector<std::string> parts;  // the N characters of each part, commas included
};
// Three 16-character decimal fields at 0, 16 and 32, then two parts, each a 16-character length N
// followed by N characters; a part with N = 10 takes 26 characters, and nothing may follow the
// second part.
Envelope Split(const std::string& text) {
  Envelope envelope;
  envelope.device = std::stoll(text.substr(0, 16));
  envelope.encrypt = std::stoll(text.substr(16, 16));
  envelope.session_type = std::stoll(text.substr(32, 16));
  size_t at = 48;
  for (int i = 0; i < 2; ++i) {
    const size_t n = std::stoull(text.substr(at, 16));
    envelope.parts.push_back(text.substr(at + 16, n));
    at += 16 + n;
  }
  EXPECT_EQ(at, text.size());
  return envelope;
}

// The OCTET STRING of a part, as openssl asn1parse dumps it; also checks
// the part's shape (SEQUENCE of INTEGER and OCTET STRING, comma last).
Bytes PartOctets(const TempDir& dir, const std::string& part) {
  // Every part must end with a comma.
  EXPECT_FALSE(part.empty());
  EXPECT_EQ(part.back(), ',');
  std::string base64;
  for (char c : part) {
    // Removing every comma leaves the Base64 text.
    if (c != ',') base64 += c;
  }
  test::WriteFileText(dir.File("part.b64"), base64);
  // -A makes openssl read the Base64 as one unbroken line.
  const std::string dump = Shell("openssl base64 -d -A -in part.b64 -out part.der && openssl asn1parse -inform DER -in part.der", dir);
  EXPECT_NE(dump.find("cons: SEQUENCE"), std::string::npos) << dump;
  EXPECT_NE(dump.find("prim: INTEGER"), std::string::npos) << dump;
  const std::string marker = "[HEX DUMP]:";
  const size_t octets = dump.find("prim: OCTET STRING");
  // The hex dump searched for is the one after the first OCTET STRING, not any earlier one.
  const size_t at = octets == std::string::npos ? octets : dump.find(marker, octets);
  EXPECT_NE(at, std::string::npos) << dump;
  if (at == std::string::npos) return {};
  const size_t begin = at + marker.size();
  // The hex runs up to the first character that is not an uppercase hex digit.
  const std::string hex = dump.substr(begin, dump.find_first_not_of("0123456789ABCDEF", begin) - begin);
  Bytes bytes;
  // Pairs of hex digits become bytes; an odd trailing digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A raw SM2 ciphertext back in OpenSSL's DER, written here independently.
Bytes Sm2Der(const Bytes& raw, bool c3_first) {
  // Leading zero bytes are stripped while the next byte keeps the value positive, and one zero is
  // added if the top bit is set: 00 00 80 ... becomes 00 80 ..., and 00 7F ... becomes 7F ....
  const auto integer = [](const uint8_t* p) {
    Bytes value(p, p + 32);
    while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) value.erase(value.begin());
    if (value[0] >= 0x80) value.insert(value.begin(), 0);
    return Tlv(0x02, value);
  };
  // raw is C1 (64 bytes of X and Y), C3 (32 bytes) and C2, so C2 is the size less 96: 32 bytes for
  // a 128-byte raw ciphertext.
  const size_t c2 = raw.size() - 96;
  // In C1C3C2 order C3 follows C1; in C1C2C3 order it is the last 32 bytes.
  const Bytes c3 = c3_first ? Bytes(raw.begin() + 64, raw.begin() + 96) : Bytes(raw.end() - 32, raw.end());
  const Bytes text = c3_first ? Bytes(raw.begin() + 96, raw.end()) : Bytes(raw.begin() + 64, raw.begin() + 64 + c2);
  // OpenSSL's SM2 ciphertext DER is SEQUENCE {x, y, C3, C2}.
  return Tlv(0x30, Cat({integer(raw.data()), integer(raw.data() + 32), Tlv(0x04, c3), Tlv(0x04, text)}));
}

// --- Certificates ------------------------------------------------------

struct IssueCase {
  Algorithm ca;
  Algorithm key;
  // A double request carries a temporary key in its attributes.
  bool double_request;
  const char* signature;  // openssl's name of the certificate's signature algorithm
  // Text the certificate's key-usage line must contain; the double cases end with "\n" so that no
  // encipherment usage may follow.
  const char* usage;
};

class IssueTest : public ::testing::TestWithParam<IssueCase> {};

TEST_P(IssueTest, CertificateVerifiesAndCarriesTheRequestKey) {
  const IssueCase& c = GetParam();
  TempDir dir;
  TestAuthority ca = TestAuthority::Create(c.ca);
  test::WriteFileText(dir.File("ca.pem"), ca.CertificatePem());
  PKey key = c.key == Algorithm::kRsa ? GenerateRsaKey(2048, 65537, false) : GenerateSm2Key();
  // The temporary key is SM2 in both double cases, whatever the request key is.
  PKey temporary = c.double_request ? GenerateSm2Key() : nullptr;

  WriteCertificate(dir, "issued", ca.Issue(RequestBase64(key.get(), temporary.get())));

  // openssl checks SM2 signatures with the identifier it is given.
  const std::string options = c.ca == Algorithm::kSm2 ? " -vfyopt distid:1234567812345678" : "";
  EXPECT_NE(Shell("openssl verify" + options + " -CAfile ca.pem issued.pem", dir).find("issued.pem: OK"),
            std::string::npos);
  // The certified key must equal the request's SPKI byte for byte.
  EXPECT_EQ(CertificateKey(dir, "issued"), PublicKeyInfo(key.get()));
  const std::string text = Shell("openssl x509 -in issued.pem -noout -text -nameopt RFC2253", dir);
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.signature), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN=Test Subject,C=CN"), std::string::npos) << text;
  EXPECT_NE(text.find(c.usage), std::string::npos) << text;
  EXPECT_NE(text.find("CA:FALSE"), std::string::npos);
}

// Each authority algorithm issues for a key of its own kind and of the other kind, the mixed cases
// as double requests.
INSTANTIATE_TEST_SUITE_P(
    Keys, IssueTest,
    ::testing::Values(
        IssueCase{Algorithm::kRsa, Algorithm::kRsa, false, "sha256WithRSAEncryption",
                  "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment"},
        IssueCase{Algorithm::kRsa, Algorithm::kSm2, true, "sha256WithRSAEncryption", "Digital Signature, Non Repudiation\n"},
        IssueCase{Algorithm::kSm2, Algorithm::kSm2, false, "SM2-with-SM3",
                  "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment"},
        IssueCase{Algorithm::kSm2, Algorithm::kRsa, true, "SM2-with-SM3", "Digital Signature, Non Repudiation\n"}));

TEST(TestAuthority, Sm2SignaturesUseTheDefaultIdentifier) {
  TempDir dir;
  TestAuthority ca = TestAuthority::Create(Algorithm::kSm2);
  test::WriteFileText(dir.File("ca.pem"), ca.CertificatePem());
  PKey key = GenerateSm2Key();
  WriteCertificate(dir, "issued", ca.Issue(RequestBase64(key.get(), nullptr)));
  EXPECT_NE(Shell("openssl verify -vfyopt distid:1234567812345678 -CAfile ca.pem issued.pem", dir).find("OK"),
            std::string::npos);
  const test::CommandResult other =
      RunCommand("openssl verify -vfyopt distid:0000000000000000 -CAfile ca.pem issued.pem", dir.path());
  // Another identifier must fail, so the authority signed with the one given above.
  EXPECT_NE(other.exit_code, 0) << other.output;
}

TEST(TestAuthority, ReadsTheTemporaryKeyWithOrWithoutASet) {
  PKey key = GenerateRsaKey(1024, 65537, false);
  for (bool rsa_temporary : {true, false}) {
    PKey temporary = rsa_temporary ? GenerateRsaKey(1024, 65537, false) : GenerateSm2Key();
    for (bool with_set : {false, true}) {
      // Two temporary-key types times set or no set: four requests, each read back to both keys.
      const Request request = ReadRequest(RequestBase64(key.get(), temporary.get(), with_set));
      ASSERT_TRUE(request.temporary_key);
      EXPECT_EQ(EVP_PKEY_eq(request.temporary_key.get(), temporary.get()), 1);
      EXPECT_EQ(EVP_PKEY_eq(request.public_key.get(), key.get()), 1);
    }
  }
  // Without the attribute the request has no temporary key.
  EXPECT_FALSE(ReadRequest(RequestBase64(key.get(), nullptr)).temporary_key);
}

TEST(TestAuthority, RefusesWhatIsNoRequest) {
  PKey key = GenerateSm2Key();
  std::string request = RequestBase64(key.get(), nullptr);
  // A four-character string is too short to be a request and throws.
  EXPECT_THROW(ReadRequest("MIIB"), std::runtime_error);
  // Dropping the last 8 characters truncates the DER, which must throw too.
  EXPECT_THROW(ReadRequest(request.substr(0, request.size() - 8)), std::runtime_error);
  TestAuthority ca = TestAuthority::Create(Algorithm::kRsa);
  EXPECT_THROW(ca.IssueDouble(request, {}), std::runtime_error);  // no temporary key
}

// --- Envelopes ---------------------------------------------------------

struct RsaEnvelopeCase {
  EnvelopeKind kind;
  unsigned bits;
  unsigned long exponent;
  size_t session_key_bytes;
  int encrypt_type;  // what the header must say
};

class RsaEnvelopeTest : public ::testing::TestWithParam<RsaEnvelopeCase> {};

TEST_P(RsaEnvelopeTest, OpensslRecoversTheCertifiedKey) {
  const RsaEnvelopeCase& c = GetParam();
  TempDir dir;
  TestAuthority ca = TestAuthority::Create(Algorithm::kRsa);
  PKey key = GenerateRsaKey(1024, 65537, false);
  PKey temporary = GenerateRsaKey(1024, 65537, false);
  test::WriteFileText(dir.File("temporary.pem"), Pem(temporary.get()));
  EnvelopeOptions options;
  options.kind = c.kind;
  options.rsa_bits = c.bits;
  options.rsa_exponent = c.exponent;
  options.session_key_bytes = c.session_key_bytes;
  // The request key is certified for signing; the authority makes the encryption key pair and
  // wraps it to the temporary key.
  const DoubleIssue issue = ca.IssueDouble(RequestBase64(key.get(), temporary.get()), options);

  const Envelope envelope = Split(issue.envelope);
  // The third header field reads 306 in every RSA case.
  EXPECT_EQ(issue.envelope.substr(32, 16), "0000000000000306");
  EXPECT_EQ(envelope.device, 1);
  EXPECT_EQ(envelope.encrypt, c.encrypt_type);
  ASSERT_EQ(envelope.parts.size(), 2u);
  // Each part's Base64 is broken by more than three commas.
  for (const std::string& part : envelope.parts) EXPECT_GT(std::count(part.begin(), part.end(), ','), 3);

  // The session key: PKCS#1 v1.5 to the temporary key, most significant byte first.
  test::WriteFileBytes(dir.File("session.bin"), PartOctets(dir, envelope.parts[0]));
  Shell("openssl pkeyutl -decrypt -inkey temporary.pem -pkeyopt rsa_padding_mode:pkcs1 -in session.bin -out session.key", dir);
  Bytes session = test::ReadFileBytes(dir.File("session.key"));
  // The session key has the case's length, 24 or 32 bytes; only its first 24 bytes act as the 3DES
  // key.
  ASSERT_EQ(session.size(), c.session_key_bytes);
  session.resize(24);

  // The private key: PKCS#1 under 3DES-ECB.
  test::WriteFileBytes(dir.File("private.bin"), PartOctets(dir, envelope.parts[1]));
  // Decrypting once without padding removal keeps the padding for measuring; the second run strips
  // it and gives the DER.
  Shell("openssl enc -d -des-ede3 -nopad -K " + Hex(session) + " -in private.bin -out padded.der && "
      "openssl enc -d -des-ede3 -K " + Hex(session) + " -in private.bin -out private.der", dir);
  const Bytes padded = test::ReadFileBytes(dir.File("padded.der"));
  const Bytes pkcs1 = test::ReadFileBytes(dir.File("private.der"));
  ASSERT_FALSE(padded.empty());
  const size_t pad = padded.back();
  // The padding is PKCS#7 in 1 to 8 bytes: a padded size of 616 ending in 6 means 610 bytes of
  // DER.
  EXPECT_TRUE(pad >= 1 && pad <= 8 && padded.size() == pkcs1.size() + pad);  // PKCS#7
  const std::string text = Shell("openssl rsa -inform DER -in private.der -check -noout -text", dir);
  EXPECT_NE(text.find("RSA key ok"), std::string::npos);
  EXPECT_NE(text.find("Private-Key: (" + std::to_string(c.bits) + " bit"), std::string::npos) << text;
  EXPECT_NE(text.find("publicExponent: " + std::to_string(c.exponent)), std::string::npos) << text;

  // It is the key of the encryption certificate and of the PKCS#8 handed back.
  WriteCertificate(dir, "encryption", issue.encryption_certificate);
  // The decrypted key and the encryption certificate share one modulus.
  EXPECT_EQ(Shell("openssl rsa -inform DER -in private.der -noout -modulus", dir),
            Shell("openssl x509 -in encryption.pem -noout -modulus", dir));
  EXPECT_EQ(PublicKeyInfo(PrivateKeyFromDer(pkcs1).get()), CertificateKey(dir, "encryption"));
  // The PKCS#8 handed back holds the same key as the envelope.
  EXPECT_EQ(PublicKeyInfo(PrivateKeyFromDer(issue.encryption_private_key_der).get()), CertificateKey(dir, "encryption"));
  WriteCertificate(dir, "signing", issue.signing_certificate);
  // The signing certificate carries the request key.
  EXPECT_EQ(CertificateKey(dir, "signing"), PublicKeyInfo(key.get()));
}

// Plain envelopes must say encrypt type 1 and extended ones 2, with key sizes, exponents and
// session-key lengths varied.
INSTANTIATE_TEST_SUITE_P(Variants, RsaEnvelopeTest,
                         ::testing::Values(RsaEnvelopeCase{EnvelopeKind::kRsaPlain, 1024, 65537, 24, 1},
                                           RsaEnvelopeCase{EnvelopeKind::kRsaPlain, 2048, 3, 32, 1},
                                           RsaEnvelopeCase{EnvelopeKind::kRsaExtended, 2048, 65537, 24, 2}));

TEST(TestAuthority, RsaKeysHaveFullLengthComponentsUnlessAskedOtherwise) {
  // Eight keys are tried since a shorter component appears only for some keys.
  for (int i = 0; i < 8; ++i) {
    PKey key = GenerateRsaKey(512, 65537, true);
    // The PKCS#1 numbers of a 512-bit key: 64-byte modulus and private
    // exponent, 32-byte primes, exponents and coefficient.
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_D}) {
      BIGNUM* value = nullptr;
      ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &value), 1);
      EXPECT_EQ(BN_num_bytes(value), 64);
      BN_free(value);
    }
    for (const char* name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
      BIGNUM* value = nullptr;
      ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &value), 1);
      EXPECT_EQ(BN_num_bytes(value), 32);
      BN_free(value);
    }
  }
}

struct Sm2EnvelopeCase {
  EnvelopeKind kind;
  int session_key_type;
};

class Sm2EnvelopeTest : public ::testing::TestWithParam<Sm2EnvelopeCase> {};

TEST_P(Sm2EnvelopeTest, OpensslRecoversTheCertifiedScalar) {
  const Sm2EnvelopeCase& c = GetParam();
  // C1C3C2 order puts C3 right after C1.
  const bool c3_first = c.kind == EnvelopeKind::kSm2C1C3C2;
  TempDir dir;
  TestAuthority ca = TestAuthority::Create(Algorithm::kSm2);
  PKey key = GenerateSm2Key();
  PKey temporary = GenerateSm2Key();
  test::WriteFileText(dir.File("temporary.pem"), Pem(temporary.get()));
  EnvelopeOptions options;
  options.kind = c.kind;
  options.session_key_type = c.session_key_type;
  const DoubleIssue issue = ca.IssueDouble(RequestBase64(key.get(), temporary.get()), options);

  const Envelope envelope = Split(issue.envelope);
  EXPECT_EQ(envelope.session_type, c.session_key_type);
  // Field gives the 16-character header form of the session key type.
  EXPECT_EQ(issue.envelope.substr(32, 16), Field(c.session_key_type));
  // Type 0 sends no session key: the first part is empty and its length field all zeros.
  if (c.session_key_type == 0) {
    EXPECT_TRUE(envelope.parts[0].empty());
    EXPECT_EQ(issue.envelope.substr(48, 16), "0000000000000000");
  } else {
    const Bytes raw = PartOctets(dir, envelope.parts[0]);
    test::WriteFileBytes(dir.File("session.der"), Sm2Der(raw, c3_first));
    Shell("openssl pkeyutl -decrypt -inkey temporary.pem -in session.der -out session.key", dir);
    // A session key is sent with type 306, and it decrypts to 24 bytes.
    EXPECT_EQ(test::ReadFileBytes(dir.File("session.key")).size(), 24u);
  }

  const Bytes raw = PartOctets(dir, envelope.parts[1]);
  // The scalar is sent as its own SM2 ciphertext to the temporary key.
  ASSERT_EQ(raw.size(), 128u);  // C1 64, C3 32, C2 32
  test::WriteFileBytes(dir.File("scalar.der"), Sm2Der(raw, c3_first));
  Shell("openssl pkeyutl -decrypt -inkey temporary.pem -in scalar.der -out scalar.bin", dir);
  const Bytes scalar = test::ReadFileBytes(dir.File("scalar.bin"));
  PKey generated = PrivateKeyFromDer(issue.encryption_private_key_der);
  // The decrypted scalar equals the private scalar of the key handed back.
  EXPECT_EQ(scalar, Sm2PrivateScalar(generated.get()));

  // The scalar's public key is the encryption certificate's.
  test::WriteFileBytes(dir.File("generated.der"), issue.encryption_private_key_der);
  Shell("openssl pkey -inform DER -in generated.der -pubout -outform DER -out generated.spki", dir);
  WriteCertificate(dir, "encryption", issue.encryption_certificate);
  // The returned key's public half equals the encryption certificate's.
  EXPECT_EQ(test::ReadFileBytes(dir.File("generated.spki")), CertificateKey(dir, "encryption"));
}

// C1C3C2 is tried with and without a session key, C1C2C3 without one.
INSTANTIATE_TEST_SUITE_P(Orders, Sm2EnvelopeTest,
                         ::testing::Values(Sm2EnvelopeCase{EnvelopeKind::kSm2C1C3C2, 0},
                                           Sm2EnvelopeCase{EnvelopeKind::kSm2C1C3C2, 306},
                                           Sm2EnvelopeCase{EnvelopeKind::kSm2C1C2C3, 0}));

TEST(TestAuthority, PiecesForMalformedEnvelopes) {
  EXPECT_EQ(Field(306), "0000000000000306");
  // A negative value keeps its sign first and pads the remaining 15 digits.
  EXPECT_EQ(Field(-5), "-000000000000005");
  // Header joins three such fields into 48 characters.
  EXPECT_EQ(Header(0, 2, 306), "000000000000000000000000000000020000000000000306");
  // An empty part is its length field, zero, with no characters.
  EXPECT_EQ(EmptyPart(), "0000000000000000");
  // A comma after every n characters and one at the end; n = 0 gives a single trailing comma.
  EXPECT_EQ(WithCommas("ABCDEFGH", 3), "ABC,DEF,GH,");
  EXPECT_EQ(WithCommas("ABCD", 0), "ABCD,");
  const Bytes object = PartObject(Bytes(128, 0xAB), 7);
  // The prefix is a SEQUENCE of length 134: INTEGER 7 in 3 bytes plus the 128-byte OCTET STRING
  // with its 3-byte header.
  EXPECT_EQ(Hex(Bytes(object.begin(), object.begin() + 8)), "3081860201070481");
  const std::string part = Part(object, 10);
  // A part's 16-character length field counts the rest of the part.
  EXPECT_EQ(std::stoull(part.substr(0, 16)), part.size() - 16);
  EXPECT_EQ(Base64Decode(part.substr(16)), object);
  // Both raw orders come from one DER ciphertext and go back to it.
  PKey key = GenerateSm2Key();
  // A 40-byte message gives 64 + 32 + 40 = 136 raw bytes.
  const Bytes c1c3c2 = EncryptTo(key.get(), Bytes(40, 1), Sm2Order::kC1C3C2);
  const Bytes der = Sm2DerFromRaw(c1c3c2, Sm2Order::kC1C3C2);
  const Bytes c1c2c3 = Sm2RawFromDer(der, Sm2Order::kC1C2C3);
  ASSERT_EQ(c1c2c3.size(), 136u);
  // C3 moves from bytes 64 to 95 in C1C3C2 to bytes 104 to 135 in C1C2C3.
  EXPECT_EQ(Bytes(c1c2c3.begin() + 104, c1c2c3.end()), Bytes(c1c3c2.begin() + 64, c1c3c2.begin() + 96));
  EXPECT_EQ(Sm2DerFromRaw(c1c2c3, Sm2Order::kC1C2C3), der);
  // The test's own Sm2Der produces the same DER as the library.
  EXPECT_EQ(Sm2Der(c1c3c2, true), der);
}

// --- The command -------------------------------------------------------

TEST(TestAuthorityCommand, InitIssueAndIssueDouble) {
  TempDir dir;
  const std::string testca = TESSALINE_TESTCA_PATH;
  PKey key = GenerateSm2Key();
  PKey temporary = GenerateSm2Key();
  test::WriteFileText(dir.File("request.b64"), RequestBase64(key.get(), temporary.get()));
  // init writes the authority into ".", including the ca.pem that verify reads below.
  Shell(testca + " init . rsa", dir);
  // issue prints the certificate as Base64 on standard output.
  Shell(testca + " issue . request.b64 > issued.b64", dir);
  Shell("openssl base64 -d -in issued.b64 | openssl x509 -inform DER -out issued.pem && "
      "openssl verify -CAfile ca.pem issued.pem", dir);
  EXPECT_EQ(CertificateKey(dir, "issued"), PublicKeyInfo(key.get()));

  // "-" reads the request from standard input; "out" prefixes the files written.
  Shell(testca + " issue-double . - out --kind sm2-c1c2c3 --session-key-type 306 < request.b64", dir);
  const Bytes written = test::ReadFileBytes(dir.File("out.envelope"));
  ASSERT_FALSE(written.empty());
  // Split checks that nothing trails the second part, so the final line break is cut off first.
  const Envelope envelope = Split(std::string(written.begin(), written.end() - 1));  // less the final line break
  EXPECT_EQ(envelope.session_type, 306);
  // The encryption certificate must verify against the authority, and the private key DER must
  // load.
  Shell("openssl base64 -d -in out.encrypt.b64 | openssl x509 -inform DER -out encryption.pem && "
      "openssl verify -CAfile ca.pem encryption.pem && "
      "openssl pkey -inform DER -in out.key.der -noout", dir);

  const test::CommandResult bad = RunCommand(testca + " issue-double . request.b64 out --kind rsa-plain", dir.path());
  EXPECT_EQ(bad.exit_code, 1);  // an RSA envelope for an SM2 temporary key
  EXPECT_NE(bad.output.find("does not fit"), std::string::npos) << bad.output;
  // An unknown subcommand exits with 2, unlike the 1 of a refused request.
  EXPECT_EQ(RunCommand(testca + " frobnicate .", dir.path()).exit_code, 2);
}

}  // namespace
}  // namespace tessaline::testca
