// Certificate details and the certificate record, checked against what
// OpenSSL (the openssl command line and its API) reads from the same
// certificates, under several time zones.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "Tessaline/CertificateInfo.h"
#include "Tessaline/ErrorCodes.h"
#include "platform/base/OpenSsl.h"
#include "platform/base/Utf.h"
#include "platform/crypt/Crypt.h"
#include "tests/certlist/CertListSupport.h"
#include "tests/certlist/TestCertificates.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// A certificate context of no store, released with the object.
struct Context {
  // Holds null when the DER does not parse, which is why the tests assert on it before use.
  PCCERT_CONTEXT cert = nullptr;
  explicit Context(const std::vector<uint8_t>& der)
      : cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()))) {}
  ~Context() { (void)CertFreeCertificateContext(cert); }
  // Attaches a key-provider property that names PROVIDER and CONTAINER. The record and the
  // provider and container queries read their names from it, and a certificate without it has no
  // record.
  void SetProvider(const char16_t* provider, const char16_t* container = u"c1", DWORD key_spec = AT_SIGNATURE) {
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(container), const_cast<LPWSTR>(provider), PROV_RSA_FULL, 0, 0,
                             nullptr, key_spec};
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  }
};

// Runs GetCertificateInfo and returns its UTF-16 record as UTF-8. The call's result goes to RESULT
// when one is given, so a test can check both the text and the failure code.
std::string Record(PCCERT_CONTEXT cert, HRESULT* result = nullptr) {
  std::u16string record;
  const HRESULT hr = GetCertificateInfo(cert, &record);
  if (result != nullptr) *result = hr;
  return Utf16ToUtf8(record);
}

// POSIX zone strings, whose sign is the reverse of the offset. They are UTC, then UTC+8, then
// UTC+5:45 for a shift that is not a whole hour, then UTC-10 so that an early UTC time falls on
// the previous day.
const char* const kZones[] = {"UTC0", "CST-8", "NPT-5:45", "HST10"};

class ZoneTest : public ::testing::Test {
 protected:
  // Each test ends with the process back in UTC, so a zone set by one test cannot shift the dates
  // seen by the tests after it.
  void TearDown() override { SetZone("UTC0"); }
};

using CertificateRecord = ZoneTest;

TEST_F(CertificateRecord, MatchesOpensslFieldByFieldInEveryZone) {
  TempDir dir;
  TestSigner rsa(Signer::kRsa);
  TestSigner sm2(Signer::kSm2);
  struct Case {
    Signer signer;
    CertSpec spec;
    std::string serial;  // the record's serial field
  };
  const Case cases[] = {
      {Signer::kRsa, {.serial = {0x00, 0x85}}, "0085"},
      {Signer::kRsa, {.serial = {0x01, 0x0A, 0xFF}}, "010aff"},
      {Signer::kRsa,
       {.subject = {{"C", "CN"}, {"ST", "\xE5\x8C\x97\xE4\xBA\xAC"}, {"L", "Haidian"},
                    {"O", "\xE4\xB8\xAD\xE5\x9B\xBD\xE9\x93\xB6\xE8\xA1\x8C"}, {"OU", "Retail"}, {"OU", "Cards"},
                    {"CN", "\xE5\xBC\xA0\xE4\xB8\x89"}, {"emailAddress", "zhang@example.com"}},
        .serial = {0x7F},
        .not_before = "20200102030405Z",
        .not_after = "20491231235959Z"},
       "7f"},
      {Signer::kSm2,
       {.subject = {{"CN", "Semi; colon || bars"}, {"O", "Bank, Inc"}},
        .serial = {0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                   0x00, 0x01, 0x02, 0x03},
        .not_before = "19991231160000Z",
        .not_after = "20000101000000Z"},
       "00ffeeddccbbaa99887766554433221100010203"},
  };
  // Numbers the DER files so that each case gets its own file for the openssl reading.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::vector<uint8_t> der = (c.signer == Signer::kRsa ? rsa : sm2).Issue(c.spec);
    const std::string path = dir.File(std::to_string(n++) + ".der");
    WriteFileBytes(path, der);
    Context context(der);
    ASSERT_NE(context.cert, nullptr);
    HRESULT hr;
    Record(context.cert, &hr);
    // The provider is set only after this check, because without it the record call must fail with
    // CRYPT_E_NOT_FOUND.
    EXPECT_EQ(hr, CRYPT_E_NOT_FOUND) << "a certificate without provider has no record";
    context.SetProvider(u"Vendor \u5382\u5546 CSP");
    // The same certificate is read in every zone, and only the two dates move. In the last case,
    // not_before 1999-12-31 16:00:00 UTC reads as 2000-01-01 00:00:00 under CST-8.
    for (const char* zone : kZones) {
      SCOPED_TRACE(zone);
      SetZone(zone);
      const std::string record = Record(context.cert, &hr);
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(record, OpensslRecord(path, zone, "Vendor \xE5\x8E\x82\xE5\x95\x86 CSP"));
      EXPECT_EQ(record, ExpectedRecord(der, "Vendor \xE5\x8E\x82\xE5\x95\x86 CSP"));
      // The serial field sits between semicolons as lowercase hex of the content octets, leading
      // zero kept, so {0x00, 0x85} shows as 0085.
      EXPECT_NE(record.find(";" + c.serial + ";"), std::string::npos) << record;
    }
  }
}

