// The plain RSA route with envelopes from the test authority: the key pair
// it installs is the certificate's and works, the page's flags decide its
// exportability, and no failure leaves a scratch container or a changed
// request container behind.
#include <gtest/gtest.h>

#include "Tessaline/ErrorCodes.h"
#include "tests/import/InstallFixture.h"

namespace tessaline::test {
namespace {

using crypt::Call;

class PlainRouteTest : public RequestTest {
 protected:
  // One authority serves every test in the suite; it is created before the first test and deleted
  // after the last.
  static void SetUpTestSuite() {
    ca_ = new testca::TestAuthority(testca::TestAuthority::Create(testca::Algorithm::kRsa));
  }
  static void TearDownTestSuite() { delete ca_; }

  // The GUID-named containers of the Enhanced provider other than EXCEPT.
  static std::vector<std::string> Scratch(const std::u16string& except) {
    // Names are compared after narrowing. With an empty EXCEPT, every GUID-named container of the
    // Enhanced provider is returned.
    std::vector<std::string> found;
    for (const auto& name : GuidContainers(MS_ENHANCED_PROV_W)) {
      if (name != Narrow(except)) found.push_back(name);
    }
    return found;
  }

  // Only the envelope kind and the RSA size are set; every other option keeps its default.
  static testca::EnvelopeOptions Plain(unsigned bits) {
    testca::EnvelopeOptions options;
    options.kind = testca::EnvelopeKind::kRsaPlain;
    options.rsa_bits = bits;
    return options;
  }

  static testca::TestAuthority* ca_;
};
testca::TestAuthority* PlainRouteTest::ca_ = nullptr;

TEST_F(PlainRouteTest, InstallsTheEnvelopesKeyPairWithItsCertificate) {
  const struct {
    const char16_t* provider;
    int32_t bits;
    int32_t flags;
  } cases[] = {
      {MS_ENHANCED_PROV_W, 1024, 0},
      {MS_ENHANCED_PROV_W, 2048, 1},
      {MS_ENH_RSA_AES_PROV_W, 1024, 1},
      {TL_SM2_PROV_W, 1024, 0},  // a vendor provider at 1024 bits takes this route too
  };
  // Each case issues two certificates: a signing one imported first, and an encryption one
  // installed with its envelope.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Narrow(c.provider) << ", " << c.bits << " bits, flags " << c.flags);
    FreshScopes();
    Enrolment enrolment(c.provider, c.bits, u"RSA");
    std::u16string container;
    // Type 2 asks for a double certificate, and container receives the request's container name.
    const testca::DoubleIssue issued = ca_->IssueDouble(enrolment.Request(2, &container), Plain(c.bits));
    ASSERT_EQ(enrolment.ImportSign(2, Wide(issued.signing_certificate), container), S_OK);
    // The container name is passed with a leading space, yet the container reported below must
    // still equal the bare name.
    ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, u" " + container, c.flags),
              S_OK);
    EXPECT_EQ(enrolment.agent.last_error_, S_OK);

    const Bytes certificate = Base64Der(issued.encryption_certificate);
    EXPECT_EQ(ContainerPublicKey(container, c.provider, AT_KEYEXCHANGE), CertifiedPublicKey(certificate));
    EXPECT_TRUE(DecryptsForCertificate(container, c.provider, certificate));
    // Flags 1 must leave the installed exchange key exportable, and flags 0 must not.
    EXPECT_EQ(ExchangeKeyExportable(container, c.provider), c.flags == 1);
    const auto entries = MyStore();
    // Providers whose name contains "Microsoft" put both certificates in the MY store. The vendor
    // provider keeps them on the keys instead and leaves the store empty.
    if (std::u16string_view(c.provider).find(u"Microsoft") != std::u16string_view::npos) {
      ASSERT_EQ(entries.size(), 2u);
      // The store's order is not relied on, so the encryption entry is picked out by its DER.
      const StoreEntry& encryption = entries[0].der == certificate ? entries[0] : entries[1];
      EXPECT_EQ(encryption.der, certificate);
      EXPECT_EQ(encryption.container, container);
      EXPECT_EQ(encryption.provider, c.provider);
      EXPECT_EQ(encryption.provider_type, ProviderType(c.provider));
      EXPECT_EQ(encryption.key_spec, AT_KEYEXCHANGE);
    } else {
      EXPECT_TRUE(entries.empty());
      EXPECT_EQ(KeyCertificate(container, c.provider, AT_KEYEXCHANGE), certificate);
      EXPECT_EQ(KeyCertificate(container, c.provider, AT_SIGNATURE), Base64Der(issued.signing_certificate));
    }
    // After a successful install, no GUID-named container other than the request's may remain.
    EXPECT_TRUE(Scratch(container).empty());
    std::u16string reported;
    ASSERT_EQ(enrolment.agent.VEXA_GetContainer(&reported), S_OK);
    EXPECT_EQ(reported, container);
  }
}

