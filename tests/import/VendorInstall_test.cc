// The vendor route with envelopes from the test authority: SM2 in both
// ciphertext orders and RSA at 2048 bits, the key pair installed in place
// of the temporary key with its certificate, and a certificate for another
// key refused by the provider with the temporary key left in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "Tessaline/ErrorCodes.h"
#include "tests/import/InstallFixture.h"

namespace tessaline::test {
namespace {

using crypt::Call;

// The SM2 exchange key's point as the vendor provider exports it.
Bytes Sm2Point(const std::u16string& container, DWORD key_spec) {
  // Returns an empty Bytes when the container, the key or the export is missing, so a comparison
  // against a certificate's key then fails.
  ProviderHandle prov;
  if (!CryptAcquireContextW(&prov.h, container.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0)) return {};
  KeyHandle key;
  if (!CryptGetUserKey(prov.h, key_spec, &key.h)) return {};
  Bytes blob(SM2_PUBLICKEYBLOB_SIZE);
  DWORD size = static_cast<DWORD>(blob.size());
  const bool exported = CryptExportKey(key.h, 0, PUBLICKEYBLOB, 0, blob.data(), &size) != FALSE;
  if (!exported) return {};
  // The point starts with 0x04, the uncompressed form, followed by X and then Y.
  Bytes point = {0x04};
  for (DWORD offset : {SM2_PUBLICKEYBLOB_X_OFFSET, SM2_PUBLICKEYBLOB_Y_OFFSET}) {
    // Each 32-byte coordinate is copied last byte first, which reverses the blob's byte order into
    // the order CertifiedPublicKey is compared in.
    for (size_t i = 0; i < 32; ++i) point.push_back(blob[offset + 31 - i]);
  }
  return point;
}

class VendorInstallTest : public RequestTest {
 protected:
  // Both authorities are created once for the suite and deleted after its last test.
  static void SetUpTestSuite() {
    sm2_ca_ = new testca::TestAuthority(testca::TestAuthority::Create(testca::Algorithm::kSm2));
    rsa_ca_ = new testca::TestAuthority(testca::TestAuthority::Create(testca::Algorithm::kRsa));
  }
  static void TearDownTestSuite() {
    delete sm2_ca_;
    delete rsa_ca_;
  }
  // rsa_bits is fixed at 2048 for every kind, and session_key_type is -1 unless a case gives one.
  static testca::EnvelopeOptions Options(testca::EnvelopeKind kind, int session_key_type = -1) {
    testca::EnvelopeOptions options;
    options.kind = kind;
    options.session_key_type = session_key_type;
    options.rsa_bits = 2048;
    return options;
  }
  static testca::TestAuthority* sm2_ca_;
  static testca::TestAuthority* rsa_ca_;
};
testca::TestAuthority* VendorInstallTest::sm2_ca_ = nullptr;
testca::TestAuthority* VendorInstallTest::rsa_ca_ = nullptr;

TEST_F(VendorInstallTest, Sm2KeyPairsInstallFromEitherOrder) {
  const struct {
    const char* what;
    testca::EnvelopeKind kind;
    int session_key_type;
    size_t attempts;  // the provider takes C1 || C3 || C2
  } cases[] = {
      {"C1C3C2, no session key", testca::EnvelopeKind::kSm2C1C3C2, 0, 1},
      {"C1C3C2, a session key that is ignored", testca::EnvelopeKind::kSm2C1C3C2, 306, 1},
      // A 32-byte scalar makes C2 as long as C3: either conversion of the
      // received bytes gives the provider's order.
      {"C1C2C3", testca::EnvelopeKind::kSm2C1C2C3, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScopes();
    // Calls are recorded so that the number of key imports can be counted.
    auto provider = Record(TL_SM2_PROV_W);
    Enrolment enrolment(TL_SM2_PROV_W, 256, u"SM2");
    std::u16string container;
    const testca::DoubleIssue issued =
        sm2_ca_->IssueDouble(enrolment.Request(2, &container), Options(c.kind, c.session_key_type));
    ASSERT_EQ(enrolment.ImportSign(2, Wide(issued.signing_certificate), container), S_OK);
    // Clearing after the signing import leaves only the encryption import's calls.
    provider->ClearCalls();
    ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container, 0), S_OK);
    // One import means the first conversion was accepted; two means a second byte order was tried.
    EXPECT_EQ(provider->CallsOf(Call::kImportKey).size(), c.attempts);
    const Bytes certificate = Base64Der(issued.encryption_certificate);
    // The installed exchange key's point must be the certificate's. Both certificates must sit on
    // their keys, with nothing in the MY store.
    EXPECT_EQ(Sm2Point(container, AT_KEYEXCHANGE), CertifiedPublicKey(certificate));
    EXPECT_EQ(KeyCertificate(container, TL_SM2_PROV_W, AT_KEYEXCHANGE), certificate);
    EXPECT_EQ(KeyCertificate(container, TL_SM2_PROV_W, AT_SIGNATURE), Base64Der(issued.signing_certificate));
    EXPECT_TRUE(MyStore().empty());
  }
}

TEST_F(VendorInstallTest, AProviderTakingTheOtherOrderSucceedsOnTheSecondAttempt) {
  auto provider = Record(TL_SM2_PROV_W);
  // The recording provider now accepts C1 || C2 || C3, so a C1C3C2 envelope is refused once and
  // installs on the second try.
  provider->AcceptSm2Order(RecordingProvider::Sm2Order::kC1C2C3);
  Enrolment enrolment(TL_SM2_PROV_W, 256, u"SM2");
  std::u16string container;
  const testca::DoubleIssue issued =
      sm2_ca_->IssueDouble(enrolment.Request(2, &container), Options(testca::EnvelopeKind::kSm2C1C3C2));
  provider->ClearCalls();
  ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container), S_OK);
  EXPECT_EQ(provider->CallsOf(Call::kImportKey).size(), 2u);
  EXPECT_EQ(Sm2Point(container, AT_KEYEXCHANGE), CertifiedPublicKey(Base64Der(issued.encryption_certificate)));
}

