// Whole enrolments through the built host, as a page makes them: the host
// generates the request, the test authority issues, the host installs; then
// the installed keys are proven with openssl and the stores inspected.
#include "tests/enrolment/EnrolmentSupport.h"

namespace tessaline::test {
namespace {

using testca::Algorithm;
using testca::EnvelopeKind;

// One parameter row; kind, session_key_type and flags are read only on the double-certificate
// path.
struct Enrolment {
  const char* label;
  const char* provider;
  int bits;
  const char* algorithm;
  bool double_certificate;
  EnvelopeKind kind = EnvelopeKind::kRsaPlain;
  int session_key_type = -1;
  int flags = 0;  // of the encryption key import
};

// Lets gtest print a row by its label instead of its raw bytes.
void PrintTo(const Enrolment& e, std::ostream* os) { *os << e.label; }

// A substring match on the provider name. It decides whether certificates are expected in the MY
// store or attached to the key.
bool IsMicrosoft(const std::string& provider) { return provider.find("Microsoft") != std::string::npos; }

class EnrolmentTest : public ::testing::TestWithParam<Enrolment> {};

TEST_P(EnrolmentTest, InstalledKeysWorkWithTheirCertificates) {
  const Enrolment& e = GetParam();
  const bool sm2 = std::string(e.algorithm) == "SM2";
  const bool microsoft = IsMicrosoft(e.provider);
  TempDir dir;
  testca::TestAuthority ca = testca::TestAuthority::Create(sm2 ? Algorithm::kSm2 : Algorithm::kRsa);
  // Request type 2 for a double-certificate row and 1 for a single one.
  const Generated generated = Generate(e.provider, e.bits, e.algorithm, e.double_certificate ? 2 : 1);
  ASSERT_FALSE(generated.request.empty());
  // Counted before any install, so the non-Microsoft branches can check that MY did not grow.
  const size_t stored_before = MyStore().size();

  if (!e.double_certificate) {
    const std::string certificate = ca.Issue(generated.request);
    ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "single", certificate));
    ExpectSucceeded(Install(e.provider, e.bits, e.algorithm, {ImportSignCert(1, certificate, generated.container)}));
    // The one key pair signs and, for RSA, decrypts.
    ExpectSignatureVerifies(e.provider, generated.container, AT_KEYEXCHANGE, sm2, dir, "single");
    if (!sm2) ExpectDecryptsThroughProvider(e.provider, generated.container, dir, "single");
    if (microsoft) {
      ExpectInMyStore(e.provider, generated.container, AT_KEYEXCHANGE, dir, "single");
    } else {
      // A non-Microsoft provider keeps the certificate on the key (KP_CERTIFICATE) instead of
      // adding it to MY.
      EXPECT_EQ(MyStore().size(), stored_before);
      EXPECT_EQ(KeyCertificate(e.provider, generated.container, AT_KEYEXCHANGE), ReadFileBytes(dir.File("single.der")));
    }
    return;
  }