TEST_F(PlainRouteTest, KeysWithAnotherExponentOrShortNumbersInstallAndMatch) {
  // The key's own public exponent goes into the blob, and numbers with a
  // zero top byte are as good as any.
  for (unsigned long exponent : {3ul, 65537ul}) {
    SCOPED_TRACE(exponent);
    FreshScopes();
    Enrolment enrolment(MS_ENHANCED_PROV_W, 1024, u"RSA");
    std::u16string container;
    testca::EnvelopeOptions options = Plain(1024);
    options.rsa_exponent = exponent;
    // With full_length_components off, numbers may be shorter than their fields, which is the case
    // the blob must zero-fill.
    options.full_length_components = false;
    const testca::DoubleIssue issued = ca_->IssueDouble(enrolment.Request(2, &container), options);
    // No signing certificate is imported first, so the encryption import must succeed on its own.
    ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container), S_OK);
    const Bytes certificate = Base64Der(issued.encryption_certificate);
    EXPECT_EQ(ContainerPublicKey(container, MS_ENHANCED_PROV_W, AT_KEYEXCHANGE), CertifiedPublicKey(certificate));
    EXPECT_TRUE(DecryptsForCertificate(container, MS_ENHANCED_PROV_W, certificate));
  }
}

TEST_F(PlainRouteTest, AThirtyTwoByteSessionKeyIsUsedAsItsFirstTwentyFour) {
  Enrolment enrolment(MS_ENHANCED_PROV_W, 1024, u"RSA");
  std::u16string container;
  testca::EnvelopeOptions options = Plain(1024);
  options.session_key_bytes = 32;
  const testca::DoubleIssue issued = ca_->IssueDouble(enrolment.Request(2, &container), options);
  ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container), S_OK);
  // Success is judged by the installed key decrypting for the certificate, not by the import's
  // return code alone.
  EXPECT_TRUE(DecryptsForCertificate(container, MS_ENHANCED_PROV_W, Base64Der(issued.encryption_certificate)));
}