TEST_F(VendorInstallTest, RsaAtAnotherKeyLengthInstallsThroughTheProvider) {
  // Flags 0 and 1 decide whether the installed exchange key can be exported.
  for (int32_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    FreshScopes();
    // The vendor provider at 2048 bits takes the RSA envelope through the provider rather than the
    // plain blob route.
    Enrolment enrolment(TL_SM2_PROV_W, 2048, u"RSA");
    std::u16string container;
    const testca::DoubleIssue issued =
        rsa_ca_->IssueDouble(enrolment.Request(2, &container), Options(testca::EnvelopeKind::kRsaExtended));
    ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container, flags), S_OK);
    const Bytes certificate = Base64Der(issued.encryption_certificate);
    EXPECT_EQ(ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE), CertifiedPublicKey(certificate));
    EXPECT_TRUE(DecryptsForCertificate(container, TL_SM2_PROV_W, certificate));
    EXPECT_EQ(KeyCertificate(container, TL_SM2_PROV_W, AT_KEYEXCHANGE), certificate);
    EXPECT_EQ(ExchangeKeyExportable(container, TL_SM2_PROV_W), flags == 1);
    EXPECT_TRUE(MyStore().empty());
  }
}

TEST_F(VendorInstallTest, TheProviderRefusesACertificateForAnotherKeyAndTheTemporaryKeyStays) {
  const struct {
    const char16_t* algorithm;
    int32_t bits;
    testca::EnvelopeKind kind;
    // The authority is held by address and dereferenced only when a case runs.
    testca::TestAuthority** ca;
    size_t attempts;
  } cases[] = {
      {u"SM2", 256, testca::EnvelopeKind::kSm2C1C3C2, &sm2_ca_, 1},
      {u"RSA", 2048, testca::EnvelopeKind::kRsaExtended, &rsa_ca_, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.algorithm));
    FreshScopes();
    auto provider = Record(TL_SM2_PROV_W);
    Enrolment enrolment(TL_SM2_PROV_W, c.bits, c.algorithm);
    std::u16string container;
    const std::string request = enrolment.Request(2, &container);
    // Two issuances from one request give two key pairs, so other's certificate is not for the key
    // in issued's envelope.
    const testca::DoubleIssue issued = (*c.ca)->IssueDouble(request, Options(c.kind));
    const testca::DoubleIssue other = (*c.ca)->IssueDouble(request, Options(c.kind));
    // The temporary key's public half is kept to check that the rollback restored it.
    const Bytes temporary_key = ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE);
    provider->ClearCalls();
    EXPECT_EQ(enrolment.ImportEncrypt(issued.envelope, other.encryption_certificate, container), NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(enrolment.agent.last_error_, NTE_BAD_PUBLIC_KEY);
    // The key was decrypted and imported, the certificate refused, and the
    // import undone with it.
    EXPECT_EQ(provider->CallsOf(Call::kImportKey).size(), c.attempts);
    EXPECT_EQ(ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE), temporary_key);
    EXPECT_TRUE(KeyCertificate(container, TL_SM2_PROV_W, AT_KEYEXCHANGE).empty());
    // The temporary key still opens the right envelope.
    ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container), S_OK);
  }
}