  testca::EnvelopeOptions options;
  options.kind = e.kind;
  options.session_key_type = e.session_key_type;
  options.rsa_bits = static_cast<unsigned>(e.bits);
  const testca::DoubleIssue issue = ca.IssueDouble(generated.request, options);
  ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "signing", issue.signing_certificate));
  ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "encryption", issue.encryption_certificate));
  // Authorities break their Base64 with commas; the page passes it on as it came.
  const std::string signing_text = testca::WithCommas(issue.signing_certificate, 64);
  // Install prepends SetCspInfo and SetKeyAlgorithm and strips their answers, so ExpectSucceeded
  // sees only the two imports.
  ExpectSucceeded(Install(e.provider, e.bits, e.algorithm,
                          {ImportSignCert(2, signing_text, generated.container),
                           ImportEncryptCert(issue.envelope, issue.encryption_certificate, generated.container,
                                             e.flags)}));

  ExpectSignatureVerifies(e.provider, generated.container, AT_SIGNATURE, sm2, dir, "signing");
  // The encryption key comes from the envelope rather than the request, so it is proven by
  // matching the certificate's public key; RSA rows also decrypt with it below.
  ExpectPublicKeyIs(e.provider, generated.container, AT_KEYEXCHANGE, dir, "encryption");
  if (!sm2) {
    ExpectDecryptsThroughProvider(e.provider, generated.container, dir, "encryption");
    Container c(e.provider, generated.container);
    KeyHandle key;
    ASSERT_TRUE(CryptGetUserKey(c.prov.h, AT_KEYEXCHANGE, &key.h));
    // Exportability follows the import flags. EnhancedRsaDouble passes CRYPT_EXPORTABLE, so
    // PRIVATEKEYBLOB export yields bytes; AesRsaDouble passes 0, so it yields none.
    EXPECT_EQ(!Export(key.h, PRIVATEKEYBLOB).empty(), (e.flags & CRYPT_EXPORTABLE) != 0);
  }
  if (microsoft) {
    ExpectInMyStore(e.provider, generated.container, AT_SIGNATURE, dir, "signing");
    ExpectInMyStore(e.provider, generated.container, AT_KEYEXCHANGE, dir, "encryption");
  } else {
    EXPECT_EQ(MyStore().size(), stored_before);
    EXPECT_EQ(KeyCertificate(e.provider, generated.container, AT_SIGNATURE), ReadFileBytes(dir.File("signing.der")));
    EXPECT_EQ(KeyCertificate(e.provider, generated.container, AT_KEYEXCHANGE),
              ReadFileBytes(dir.File("encryption.der")));
  }
}

// The name generator uses each row's label, so labels must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(
    Providers, EnrolmentTest,
    ::testing::Values(
        Enrolment{"EnhancedRsaSingle", kEnhanced, 1024, "RSA", false},
        Enrolment{"EnhancedRsaDouble", kEnhanced, 2048, "RSA", true, EnvelopeKind::kRsaPlain, -1, CRYPT_EXPORTABLE},
        Enrolment{"AesRsaSingle", kAes, 2048, "RSA", false},
        Enrolment{"AesRsaDouble", kAes, 1024, "RSA", true, EnvelopeKind::kRsaPlain, -1, 0},
        Enrolment{"VendorRsaDouble1024PlainRoute", kVendor, 1024, "RSA", true, EnvelopeKind::kRsaPlain, -1,
                  CRYPT_EXPORTABLE},
        Enrolment{"VendorRsaDouble2048VendorRoute", kVendor, 2048, "RSA", true, EnvelopeKind::kRsaExtended, -1,
                  CRYPT_EXPORTABLE},
        Enrolment{"VendorSm2Single", kVendor, 256, "SM2", false},
        Enrolment{"VendorSm2DoubleC1C3C2", kVendor, 256, "SM2", true, EnvelopeKind::kSm2C1C3C2, 0},
        Enrolment{"VendorSm2DoubleC1C2C3WithSessionKey", kVendor, 256, "SM2", true, EnvelopeKind::kSm2C1C2C3, 306}),
    [](const ::testing::TestParamInfo<Enrolment>& info) { return std::string(info.param.label); });