TEST_F(CertificateRecord, ShowsBothDatesInTheZoneInForce) {
  TestSigner rsa(Signer::kRsa);
  Context context(rsa.Issue({.subject = {{"C", "CN"}, {"O", "Bank"}, {"CN", "Test User"}},
                             .serial = {0x01, 0x0A, 0xFF},
                             .not_before = "20200102030405Z",
                             .not_after = "20211231200000Z"}));
  context.SetProvider(u"P");
  SetZone("CST-8");
  // The fields are subject (last attribute first), serial, not-before, not-after and provider,
  // joined by semicolons. Under CST-8 (UTC+8), 03:04:05Z becomes 11:04:05, and 20:00:00Z on the
  // last day of 2021 rolls into 2022 at 04:00:00.
  EXPECT_EQ(Record(context.cert), "CN=Test User, O=Bank, C=CN;010aff;2020-01-02 11:04:05;2022-01-01 04:00:00;P");
  SetZone("HST10");
  // Under HST10 (UTC-10) the same instants move back: 03:04:05Z becomes 17:04:05 on the day
  // before, and 20:00:00Z becomes 10:00:00.
  EXPECT_EQ(Record(context.cert), "CN=Test User, O=Bank, C=CN;010aff;2020-01-01 17:04:05;2021-12-31 10:00:00;P");
}

TEST(CertificateTime, TextAndLocalTime) {
  std::u16string text;
  // A null time gives E_INVALIDARG.
  EXPECT_EQ(GetTimeString(nullptr, &text), E_INVALIDARG);
  // The fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
  // milliseconds. The text leaves out the day of week and the milliseconds.
  SYSTEMTIME t{2026, 2, 0, 3, 4, 5, 6, 7};
  ASSERT_EQ(GetTimeString(&t, &text), S_OK);
  EXPECT_EQ(text, u"2026-02-03 04:05:06");
  SetZone("NPT-5:45");
  // NPT-5:45 adds 5:45, so 04:05 becomes 09:50.
  ASSERT_EQ(ConvertUTCtimetoLocalTime(&t), S_OK);
  EXPECT_EQ(t.wHour, 9);
  EXPECT_EQ(t.wMinute, 50);
  // Month 13 is out of range, so the conversion must fail and leave the struct as it was.
  SYSTEMTIME bad{2026, 13, 0, 3, 4, 5, 6, 7};
  EXPECT_FALSE(SUCCEEDED(ConvertUTCtimetoLocalTime(&bad)));
  EXPECT_EQ(bad.wMonth, 13) << "left as it was";
  // A plain TEST has no TearDown, so it restores UTC itself.
  SetZone("UTC0");
}

