// The filter's pattern lists and predicates, and filtering a list.
#include <gtest/gtest.h>

#include "Tessaline/CertificateFilter.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "platform/crypt/Crypt.h"
#include "tests/certlist/TestCertificates.h"

namespace tessaline::test {
namespace {

// Owns a certificate context built from DER, freed when the Context leaves scope. A non-null
// provider adds a key-provider property naming container "c", that provider and AT_SIGNATURE.
struct Context {
  PCCERT_CONTEXT cert = nullptr;
  explicit Context(const std::vector<uint8_t>& der, const char16_t* provider = nullptr)
      : cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()))) {
    if (provider == nullptr) return;
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(u"c"), const_cast<LPWSTR>(provider), PROV_RSA_FULL, 0, 0, nullptr,
                             AT_SIGNATURE};
    EXPECT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  }
  ~Context() { (void)CertFreeCertificateContext(cert); }
};

// The patterns ParseFilters cuts from text.
std::vector<std::u16string> Patterns(const char16_t* text) {
  std::vector<std::u16string> patterns;
  ParseFilters(text, &patterns);
  return patterns;
}

// The provider names SplitStrings cuts from text.
std::vector<std::u16string> Providers(const char16_t* text) {
  std::vector<std::u16string> names;
  SplitStrings(text, &names);
  return names;
}

TEST(ParseFilters, CutsAtEveryHashAndKeepsEmptyPieces) {
  // Cut to its first 255 characters by the parser.
  const std::u16string long_piece(300, u'x');
  const struct {
    const char16_t* text;
    std::vector<std::u16string> patterns;
  } cases[] = {
      {nullptr, {}},
      {u"", {u""}},
      {u"a##b", {u"a", u"", u"b"}},
      {u"Bank#", {u"Bank", u""}},
      {u"#", {u"", u""}},
      {long_piece.c_str(), {std::u16string(255, u'x')}},
  };
  // Null gives no pattern and the empty text one empty pattern; every '#' cuts, so "a##b" keeps an
  // empty middle piece and a trailing '#' leaves an empty last piece.
  for (const auto& c : cases) EXPECT_EQ(Patterns(c.text), c.patterns);
}

TEST(CertificatePredicates, NamesMatchAnyPatternWithoutRegardToCase) {
  TestSigner rsa(Signer::kRsa);
  // The subject holds C, O and a CN with a non-ASCII letter; the provider property names "My
  // Vendor CSP 2". bare has neither.
  Context cert(rsa.Issue({.subject = {{"C", "CN"}, {"O", "Bank"}, {"CN", "Zhang \xC3\x84rger"}}}),
               u"My Vendor CSP 2");
  Context bare(rsa.Issue({}));
  const struct {
    const char16_t* subject;
    const char16_t* issuer;
    const char16_t* providers;
    HRESULT expected;
  } cases[] = {
      {u"o=bank", nullptr, nullptr, S_OK},
      {u"\u00e4rger", nullptr, nullptr, S_OK},  // Latin-1 letters fold too
      {u"Other#cn=zhang", nullptr, nullptr, S_OK},
      {u"Other", nullptr, nullptr, E_FAIL},
      {u"Other#", nullptr, nullptr, S_OK},  // the empty pattern passes everything
      {nullptr, u"tessaline test ca", nullptr, S_OK},
      {nullptr, u"Bank", nullptr, E_FAIL},
      {nullptr, nullptr, u"vendor csp", S_OK},
      {nullptr, nullptr, u"Other||VENDOR CSP 2", S_OK},
      {nullptr, nullptr, u"Other", E_FAIL},
      {nullptr, nullptr, u"Other||||vendor", E_FAIL},  // the split ends at the empty name
      {nullptr, nullptr, u"||Other", S_OK},            // no name at all: no condition
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.subject ? "subject" : c.issuer ? "issuer" : "providers"));
    // Every case runs the subject check; when subject is null that result is replaced by the
    // issuer check, and when both are null by the provider check, so each case is judged by the
    // one field it sets.
    HRESULT hr = CheckCertSubjectName(cert.cert, Patterns(c.subject));
    if (c.subject == nullptr) hr = CheckCertIssuer(cert.cert, Patterns(c.issuer));
    if (c.subject == nullptr && c.issuer == nullptr) hr = CheckCSPName(cert.cert, Providers(c.providers));
    EXPECT_EQ(hr, c.expected);
  }
  // Without a provider property a non-empty name list gives CRYPT_E_NOT_FOUND, while the empty
  // list imposes nothing.
  EXPECT_EQ(CheckCSPName(bare.cert, Providers(u"vendor")), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(CheckCSPName(bare.cert, Providers(u"")), S_OK);
}