// The dual-algorithm enrolment: an RSA certificate, then an SM2 signing
// certificate and the SM2 encryption certificate, in one page session.
TEST(DualAlgorithmEnrolment, InstallsAllThreeAndEndsTheSequence) {
  TempDir dir;
  testca::TestAuthority rsa_ca = testca::TestAuthority::Create(Algorithm::kRsa);
  testca::TestAuthority sm2_ca = testca::TestAuthority::Create(Algorithm::kSm2);
  // The RSA request is single (type 1) and the SM2 request is double (type 2), each with its own
  // container in the vendor provider.
  const Generated rsa = Generate(kVendor, 1024, "RSA", 1);
  const Generated sm2 = Generate(kVendor, 256, "SM2", 2);
  ASSERT_FALSE(rsa.request.empty());
  ASSERT_FALSE(sm2.request.empty());
  const std::string rsa_certificate = rsa_ca.Issue(rsa.request);
  testca::EnvelopeOptions options;
  options.kind = EnvelopeKind::kSm2C1C3C2;
  const testca::DoubleIssue issue = sm2_ca.IssueDouble(sm2.request, options);
  ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "rsa", rsa_certificate));
  ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "signing", issue.signing_certificate));
  ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "encryption", issue.encryption_certificate));

  // Nine requests: indices 2, 5 and 6 are the installs, 7 and 8 are the probing calls, and the
  // rest set provider and algorithm.
  const std::vector<Response> responses = RunSession({
      SetCspInfo(1024, kVendor),
      SetKeyAlgorithm("RSA"),
      ImportSignCert(3, rsa_certificate, rsa.container),
      SetCspInfo(256, kVendor),
      SetKeyAlgorithm("SM2"),
      ImportSignCert(3, issue.signing_certificate, sm2.container),
      ImportEncryptCert(issue.envelope, issue.encryption_certificate, sm2.container, 0),
      // With both pending containers cleared, a failing type-3 call opens a
      // new sequence: its failure is deferred and the call succeeds...
      ImportSignCert(3, "AAAA", "{not-a-container}"),
      // ...and the next one reports it, touching nothing of the first sequence.
      ImportSignCert(3, issue.signing_certificate, "{not-a-container-either}"),
  });
  ASSERT_EQ(responses.size(), 9u);
  // The setup calls 0, 1, 3 and 4 are not checked; index 7 must succeed because its failure is
  // deferred.
  for (size_t i : {2, 5, 6, 7}) {
    EXPECT_EQ(responses[i].errorcode, 0) << i << " " << responses[i].function;
    EXPECT_TRUE(responses[i].boolean) << i;
  }
  // The failure deferred from index 7 is reported by this call.
  EXPECT_NE(responses[8].errorcode, 0);

  // Both containers of the first sequence must survive the two failing calls.
  ASSERT_TRUE(ContainerExists(kVendor, rsa.container));
  ASSERT_TRUE(ContainerExists(kVendor, sm2.container));
  // The RSA key is a single-certificate exchange key, so it must both sign and decrypt.
  ExpectSignatureVerifies(kVendor, rsa.container, AT_KEYEXCHANGE, false, dir, "rsa");
  ExpectDecryptsThroughProvider(kVendor, rsa.container, dir, "rsa");
  ExpectSignatureVerifies(kVendor, sm2.container, AT_SIGNATURE, true, dir, "signing");
  ExpectPublicKeyIs(kVendor, sm2.container, AT_KEYEXCHANGE, dir, "encryption");
  // All three certificates are checked on their keys rather than in MY, as for any non-Microsoft
  // provider.
  EXPECT_EQ(KeyCertificate(kVendor, rsa.container, AT_KEYEXCHANGE), ReadFileBytes(dir.File("rsa.der")));
  EXPECT_EQ(KeyCertificate(kVendor, sm2.container, AT_SIGNATURE), ReadFileBytes(dir.File("signing.der")));
  EXPECT_EQ(KeyCertificate(kVendor, sm2.container, AT_KEYEXCHANGE), ReadFileBytes(dir.File("encryption.der")));
}

// Installing the same issued certificate twice through a Microsoft provider
// leaves one copy, still pointing at the key.
TEST(Enrolment, ReinstallingLeavesOneCopy) {
  TempDir dir;
  testca::TestAuthority ca = testca::TestAuthority::Create(Algorithm::kRsa);
  const Generated generated = Generate(kEnhanced, 1024, "RSA", 1);
  const std::string certificate = ca.Issue(generated.request);
  ASSERT_NO_FATAL_FAILURE(WriteCertificate(dir, "single", certificate));
  // The second import pads the same Base64 with spaces, so the single-copy check below also covers
  // padded input.
  ExpectSucceeded(Install(kEnhanced, 1024, "RSA",
                          {ImportSignCert(1, certificate, generated.container),
                           ImportSignCert(1, "  " + certificate + "  ", generated.container)}));
  ExpectInMyStore(kEnhanced, generated.container, AT_KEYEXCHANGE, dir, "single");
}

}  // namespace
}  // namespace tessaline::test
