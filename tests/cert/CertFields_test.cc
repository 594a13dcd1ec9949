// Certificate fields, names and extensions, checked against what the
// openssl command line prints for the same certificates.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/asn1/CryptDecodeObjectEx.h"
#include "platform/base/Utf.h"
#include "tests/cert/CertTestSupport.h"

namespace tessaline::test {
namespace {

// X.500 short keys, most specific RDN first and values left unquoted, so "/C=CN/O=Bank,
// Inc/CN=Test User" prints as "CN=Test User, O=Bank, Inc, C=CN".
constexpr DWORD kRecordName = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;

// Holds the certificate parsed from DER; cert stays nullptr when parsing fails, which is why each
// test asserts it before use.
struct Context {
  PCCERT_CONTEXT cert = nullptr;
  explicit Context(const std::vector<uint8_t>& der)
      : cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()))) {}
  ~Context() { (void)CertFreeCertificateContext(cert); }
};

// OpenSSL's short names where the platform's differ.
std::string PlatformKeys(std::string text) {
  // Pairs are applied in this order, and each search starts again from the beginning of the text.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"ST=", "S="}, {"emailAddress=", "E="},
                                 {"street=", "STREET="}, {"serialNumber=", "SERIALNUMBER="}}) {
    // After a rewrite the search goes on past the inserted key, so "C=CN, ST=Beijing" becomes
    // "C=CN, S=Beijing" and the new "S=" is not matched again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      // Only a key at the very start or right after the ", " separator is renamed, so the same
      // letters inside a value stay as they are; the at >= 2 test keeps compare from starting
      // before the text.
      if (at == 0 || (at >= 2 && text.compare(at - 2, 2, ", ") == 0)) text.replace(at, from.size(), to);
    }
  }
  return text;
}

TEST(CertNameToStr, MatchesOpensslReversedForRealCertificates) {
  TempDir dir;
  const std::vector<std::string> subjects = {
      "/C=CN/O=Bank/CN=Test User",
      "/C=CN/ST=Beijing/L=Haidian/O=Bank, Inc/OU=Retail/OU=Cards/CN=Zhang San/emailAddress=z@example.com",
      "/C=CN/O=\xE4\xB8\xAD\xE5\x9B\xBD\xE9\x93\xB6\xE8\xA1\x8C/CN=\xE5\xBC\xA0\xE4\xB8\x89",
      "/CN=Quote \"me\" \\+ more; x=y/street=1 Main St/serialNumber=A123",
      "/C=CN/O=Bank/UID=u1/CN=a",
  };
  // Each subject gets its own file stem (n0, n1, ...) in the one directory, so generated files
  // don't overwrite each other.
  for (size_t i = 0; i < subjects.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    // append(), not "n" + ...: GCC 12 warns falsely (-Wrestrict) on the latter.
    const OpensslCert made = MakeOpensslCert(dir, std::string("n").append(std::to_string(i)), subjects[i], "1");
    Context context(made.der);
    ASSERT_NE(context.cert, nullptr);
    // utf8 keeps non-ASCII values as raw UTF-8, sep_comma_plus_space joins RDNs with ", ", dn_rev
    // puts the last RDN first, and sname uses short key names, which together match kRecordName.
    const std::string printed = OpensslX509(made.pem_path, "-subject -nameopt utf8,sep_comma_plus_space,dn_rev,sname");
    // rfind with position 0 only tests the prefix, which the next line then strips.
    ASSERT_EQ(printed.rfind("subject=", 0), 0u);
    std::string want = PlatformKeys(printed.substr(std::string("subject=").size()));
    // UID has no platform key name: its dotted identifier stands instead.
    const size_t uid = want.find("UID=");
    // Three characters replace just "UID", keeping the "=" and the value.
    if (uid != std::string::npos) want.replace(uid, 3, "0.9.2342.19200300.100.1.1");
    // NameToStr gives UTF-16, so it is converted to UTF-8 before comparing with openssl's text.
    EXPECT_EQ(Utf16ToUtf8(NameToStr(context.cert->pCertInfo->Subject, kRecordName)), want);
    // The generated certificates are expected to have the same issuer and subject, so both names
    // print the same.
    EXPECT_EQ(NameToStr(context.cert->pCertInfo->Issuer, kRecordName),
              NameToStr(context.cert->pCertInfo->Subject, kRecordName));
  }
}

