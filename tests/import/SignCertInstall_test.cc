// Signing certificates the test authority issued for the agent's requests,
// bound to their keys: in the MY store on Microsoft providers, in the
// container on the vendor provider; refused when they are not the key's.
#include <gtest/gtest.h>

#include "Tessaline/ErrorCodes.h"
#include "tests/import/InstallFixture.h"

namespace tessaline::test {
namespace {

using crypt::Call;

class SignCertInstallTest : public RequestTest {
 protected:
  // Two authorities, one per algorithm, are shared by every test in the suite.
  static void SetUpTestSuite() {
    rsa_ca_ = new testca::TestAuthority(testca::TestAuthority::Create(testca::Algorithm::kRsa));
    sm2_ca_ = new testca::TestAuthority(testca::TestAuthority::Create(testca::Algorithm::kSm2));
  }
  static void TearDownTestSuite() {
    delete rsa_ca_;
    delete sm2_ca_;
  }
  static testca::TestAuthority* rsa_ca_;
  static testca::TestAuthority* sm2_ca_;
};
testca::TestAuthority* SignCertInstallTest::rsa_ca_ = nullptr;
testca::TestAuthority* SignCertInstallTest::sm2_ca_ = nullptr;

TEST_F(SignCertInstallTest, MicrosoftProvidersAddOneCopyToTheStoreNamingTheKey) {
  const struct {
    const char16_t* provider;
    int32_t type;
    DWORD key_spec;
  } cases[] = {{MS_ENHANCED_PROV_W, 1, AT_KEYEXCHANGE}, {MS_ENH_RSA_AES_PROV_W, 2, AT_SIGNATURE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.provider));
    FreshScopes();
    Enrolment enrolment(c.provider, 1024, u"RSA");
    std::u16string container;
    const std::string certificate = rsa_ca_->Issue(enrolment.Request(c.type, &container));
    // Commas anywhere and spaces around are the authority's and the page's.
    const std::u16string text = u"  " + Commas(certificate, 5) + u"  ";
    // The first import passes the container padded with spaces. The second passes it bare and must
    // replace the store entry rather than add one.
    ASSERT_EQ(enrolment.ImportSign(c.type, text, u" " + container + u" "), S_OK);
    ASSERT_EQ(enrolment.ImportSign(c.type, text, container), S_OK);
    const auto entries = MyStore();
    ASSERT_EQ(entries.size(), 1u) << "a second import replaces the first";
    EXPECT_EQ(entries[0].der, Base64Der(certificate));
    // The entry must carry its key's provider information, which is checked field by field below.
    ASSERT_TRUE(entries[0].has_key_provider);
    EXPECT_EQ(entries[0].container, container);
    EXPECT_EQ(entries[0].provider, c.provider);
    EXPECT_EQ(entries[0].provider_type, ProviderType(c.provider));
    EXPECT_EQ(entries[0].key_spec, c.key_spec);
    // The certificate's key must be the container's key under that key specification.
    EXPECT_EQ(CertifiedPublicKey(entries[0].der), ContainerPublicKey(container, c.provider, c.key_spec));
  }
}

TEST_F(SignCertInstallTest, TheVendorProviderKeepsTheCertificateWithTheKey) {
  for (const char16_t* algorithm : {u"RSA", u"SM2"}) {
    SCOPED_TRACE(Narrow(algorithm));
    FreshScopes();
    // The first character chooses RSA at 1024 bits with the RSA authority, or SM2 at 256 bits with
    // the SM2 authority.
    Enrolment enrolment(TL_SM2_PROV_W, algorithm[0] == u'R' ? 1024 : 256, algorithm);
    std::u16string container;
    testca::TestAuthority* ca = algorithm[0] == u'R' ? rsa_ca_ : sm2_ca_;
    const std::string certificate = ca->Issue(enrolment.Request(2, &container));
    ASSERT_EQ(enrolment.ImportSign(2, Commas(certificate, 64), container), S_OK);
    EXPECT_EQ(KeyCertificate(container, TL_SM2_PROV_W, AT_SIGNATURE), Base64Der(certificate));
    // The vendor provider keeps the certificate on the key, so the MY store stays empty.
    EXPECT_TRUE(MyStore().empty());
  }
}

TEST_F(SignCertInstallTest, ACertificateThatIsNotTheKeysIsRefusedBeforeAnythingIsWritten) {
  for (const char16_t* provider : {MS_ENHANCED_PROV_W, TL_SM2_PROV_W}) {
    SCOPED_TRACE(Narrow(provider));
    FreshScopes();
    auto recording = Record(provider);
    Enrolment enrolment(provider, 1024, u"RSA");
    std::u16string single, other, dual;
    // Three requests are made: a single-key one, a second single-key one whose certificate is for
    // a different key, and a double one.
    const std::string request = enrolment.Request(1, &single);
    const std::string other_certificate = rsa_ca_->Issue(enrolment.Request(1, &other));
    const std::string dual_certificate = rsa_ca_->Issue(enrolment.Request(2, &dual));
    // This request's certificate with a key OpenSSL reads as another one.
    const std::string padded_certificate =
        testca::Base64Encode(testca::WithPaddedKeyBits(Base64Der(rsa_ca_->Issue(request))));
    // Calls from the requests are cleared, so the SetKeyParam check sees only the imports.
    recording->ClearCalls();
    // Another request's certificate, and type 1 for a double certificate,
    // whose key specification 1 is still the temporary key.
    EXPECT_EQ(enrolment.ImportSign(1, Wide(other_certificate), single), NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(enrolment.agent.last_error_, NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(enrolment.ImportSign(1, Wide(padded_certificate), single), NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(enrolment.ImportSign(1, Wide(dual_certificate), dual), NTE_BAD_PUBLIC_KEY);
    EXPECT_TRUE(MyStore().empty());
    // The refusal comes before any key parameter is set, so nothing reaches the provider or the
    // store.
    EXPECT_TRUE(recording->CallsOf(Call::kSetKeyParam).empty());
    EXPECT_TRUE(KeyCertificate(single, provider, AT_KEYEXCHANGE).empty());
    // The right type binds it.
    EXPECT_EQ(enrolment.ImportSign(2, Wide(dual_certificate), dual), S_OK);
  }
}

TEST_F(SignCertInstallTest, AFailingSecondImportEndsTheDualSequenceAndDeletesBothContainers) {
  Enrolment enrolment(TL_SM2_PROV_W, 1024, u"RSA");
  std::u16string rsa_container, sm2_container, other_container;
  const std::string rsa_certificate = rsa_ca_->Issue(enrolment.Request(1, &rsa_container));
  // Use switches the enrolment to SM2 at 256 bits for the next requests.
  enrolment.Use(TL_SM2_PROV_W, 256, u"SM2");
  (void)enrolment.Request(2, &sm2_container);
  // other_container's request yields an SM2 certificate that is not for sm2_container's key.
  const std::string other_certificate = sm2_ca_->Issue(enrolment.Request(2, &other_container));

  enrolment.Use(TL_SM2_PROV_W, 1024, u"RSA");
  // Type 3 starts the dual sequence, and the first import records its container as pending.
  ASSERT_EQ(enrolment.ImportSign(3, Wide(rsa_certificate), rsa_container), S_OK);
  EXPECT_EQ(enrolment.agent.first_pending_container_, rsa_container);
  // The SM2 signing certificate of another request.
  enrolment.Use(TL_SM2_PROV_W, 256, u"SM2");
  // The second import is refused, which ends the sequence and clears both pending names.
  EXPECT_EQ(enrolment.ImportSign(3, Wide(other_certificate), sm2_container), NTE_BAD_PUBLIC_KEY);
  EXPECT_EQ(enrolment.agent.first_pending_container_, u"");
  EXPECT_EQ(enrolment.agent.second_pending_container_, u"");
  std::vector<std::string> names;
  // List returns 0 on success. Only the unrelated request's container survives, so both containers
  // of the sequence were deleted.
  ASSERT_EQ(crypt::ContainerStore::List(Narrow(TL_SM2_PROV_W), &names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{Narrow(other_container)});
}

TEST_F(SignCertInstallTest, TheDualSequenceBindsBothCertificatesAndLeavesItsContainersPending) {
  Enrolment enrolment(TL_SM2_PROV_W, 1024, u"RSA");
  std::u16string rsa_container, sm2_container;
  const std::string rsa_certificate = rsa_ca_->Issue(enrolment.Request(1, &rsa_container));
  enrolment.Use(TL_SM2_PROV_W, 256, u"SM2");
  const std::string sm2_certificate = sm2_ca_->Issue(enrolment.Request(2, &sm2_container));
  enrolment.Use(TL_SM2_PROV_W, 1024, u"RSA");
  ASSERT_EQ(enrolment.ImportSign(3, Wide(rsa_certificate), rsa_container), S_OK);
  enrolment.Use(TL_SM2_PROV_W, 256, u"SM2");
  ASSERT_EQ(enrolment.ImportSign(3, Wide(sm2_certificate), sm2_container), S_OK);
  // After both type 3 imports, each certificate sits on its own key: the RSA one on the exchange
  // key and the SM2 one on the signature key.
  EXPECT_EQ(KeyCertificate(rsa_container, TL_SM2_PROV_W, AT_KEYEXCHANGE), Base64Der(rsa_certificate));
  EXPECT_EQ(KeyCertificate(sm2_container, TL_SM2_PROV_W, AT_SIGNATURE), Base64Der(sm2_certificate));
  // Success keeps both container names pending.
  EXPECT_EQ(enrolment.agent.first_pending_container_, rsa_container);
  EXPECT_EQ(enrolment.agent.second_pending_container_, sm2_container);
}

}  // namespace
}  // namespace tessaline::test