TEST_F(VendorInstallTest, AnRsaKeyWhosePartsDoNotBelongTogetherIsRefusedAndTheTemporaryKeyStays) {
  auto provider = Record(TL_SM2_PROV_W);
  Enrolment enrolment(TL_SM2_PROV_W, 2048, u"RSA");
  std::u16string container;
  const std::string request = enrolment.Request(2, &container);
  // ReadRequest exposes the request's temporary public key and subject, so an envelope and
  // certificate can be built by hand.
  const testca::Request read = testca::ReadRequest(request);
  const testca::PKey key = testca::GenerateRsaKey(1024);
  // The coefficient is the RSAPrivateKey's last number: its last byte off.
  Bytes pkcs1 = testca::Pkcs1PrivateKey(key.get());
  // Flipping the last byte's low bit changes only the coefficient, so the DER still parses but the
  // numbers no longer belong together.
  pkcs1.back() ^= 1;
  const Bytes session = testca::TripleDesKey();
  const std::string envelope =
      testca::Header(1, 2, 306) + testca::Part(testca::PartObject(testca::EncryptTo(read.temporary_key.get(), session)), 19) +
      testca::Part(testca::PartObject(testca::TripleDesEcbEncrypt(session, pkcs1)), 19);
  // The certificate holds the generated key's true public key, so the refusal must come from the
  // private numbers.
  const std::string certificate = rsa_ca_->IssueFor(key.get(), read.subject_der, testca::Usage::kEncryption);
  const Bytes temporary_key = ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE);
  provider->ClearCalls();
  // The provider is reached exactly once and the import fails with NTE_BAD_DATA. The temporary key
  // and an empty certificate slot must remain.
  EXPECT_EQ(enrolment.ImportEncrypt(envelope, certificate, container), NTE_BAD_DATA);
  EXPECT_EQ(provider->CallsOf(Call::kImportKey).size(), 1u);
  EXPECT_EQ(ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE), temporary_key);
  EXPECT_TRUE(KeyCertificate(container, TL_SM2_PROV_W, AT_KEYEXCHANGE).empty());
}

TEST_F(VendorInstallTest, TheKeysPointUnderAnotherAlgorithmOrCurveIsNotItsCertificate) {
  const Bytes ec_public_key = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};  // 1.2.840.10045.2.1
  const Bytes sm2_curve = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};  // 1.2.156.10197.1.301
  const struct {
    const char* what;
    const Bytes* oid;
    // at counts from the encoded OID's tag byte, and value replaces the byte found there.
    size_t at;
    uint8_t value;
  } cases[] = {
      {"algorithm 1.2.840.10045.116.1", &ec_public_key, 6, 0x74},
      {"curve 1.2.156.10197.1.302", &sm2_curve, 9, 0x2E},
  };
  // The point stays; only the OID around it changes.
  const auto altered = [](const std::string& base64, const Bytes& oid, size_t at, uint8_t value) {
    // std::search finds the first occurrence of the OID. A missing OID fails the expectation, and
    // the certificate is then re-encoded unchanged.
    Bytes certificate = Base64Der(base64);
    const auto found = std::search(certificate.begin(), certificate.end(), oid.begin(), oid.end());
    EXPECT_NE(found, certificate.end());
    if (found != certificate.end()) found[static_cast<ptrdiff_t>(at)] = value;
    return testca::Base64Encode(certificate);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScopes();
    Enrolment enrolment(TL_SM2_PROV_W, 256, u"SM2");
    std::u16string container;
    const testca::DoubleIssue issued =
        sm2_ca_->IssueDouble(enrolment.Request(2, &container), Options(testca::EnvelopeKind::kSm2C1C3C2));
    // This is the temporary exchange key's point before either import.
    const Bytes temporary_key = Sm2Point(container, AT_KEYEXCHANGE);
    // The altered signing certificate keeps the same point but must still be refused, with nothing
    // bound to the signature key.
    EXPECT_EQ(enrolment.ImportSign(2, Wide(altered(issued.signing_certificate, *c.oid, c.at, c.value)), container),
              NTE_BAD_PUBLIC_KEY);
    EXPECT_TRUE(KeyCertificate(container, TL_SM2_PROV_W, AT_SIGNATURE).empty());
    // The altered encryption certificate is refused the same way, leaving the temporary exchange
    // key in place with no certificate on it.
    EXPECT_EQ(enrolment.ImportEncrypt(issued.envelope, altered(issued.encryption_certificate, *c.oid, c.at, c.value),
                                      container),
              NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(Sm2Point(container, AT_KEYEXCHANGE), temporary_key);
    EXPECT_TRUE(KeyCertificate(container, TL_SM2_PROV_W, AT_KEYEXCHANGE).empty());
  }
}

}  // namespace
}  // namespace tessaline::test