TEST(CertNameToStr, FormatsAndFlags) {
  TempDir dir;
  const OpensslCert made = MakeOpensslCert(dir, "c", "/C=CN/O=Bank, Inc/CN=Test User", "1");
  Context context(made.der);
  ASSERT_NE(context.cert, nullptr);
  const CERT_NAME_BLOB& subject = context.cert->pCertInfo->Subject;
  const struct {
    DWORD type;
    std::u16string expected;
  } cases[] = {
      {kRecordName, u"CN=Test User, O=Bank, Inc, C=CN"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, u"CN=Test User, O=\"Bank, Inc\", C=CN"},
      {CERT_X500_NAME_STR, u"C=CN, O=\"Bank, Inc\", CN=Test User"},
      {CERT_SIMPLE_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG,
       u"Test User, Bank, Inc, CN"},
      {CERT_OID_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG, u"2.5.4.6=CN, 2.5.4.10=Bank, Inc, 2.5.4.3=Test User"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG,
       u"C=CN; O=Bank, Inc; CN=Test User"},
  };
  // The flags are shown in hex on failure to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(NameToStr(subject, c.type), c.expected) << std::hex << c.type;

  // The two-call pattern and a short buffer: truncated, still terminated.
  const DWORD needed = CertNameToStrW(X509_ASN_ENCODING, &subject, kRecordName, nullptr, 0);
  EXPECT_EQ(needed, std::u16string(u"CN=Test User, O=Bank, Inc, C=CN").size() + 1);
  char16_t small[5];
  // With room for 5, four characters and the terminator are written and 5 is returned.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &subject, kRecordName, small, 5), 5u);
  EXPECT_EQ(std::u16string(small), u"CN=T");

  // Not a Name at all.
  BYTE garbage[] = {0x30, 0x03, 0x31, 0x01};
  CERT_NAME_BLOB bad{sizeof(garbage), garbage};
  // Even the size query fails on this blob; it returns 0 and sets the last error.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, kRecordName, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
}

TEST(CertGetNameString, SimpleDisplayNameFallsBackInTheDocumentedOrder) {
  TempDir dir;
  const struct {
    const char* subject;
    std::u16string expected;
  } cases[] = {
      {"/C=CN/O=Bank/CN=First/CN=Second", u"First"},
      {"/C=CN/O=Bank/OU=Unit", u"Unit"},
      {"/C=CN/O=Bank", u"Bank"},
      {"/C=CN/emailAddress=a@b.c", u"a@b.c"},
      {"/C=CN", u"CN"},
  };
  // The cases go from a subject with CN down to one with only C, and each expects the next value
  // in the fallback chain: first CN, then OU, O, e-mail, and finally the country value.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const OpensslCert made = MakeOpensslCert(dir, std::string("s").append(std::to_string(i)), cases[i].subject, "1");
    Context context(made.der);
    ASSERT_NE(context.cert, nullptr);
    // The first call gives the size including the terminator, which the second call fills and the
    // resize then drops.
    const DWORD size = CertGetNameStringW(context.cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::u16string text(size, u'\0');
    EXPECT_EQ(CertGetNameStringW(context.cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), size), size);
    text.resize(size - 1);
    EXPECT_EQ(text, cases[i].expected) << cases[i].subject;
  }
}