TEST(CertificatePredicates, KeyUsageIdentifierSerialTimeAndAlgorithm) {
  TestSigner rsa(Signer::kRsa);
  TestSigner sm2(Signer::kSm2);
  Context signing(rsa.Issue({.serial = {0x01, 0x0A, 0xFF},
                             .not_before = "20200101000000Z",
                             .not_after = "20300101000000Z",
                             .key_usage = "digitalSignature",
                             .subject_key_id = true}));
  Context bare(sm2.Issue({.serial = {0x00, 0x85}}));

  // A zero mask asks for nothing. With digitalSignature on the certificate, the mask 0x80 | 0x20
  // passes while 0x20 alone fails.
  EXPECT_EQ(CheckCertKeyUsage(signing.cert, 0), S_OK);
  EXPECT_EQ(CheckCertKeyUsage(signing.cert, 0x80 | 0x20), S_OK);
  // Exact codes are compared: a usage missing from the certificate and a certificate issued
  // without key_usage fail differently.
  EXPECT_EQ(ResultBits(CheckCertKeyUsage(signing.cert, 0x20)), 0xA0072021u);
  EXPECT_EQ(ResultBits(CheckCertKeyUsage(bare.cert, 0x80)), 0xA0071020u);

  // Filter serials are given in little-endian order, the reverse of the DER 01 0A FF; trailing
  // zero bytes, being high-order, still match, while a shorter filter fails.
  const BYTE serial[] = {0xFF, 0x0A, 0x01};
  const BYTE padded[] = {0xFF, 0x0A, 0x01, 0x00, 0x00};
  const BYTE other[] = {0xFF, 0x0A, 0x02};
  const BYTE short_serial[] = {0xFF, 0x0A};
  EXPECT_EQ(CheckCertSerialNumber(signing.cert, {}), S_OK);
  EXPECT_EQ(CheckCertSerialNumber(signing.cert, serial), S_OK);
  EXPECT_EQ(CheckCertSerialNumber(signing.cert, padded), S_OK);
  EXPECT_EQ(CheckCertSerialNumber(signing.cert, other), E_FAIL);
  EXPECT_EQ(CheckCertSerialNumber(signing.cert, short_serial), E_FAIL) << "never read past the filter's bytes";
  const BYTE serial_85[] = {0x85, 0x00};
  // bare's DER serial 00 85 reversed is 85 00.
  EXPECT_EQ(CheckCertSerialNumber(bare.cert, serial_85), S_OK);

  const BYTE wrong_id[] = {1, 2, 3};
  EXPECT_EQ(CheckCertSubjectKeyID(signing.cert, wrong_id), E_FAIL);
  // bare was issued without subject_key_id and fails with a code other than a plain mismatch.
  EXPECT_EQ(ResultBits(CheckCertSubjectKeyID(bare.cert, wrong_id)), 0xA0071021u);

  FILETIME inside, before, after;
  ASSERT_TRUE(FileTimeFromFields(2025, 6, 1, 0, 0, 0, &inside));
  // Each of these lies one second outside a bound of 2020 to 2030; a null time imposes nothing.
  ASSERT_TRUE(FileTimeFromFields(2019, 12, 31, 23, 59, 59, &before));
  ASSERT_TRUE(FileTimeFromFields(2030, 1, 1, 0, 0, 1, &after));
  EXPECT_EQ(CheckCertTimeValidity(signing.cert, nullptr), S_OK);
  EXPECT_EQ(CheckCertTimeValidity(signing.cert, &inside), S_OK);
  EXPECT_EQ(CheckCertTimeValidity(signing.cert, &before), E_FAIL);
  EXPECT_EQ(CheckCertTimeValidity(signing.cert, &after), E_FAIL);

  // The filter is a prefix of the signature algorithm's OID: a shorter prefix and the full OID
  // both match, and a null prefix imposes nothing.
  EXPECT_EQ(CheckCertSignatureAlg(signing.cert, "1.2.840.113549"), S_OK);
  EXPECT_EQ(CheckCertSignatureAlg(signing.cert, "1.2.840.113549.1.1.11"), S_OK);
  EXPECT_EQ(CheckCertSignatureAlg(signing.cert, "1.2.156.10197"), E_FAIL);
  EXPECT_EQ(CheckCertSignatureAlg(bare.cert, "1.2.156.10197.1.501"), S_OK);
  EXPECT_EQ(CheckCertSignatureAlg(bare.cert, nullptr), S_OK);
}