TEST(CertificateQuery, EveryQueryId) {
  FreshScopes();
  TestSigner sm2(Signer::kSm2);
  const std::vector<uint8_t> der =
      sm2.Issue({.subject = {{"C", "CN"}, {"O", "Bank"}, {"CN", "Query User"}},
                 .serial = {0x00, 0x85},
                 .not_before = "20200102030405Z",
                 .not_after = "20300405060708Z",
                 .key_usage = "digitalSignature,nonRepudiation",
                 .subject_key_id = true});
  // The key the property names exists, so that the provider's own names can
  // be read through it.
  AttachToContainer(TL_SM2_PROV_W, u"query-container", AT_SIGNATURE, der);
  Context context(der);
  context.SetProvider(TL_SM2_PROV_W, u"query-container", AT_SIGNATURE);

  // Parses the same DER with OpenSSL to read the subject key identifier without going through the
  // code under test.
  const unsigned char* cursor = der.data();
  UniquePtr<X509> x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509.get());
  ASSERT_NE(ski, nullptr);
  const std::vector<BYTE> key_id(ski->data, ski->data + ski->length);

  struct TextCase {
    DWORD id;
    std::u16string text;
    DWORD length;
  };
  const std::u16string provider = TL_SM2_PROV_W;
  // Subjects come back last attribute first, and the simple form keeps only the values. The
  // lengths of the name texts count a terminating zero (27 characters give 28), while the provider
  // and container names give their bare size (query-container gives 15).
  const TextCase texts[] = {
      {QUERYID_SUBJECT_FULL, u"CN=Query User, O=Bank, C=CN", 28},
      {QUERYID_SUBJECT_SIMPLE, u"Query User, Bank, CN", 21},
      {QUERYID_ISSUER, u"CN=Tessaline Test CA", 21},
      {QUERYID_PROVIDERNAME, provider, static_cast<DWORD>(provider.size())},
      {QUERYID_CONTAINERNAME, u"query-container", 15},
      {QUERYID_CN, u"Query User", 11},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.id);
    CertQueryValue value;
    DWORD length = 0;
    ASSERT_EQ(QueryCertContextInfo(context.cert, c.id, &value, &length), S_OK);
    EXPECT_EQ(value.text, c.text);
    EXPECT_EQ(length, c.length);
  }

  CertQueryValue value;
  DWORD length = 0;
  ASSERT_EQ(QueryCertContextInfo(context.cert, QUERYID_SERIALNUMBER, &value, &length), S_OK);
  // Serial bytes come back in the reverse order of the DER content octets, leading zero included,
  // so 00 85 gives 85 00.
  EXPECT_EQ(value.bytes, (std::vector<BYTE>{0x85, 0x00}));
  EXPECT_EQ(length, 2u);
  ASSERT_EQ(QueryCertContextInfo(context.cert, QUERYID_SUBJECTKEYID, &value, &length), S_OK);
  EXPECT_EQ(value.bytes, key_id);
  EXPECT_EQ(length, key_id.size());
  ASSERT_EQ(QueryCertContextInfo(context.cert, QUERYID_KEYUSAGE, &value, &length), S_OK);
  // digitalSignature and nonRepudiation are the first two key usage bits, 0x80 and 0x40, which
  // together give 0xC0, returned as a four-byte number.
  EXPECT_EQ(value.number, 0xC0u);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(QueryCertContextInfo(context.cert, QUERYID_FROMDATE, &value, &length), S_OK);
  // 16 bytes is the size of the SYSTEMTIME. Its fields equal the digits of not_before.
  EXPECT_EQ(length, 16u);
  EXPECT_EQ((std::vector<int>{value.time.wYear, value.time.wMonth, value.time.wDay, value.time.wHour,
                              value.time.wMinute, value.time.wSecond}),
            (std::vector<int>{2020, 1, 2, 3, 4, 5}));
  ASSERT_EQ(QueryCertContextInfo(context.cert, QUERYID_TODATE, &value, &length), S_OK);
  EXPECT_EQ((std::vector<int>{value.time.wYear, value.time.wMonth, value.time.wDay, value.time.wHour,
                              value.time.wMinute, value.time.wSecond}),
            (std::vector<int>{2030, 4, 5, 6, 7, 8}));

  // Ids outside the known set, including 0 and the largest DWORD, all give the same error bits.
  for (const DWORD id : {0u, 12u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ResultBits(QueryCertContextInfo(context.cert, id, &value, &length)), 0xA0071003u) << id;
  }
}

TEST(CertificateQuery, MissingExtensionsAndProvider) {
  TestSigner rsa(Signer::kRsa);
  Context bare(rsa.Issue({}));
  CertQueryValue value;
  // A certificate built from an empty CertSpec has neither a key usage nor a subject key id
  // extension, and each absence has its own error. With no provider property, both name queries
  // fail with CRYPT_E_NO_KEY_PROPERTY.
  EXPECT_EQ(ResultBits(QueryCertContextInfo(bare.cert, QUERYID_KEYUSAGE, &value, nullptr)), 0xA0071020u);
  EXPECT_EQ(ResultBits(QueryCertContextInfo(bare.cert, QUERYID_SUBJECTKEYID, &value, nullptr)), 0xA0071021u);
  EXPECT_EQ(QueryCertContextInfo(bare.cert, QUERYID_PROVIDERNAME, &value, nullptr), CRYPT_E_NO_KEY_PROPERTY);
  EXPECT_EQ(QueryCertContextInfo(bare.cert, QUERYID_CONTAINERNAME, &value, nullptr), CRYPT_E_NO_KEY_PROPERTY);

  // A key usage bit string without octets names no usage; one with several
  // octets gives its first.
  const struct {
    std::vector<uint8_t> bits;
    DWORD usage;
  } usages[] = {{{0x03, 0x01, 0x00}, 0}, {{0x03, 0x03, 0x07, 0x86, 0x80}, 0x86}, {{0x03, 0x02, 0x05, 0xA0}, 0xA0}};
  for (const auto& u : usages) {
    Context context(rsa.Issue({.key_usage_der = u.bits}));
    ASSERT_NE(context.cert, nullptr);
    DWORD length = 0;
    ASSERT_EQ(QueryCertContextInfo(context.cert, QUERYID_KEYUSAGE, &value, &length), S_OK);
    EXPECT_EQ(value.number, u.usage);
  }
  // A null certificate gives E_INVALIDARG.
  EXPECT_EQ(QueryCertContextInfo(nullptr, QUERYID_SUBJECT_FULL, &value, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace tessaline::test