TEST(CertificateFields, AgreeWithOpenssl) {
  TempDir dir;
  const OpensslCert made =
      MakeOpensslCert(dir, "f", "/C=CN/O=Bank/CN=Fields", "0x010AFF",
                      "-addext keyUsage=digitalSignature,nonRepudiation -addext subjectKeyIdentifier=hash");
  Context context(made.der);
  ASSERT_NE(context.cert, nullptr);
  const CERT_INFO& info = *context.cert->pCertInfo;

  // Serial: the content octets, least significant first.
  ASSERT_EQ(info.SerialNumber.cbData, 3u);
  EXPECT_EQ(std::vector<uint8_t>(info.SerialNumber.pbData, info.SerialNumber.pbData + 3),
            (std::vector<uint8_t>{0xFF, 0x0A, 0x01}));
  // openssl prints the same serial in its written order.
  EXPECT_EQ(OpensslX509(made.pem_path, "-serial"), "serial=010AFF");

  // Validity, to the second.
  auto iso = [](const FILETIME& t) {
    SYSTEMTIME s;
    EXPECT_TRUE(FileTimeToSystemTime(&t, &s));
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02dZ", s.wYear, s.wMonth, s.wDay, s.wHour,
                  s.wMinute, s.wSecond);
    return std::string(text);
  };
  // The lambda formats each FILETIME as openssl's iso_8601 output does, so both dates must match
  // to the second.
  EXPECT_EQ("notBefore=" + iso(info.NotBefore) + "\nnotAfter=" + iso(info.NotAfter),
            OpensslX509(made.pem_path, "-dates -dateopt iso_8601"));

  EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");  // ecdsa-with-SHA256
  // The subject key is an EC public key, matching the ECDSA signature above.
  EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.10045.2.1");
  // Version numbers start at zero, so 2 is an X.509 v3 certificate.
  EXPECT_EQ(info.dwVersion, 2u);

  // Issuer and subject are the certificate's own bytes.
  EXPECT_GE(info.Subject.pbData, context.cert->pbCertEncoded);
  // Both ends of the subject blob lie inside the encoded certificate, so the name points into it
  // and is not a copy.
  EXPECT_LE(info.Subject.pbData + info.Subject.cbData, context.cert->pbCertEncoded + context.cert->cbCertEncoded);

  // Key usage through the decoder, in the two-call pattern.
  const CERT_EXTENSION* usage = CertFindExtension(szOID_KEY_USAGE, info.cExtension, info.rgExtension);
  ASSERT_NE(usage, nullptr);
  // A null output buffer makes the first call report the size needed; NOCOPY lets the bit data
  // point into the extension rather than being copied after the structure.
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_KEY_USAGE, usage->Value.pbData,
                                  usage->Value.cbData, CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size));
  std::vector<uint8_t> buffer(size);
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_KEY_USAGE, usage->Value.pbData,
                                  usage->Value.cbData, CRYPT_DECODE_NOCOPY_FLAG, nullptr, buffer.data(), &size));
  const auto* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(buffer.data());
  ASSERT_GE(bits->cbData, 1u);
  // Key usage bits count from the top of the first octet: digitalSignature is 0x80 and
  // nonRepudiation is 0x40, together 0xC0.
  EXPECT_EQ(bits->pbData[0], 0xC0);

  // Subject key identifier against openssl's text.
  const CERT_EXTENSION* ski = CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, info.cExtension, info.rgExtension);
  ASSERT_NE(ski, nullptr);
  size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, ski->Value.pbData,
                                  ski->Value.cbData, CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size));
  // The buffer is resized to the size the identifier needs before the second call.
  buffer.assign(size, 0);
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, ski->Value.pbData,
                                  ski->Value.cbData, CRYPT_DECODE_NOCOPY_FLAG, nullptr, buffer.data(), &size));
  const auto* id = reinterpret_cast<const CRYPT_DATA_BLOB*>(buffer.data());
  std::string text = OpensslX509(made.pem_path, "-ext subjectKeyIdentifier");
  // The first line of openssl's output is the extension's heading. Dropping it and then every
  // colon and space leaves the bare uppercase hex.
  text = text.substr(text.find('\n') + 1);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ':' || c == ' '; }), text.end());
  EXPECT_EQ(HexUpper(id->pbData, id->cbData), text);

  // Hash properties against openssl's fingerprints.
  BYTE hash[20];
  // The size is in-out: 20 bytes for SHA-1 here, and 16 below for MD5, which reuses the start of
  // the same buffer.
  size = sizeof(hash);
  ASSERT_TRUE(CertGetCertificateContextProperty(context.cert, CERT_SHA1_HASH_PROP_ID, hash, &size));
  std::string sha1 = OpensslX509(made.pem_path, "-fingerprint -sha1");
  // openssl separates fingerprint bytes with colons, so they are removed before comparing.
  sha1.erase(std::remove(sha1.begin(), sha1.end(), ':'), sha1.end());
  EXPECT_EQ("sha1 Fingerprint=" + HexUpper(hash, 20), sha1);
  size = 16;
  ASSERT_TRUE(CertGetCertificateContextProperty(context.cert, CERT_MD5_HASH_PROP_ID, hash, &size));
  std::string md5 = OpensslX509(made.pem_path, "-fingerprint -md5");
  md5.erase(std::remove(md5.begin(), md5.end(), ':'), md5.end());
  EXPECT_EQ("md5 Fingerprint=" + HexUpper(hash, 16), md5);
}