TEST(FilterCertificates, KeepsInputOrderAndAppliesEveryCondition) {
  TestSigner rsa(Signer::kRsa);
  TestSigner sm2(Signer::kSm2);
  Context a(rsa.Issue({.subject = {{"CN", "A"}}}), u"Vendor CSP");
  Context b(rsa.Issue({.subject = {{"CN", "B"}}}), u"Other CSP");
  Context c(sm2.Issue({.subject = {{"CN", "C"}}}), u"Vendor CSP");
  Context d(rsa.Issue({.subject = {{"CN", "D"}}}));
  CertContextList input;
  // Input order D, C, B, A is not alphabetical, so the checks below show that output keeps input
  // order.
  for (const Context* cert : {&d, &c, &b, &a}) ASSERT_EQ(input.AppendDuplicate(cert->cert), S_OK);

  auto names = [](const CertContextList& list) {
    std::vector<std::u16string> out;
    for (PCCERT_CONTEXT cert : list) {
      std::u16string name(64, u'\0');
      // CertGetNameStringW counts the terminator, which the resize drops.
      name.resize(CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), 64) - 1);
      out.push_back(name);
    }
    return out;
  };
  CertContextList all;
  ASSERT_EQ(FilterCertificates(nullptr, &all, input), S_OK);
  EXPECT_EQ(names(all), (std::vector<std::u16string>{u"D", u"C", u"B", u"A"}));

  CERT_FILTER filter;
  filter.pszSignatureAlgPrefix = "1.2.840.113549";
  CertContextList rsa_signed;
  ASSERT_EQ(FilterCertificates(&filter, &rsa_signed, input), S_OK);
  // The RSA prefix drops C, the only SM2-signed certificate.
  EXPECT_EQ(names(rsa_signed), (std::vector<std::u16string>{u"D", u"B", u"A"}));

  filter.pwszCSPNames = u"vendor";
  CertContextList vendor;
  // Conditions combine: D has no provider property and B names another provider, leaving only A.
  ASSERT_EQ(FilterCertificates(&filter, &vendor, input), S_OK);
  EXPECT_EQ(names(vendor), (std::vector<std::u16string>{u"A"}));

  // The private key must open: none of these has a key behind its property.
  CERT_FILTER with_key;
  with_key.bNeedPrivateKey = 1;
  CertContextList keyed;
  ASSERT_EQ(FilterCertificates(&with_key, &keyed, input), S_OK);
  EXPECT_TRUE(keyed.empty());
  with_key.bNeedPrivateKey = 2;  // only exactly 1 is a condition
  ASSERT_EQ(FilterCertificates(&with_key, &keyed, input), S_OK);
  EXPECT_EQ(keyed.size(), 4u);
}

}  // namespace
}  // namespace tessaline::test