TEST_F(PlainRouteTest, FailuresLeaveTheRequestContainerAsItWasAndNoScratchContainer) {
  Enrolment enrolment(MS_ENHANCED_PROV_W, 1024, u"RSA");
  std::u16string container;
  const std::string request = enrolment.Request(2, &container);
  const testca::Request read = testca::ReadRequest(request);
  const testca::DoubleIssue issued = ca_->IssueDouble(request, Plain(1024));
  // Two issuances from the same request give two key pairs, so other's certificate is not for
  // issued's key.
  const testca::DoubleIssue other = ca_->IssueDouble(request, Plain(1024));
  // wide's key is 2048 bits, while the agent enrolled at 1024.
  const testca::DoubleIssue wide = ca_->IssueDouble(request, Plain(2048));
  ASSERT_EQ(enrolment.ImportSign(2, Wide(issued.signing_certificate), container), S_OK);
  // This is the temporary key's public half, taken after the signing import. Every failure below
  // must leave it in place.
  const Bytes temporary_key = ContainerPublicKey(container, MS_ENHANCED_PROV_W, AT_KEYEXCHANGE);

  // A private key that does not decrypt under its session key.
  const testca::Bytes session_key = testca::TripleDesKey();
  // Built like a real envelope: the session key is encrypted to the request's temporary key. The
  // second part, though, is 640 random bytes that decrypt to no valid private key.
  const std::string garbled = testca::Header(1, 1, 306) +
                              testca::Part(testca::PartObject(testca::EncryptTo(read.temporary_key.get(), session_key)), 9) +
                              testca::Part(testca::PartObject(testca::RandomBytes(640)), 9);
  // A session key addressed to another key.
  const testca::PKey stranger = testca::GenerateRsaKey(1024);
  // The second part is properly encrypted under the session key, but the session key is encrypted
  // to a stranger, so the temporary key cannot recover it.
  const std::string misaddressed =
      testca::Header(1, 1, 306) + testca::Part(testca::PartObject(testca::EncryptTo(stranger.get(), session_key)), 9) +
      testca::Part(testca::PartObject(testca::TripleDesEcbEncrypt(session_key, testca::RandomBytes(600))), 9);
  // A key pair whose coefficient (the RSAPrivateKey's last number) is off
  // by one bit, with the certificate for its public key.
  const testca::PKey damaged_key = testca::GenerateRsaKey(1024);
  testca::Bytes damaged_pkcs1 = testca::Pkcs1PrivateKey(damaged_key.get());
  // Flipping the low bit of the last byte changes only the coefficient, so the DER still parses
  // while the numbers no longer fit together.
  damaged_pkcs1.back() ^= 1;
  const std::string damaged =
      testca::Header(1, 1, 306) +
      testca::Part(testca::PartObject(testca::EncryptTo(read.temporary_key.get(), session_key)), 9) +
      testca::Part(testca::PartObject(testca::TripleDesEcbEncrypt(session_key, damaged_pkcs1)), 9);
  // The certificate holds damaged_key's real public key, so the refusal must come from the private
  // numbers and not from a certificate mismatch.
  const std::string damaged_certificate =
      ca_->IssueFor(damaged_key.get(), read.subject_der, testca::Usage::kEncryption);
  // In the device type case, the envelope's first 16 characters become fifteen zeros and a 7, and
  // the rest is unchanged.
  const struct {
    const char* what;
    std::string envelope, certificate;
    HRESULT expected;
  } cases[] = {
      {"key pair whose numbers do not belong together", damaged, damaged_certificate, NTE_BAD_DATA},
      // The key pair of one issuance, the certificate of another.
      {"mismatched envelope", issued.envelope, other.encryption_certificate, NTE_BAD_PUBLIC_KEY},
      // OpenSSL reads this certificate's key with its last bit cleared.
      {"certificate whose key claims a padding bit", issued.envelope,
       testca::Base64Encode(testca::WithPaddedKeyBits(Base64Der(issued.encryption_certificate))), NTE_BAD_PUBLIC_KEY},
      {"key of another length than the agent's", wide.envelope, wide.encryption_certificate,
       TL_E_IMPORT_ENCRYPT_CERT},
      {"private key that does not decrypt", garbled, issued.encryption_certificate, NTE_BAD_DATA},
      {"session key for another key", misaddressed, issued.encryption_certificate, NTE_BAD_DATA},
      {"device type 7", std::string(15, '0').append("7").append(issued.envelope.substr(16)),
       issued.encryption_certificate, TL_E_INVALID_DEVICE_TYPE},
  };
  // Each refusal must set last_error_ to the returned code. It must also keep the temporary key,
  // keep the store at its single signing certificate, and leave no scratch container.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(enrolment.ImportEncrypt(c.envelope, c.certificate, container, 1), c.expected);
    EXPECT_EQ(enrolment.agent.last_error_, c.expected);
    EXPECT_EQ(ContainerPublicKey(container, MS_ENHANCED_PROV_W, AT_KEYEXCHANGE), temporary_key);
    EXPECT_EQ(MyStore().size(), 1u) << "only the signing certificate";
    EXPECT_TRUE(Scratch(container).empty());
  }
  // The envelope and certificate that belong together still install.
  ASSERT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container), S_OK);
  // The encryption certificate joins the signing one, which shows the failures left the container
  // usable.
  EXPECT_EQ(MyStore().size(), 2u);
}

TEST_F(PlainRouteTest, TheKeyAndItsCertificateAreOneTransaction) {
  // The vendor provider at 1024 bits: the certificate is attached with
  // KP_CERTIFICATE after the key is imported. When that fails, the
  // temporary key is back as it was.
  auto provider = Record(TL_SM2_PROV_W);
  Enrolment enrolment(TL_SM2_PROV_W, 1024, u"RSA");
  std::u16string container;
  const testca::DoubleIssue issued = ca_->IssueDouble(enrolment.Request(2, &container), Plain(1024));
  const Bytes temporary_key = ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE);
  // Calls made while issuing are cleared, so the checks below count only this import.
  provider->ClearCalls();
  // SetKeyParam is set to fail with ERROR_WRITE_FAULT, which the import must hand back as
  // HRESULT_FROM_WIN32.
  provider->FailCall(Call::kSetKeyParam, 1, ERROR_WRITE_FAULT);
  EXPECT_EQ(enrolment.ImportEncrypt(issued.envelope, issued.encryption_certificate, container),
            HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
  // The failure came after the key import, so the rollback must undo a key that was already
  // imported.
  ASSERT_EQ(provider->CallsOf(Call::kImportKey).size(), 1u) << "the key was imported";
  EXPECT_EQ(ContainerPublicKey(container, TL_SM2_PROV_W, AT_KEYEXCHANGE), temporary_key);
  EXPECT_TRUE(KeyCertificate(container, TL_SM2_PROV_W, AT_KEYEXCHANGE).empty());
  // With an empty name, Scratch lists every GUID-named container of the Enhanced provider, and
  // none may be left.
  EXPECT_TRUE(Scratch(u"").empty());
}

}  // namespace
}  // namespace tessaline::test