TEST(CertificateFields, SerialKeepsItsSignOctetAndMissingExtensionsAreNotFound) {
  TempDir dir;
  const OpensslCert made = MakeOpensslCert(dir, "z", "/CN=Serial", "0x85", "-addext keyUsage=keyCertSign");
  Context context(made.der);
  ASSERT_NE(context.cert, nullptr);
  const CERT_INFO& info = *context.cert->pCertInfo;
  // 0x85 has its top bit set, so DER stores a leading 00 sign octet; reversed, the blob is 85 00.
  ASSERT_EQ(info.SerialNumber.cbData, 2u);
  EXPECT_EQ(info.SerialNumber.pbData[0], 0x85);
  EXPECT_EQ(info.SerialNumber.pbData[1], 0x00);
  // openssl's req adds a subject key identifier by default; a made-up one is absent.
  EXPECT_EQ(CertFindExtension("1.2.3.4", info.cExtension, info.rgExtension), nullptr);
  // A failed search also sets CRYPT_E_NOT_FOUND as the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

TEST(CryptDecodeObjectEx, CopiesOrPointsAndChecksItsInput) {
  const BYTE usage[] = {0x03, 0x02, 0x05, 0xA0};  // digitalSignature, keyEncipherment
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_KEY_USAGE, usage, sizeof(usage), 0, nullptr, nullptr,
                                  &size));
  // Without NOCOPY, the one content octet is copied right after the structure, so the size is the
  // structure plus one.
  EXPECT_EQ(size, sizeof(CRYPT_BIT_BLOB) + 1);
  std::vector<uint8_t> buffer(size);
  // One byte short fails with ERROR_MORE_DATA and writes the needed size back into small.
  DWORD small = size - 1;
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_KEY_USAGE, usage, sizeof(usage), 0, nullptr,
                                   buffer.data(), &small));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(small, size);
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_KEY_USAGE, usage, sizeof(usage), 0, nullptr,
                                  buffer.data(), &size));
  const auto* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(buffer.data());
  EXPECT_EQ(bits->pbData, buffer.data() + sizeof(CRYPT_BIT_BLOB));  // copied after the structure
  EXPECT_EQ(bits->pbData[0], 0xA0);
  EXPECT_EQ(bits->cUnusedBits, 5u);

  // With NOCOPY only the structure is needed, because pbData then points into the input.
  size = sizeof(CRYPT_BIT_BLOB);
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_KEY_USAGE, usage, sizeof(usage),
                                  CRYPT_DECODE_NOCOPY_FLAG, nullptr, buffer.data(), &size));
  EXPECT_EQ(bits->pbData, usage + 3);  // points into the input

  const struct {
    std::vector<uint8_t> input;
    const char* type;
    DWORD error;
  } bad[] = {
      {{0x04, 0x01, 0x00}, szOID_KEY_USAGE, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
      {{0x03, 0x02, 0x08, 0x80}, szOID_KEY_USAGE, static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT)},
      {{0x03, 0x03, 0x00, 0x80}, szOID_KEY_USAGE, static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT)},
      {{0x04, 0x01, 0x00, 0x00}, szOID_SUBJECT_KEY_IDENTIFIER, static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT)},
      {{0x04, 0x01, 0x00}, "1.2.3", ERROR_FILE_NOT_FOUND},
  };
  // Each malformed input, and a type OID with no decoder, already fails at the size query with its
  // own error.
  for (const auto& c : bad) {
    size = 0;
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, c.type, c.input.data(), static_cast<DWORD>(c.input.size()),
                                     0, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(CertCreateCertificateContext, RefusesWhatIsNotOneCertificate) {
  TempDir dir;
  const OpensslCert made = MakeOpensslCert(dir, "r", "/CN=Refuse", "7");
  std::vector<uint8_t> trailing = made.der;
  trailing.push_back(0);
  std::vector<uint8_t> truncated(made.der.begin(), made.der.end() - 1);
  std::vector<uint8_t> tampered = made.der;
  tampered[1] ^= 0x01;  // the outer length
  // A trailing extra byte, a missing last byte and a changed outer length must each be refused and
  // set a last error.
  for (const auto* der : {&trailing, &truncated, &tampered}) {
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())), nullptr);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  }
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 0), nullptr);
}

TEST(CertVerifyTimeValidity, ComparesWithBothEnds) {
  TempDir dir;
  const OpensslCert made = MakeOpensslCert(dir, "t", "/CN=Time", "1");
  Context context(made.der);
  ASSERT_NE(context.cert, nullptr);
  const CERT_INFO& info = *context.cert->pCertInfo;
  // One tick before notBefore and one tick after notAfter; the ends themselves count as within
  // validity.
  FILETIME before = FileTimeFromTicks(FileTimeTicks(info.NotBefore) - 1);
  FILETIME after = FileTimeFromTicks(FileTimeTicks(info.NotAfter) + 1);
  EXPECT_EQ(CertVerifyTimeValidity(&before, &info), -1);
  EXPECT_EQ(CertVerifyTimeValidity(&info.NotBefore, &info), 0);
  EXPECT_EQ(CertVerifyTimeValidity(&info.NotAfter, &info), 0);
  EXPECT_EQ(CertVerifyTimeValidity(&after, &info), 1);
  EXPECT_EQ(CertVerifyTimeValidity(nullptr, &info), 0);  // now
}

}  // namespace
}  // namespace tessaline::test
