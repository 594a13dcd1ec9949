// An enrolment as a page's script makes it through the plug-in: settings,
// a double-certificate request per algorithm (checked with the openssl
// command line), issuance by the OpenSSL-based test authority, both imports,
// and the certificate list showing what was installed.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/ByteView.h"
#include "platform/base/DerTags.h"
#include "tools/authority/TestAuthority.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The certificate list writes this subject back with ", " separators and "S=" for ST.
constexpr char kSubject[] = "CN=Alice Zhang,OU=Retail,O=Example Bank,L=Haidian,ST=Beijing,C=CN";
// Given to openssl as the SM2 signature option when verifying.
constexpr char kDistId[] = "distid:1234567812345678";

struct Enrolment {
  const char* provider;
  int bits;
  const char* algorithm;
  bool sm2;
  testca::EnvelopeKind envelope;
};

const Enrolment kRsa = {"Microsoft Enhanced Cryptographic Provider v1.0", 1024, "RSA", false,
                        testca::EnvelopeKind::kRsaPlain};
const Enrolment kSm2 = {"Tessaline SM2 Cryptographic Service Provider v1.0", 256, "SM2", true,
                        testca::EnvelopeKind::kSm2C1C3C2};

// Copies the view's bytes into an owned vector.
Bytes Of(ByteView view) { return Bytes(view.data(), view.data() + view.size()); }

// The provider's r || s halves as the DER signature openssl reads, made by
// OpenSSL itself (which keeps every INTEGER minimal).
Bytes OpensslSm2Signature(const Bytes& der) {
  ByteView view(der), sequence, r, s;
  // The signature is read as a SEQUENCE of two INTEGERs; if it does not parse, the empty result
  // makes openssl's verification fail.
  if (!view.ReadDer(kTagSequence, &sequence) || !sequence.ReadDer(kTagInteger, &r) || !sequence.ReadDer(kTagInteger, &s)) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // BN_bin2bn drops leading zero bytes, so i2d_ECDSA_SIG writes minimal INTEGERs; ECDSA_SIG_set0
  // takes both BIGNUMs, which ECDSA_SIG_free frees.
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* out = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &out);
  // A negative length from i2d_ECDSA_SIG gives an empty signature.
  Bytes minimal(out, out + (length > 0 ? length : 0));
  OPENSSL_free(out);
  ECDSA_SIG_free(sig);
  return minimal;
}

// Checks the request's text form and, with openssl, its content and its
// signature over the request information (openssl does not read a double
// request's attributes, which carry no SET, as a whole request).
void VerifyDoubleRequest(const std::string& text, bool sm2) {
  std::string base64;
  size_t line_start = 0;
  // Each CRLF ends a line, and every such line must be exactly 64 characters; for 130 characters
  // of base64 that is 64, 64 and a last line of 2.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", line_start)) {
    EXPECT_EQ(at - line_start, 64u);
    base64 += text.substr(line_start, at - line_start);
    line_start = at + 2;
  }
  EXPECT_LE(text.size() - line_start, 64u);
  base64 += text.substr(line_start);

  TempDir dir;
  WriteFileText(dir.File("req.b64"), base64);
  // -A decodes the joined base64 as a single line.
  const CommandResult decoded = RunCommand("openssl base64 -d -A -in req.b64 -out req.der", dir.path());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
  const CommandResult parsed = RunCommand("openssl asn1parse -inform DER -in req.der", dir.path());
  ASSERT_EQ(parsed.exit_code, 0) << parsed.output;
  for (const char* part : {"Alice Zhang", "Example Bank", "challengePassword", ":1.2.840.113549.1.9.63"}) {
    EXPECT_NE(parsed.output.find(part), std::string::npos) << part << "\n" << parsed.output;
  }

  const Bytes der = ReadFileBytes(dir.File("req.der"));
  ByteView whole(der), request, info, info_element, algorithm, signature;
  // The request must be one SEQUENCE with nothing after it, holding the information, the algorithm
  // and the BIT STRING signature; info_element keeps the information's tag and length, which is
  // what the signature covers.
  ASSERT_TRUE(whole.ReadDer(0x30, &request) && whole.empty());
  ASSERT_TRUE(request.ReadDer(0x30, &info, &info_element));
  ASSERT_TRUE(request.ReadDer(0x30, &algorithm));
  ASSERT_TRUE(request.ReadDer(0x03, &signature) && request.empty());
  ByteView version, name, key_info, key_info_element;
  ASSERT_TRUE(info.ReadDer(0x02, &version) && info.ReadDer(0x30, &name));
  // The public key's whole element, header included, is what openssl pkey reads.
  ASSERT_TRUE(info.ReadDer(0x30, &key_info, &key_info_element));
  const Bytes bits = Of(signature);
  ASSERT_GE(bits.size(), 2u);
  // The BIT STRING's first content byte, the count of unused bits, is dropped.
  Bytes raw(bits.begin() + 1, bits.end());
  if (sm2) raw = OpensslSm2Signature(raw);
  WriteFileBytes(dir.File("info.der"), Of(info_element));
  WriteFileBytes(dir.File("key.der"), Of(key_info_element));
  WriteFileBytes(dir.File("signature"), raw);
  // An SM2 request is checked with SM3 and the distinguishing identifier, an RSA request with
  // SHA-1.
  const std::string digest = sm2 ? std::string("-sm3 -sigopt ") + kDistId : "-sha1";
  const CommandResult verified = RunCommand(
      "openssl pkey -pubin -inform DER -in key.der -out key.pem && openssl dgst " + digest +
          " -verify key.pem -signature signature info.der",
      dir.path());
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

// A certificate's serial number as the certificate list writes it: the DER
// content octets in lower-case hexadecimal, read here by openssl.
std::string SerialText(const std::string& certificate_base64) {
  TempDir dir;
  WriteFileText(dir.File("cert.b64"), certificate_base64);
  const CommandResult serial =
      RunCommand("openssl base64 -d -A -in cert.b64 | openssl x509 -inform DER -noout -serial", dir.path());
  EXPECT_EQ(serial.exit_code, 0) << serial.output;
  // openssl prints "serial=" and then the hexadecimal digits.
  std::string hex = serial.output.substr(serial.output.find('=') + 1);
  hex.erase(std::remove(hex.begin(), hex.end(), '\n'), hex.end());
  // An odd count of digits gets a leading zero: "7F3" becomes "07F3".
  if (hex.size() % 2 != 0 || (!hex.empty() && hex[0] >= '8')) hex = "0" + hex;  // a DER INTEGER's leading zero
  // The certificate list uses lower case, while openssl prints upper case.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

class ScriptEnrolmentTest : public PluginTest {
 protected:
  // Settings, a double request (verified), issuance and both imports, as a
  // page does them; returns the serials of the two installed certificates.
  std::vector<std::string> EnrolDouble(NPObject* page, const Enrolment& e, testca::TestAuthority& authority) {
    EXPECT_TRUE(Call(page, "VEXA_HavePermissiontoGenerateKeyPair").flag);
    const Answer providers = Call(page, "VEXA_GetCSPInfo");
    EXPECT_NE(providers.text.find(e.provider), std::string::npos) << providers.text;
    EXPECT_TRUE(Call(page, "VEXA_SetCSPInfo", {Dbl(e.bits), Str(e.provider)}).flag);
    EXPECT_TRUE(Call(page, "VEXA_SetKeyAlgorithm", {Str(e.algorithm)}).flag);

    // A failed request returns no serials, which the caller's size check then reports.
    const Answer request = Call(page, "VEXA_PKCS10CertRequisition", {Str(kSubject), Int(2), Dbl(0)});
    EXPECT_TRUE(request.ok) << LastErrorDesc(page);
    if (!request.ok) return {};
    EXPECT_EQ(request.type, NPVariantType_String);
    const std::string container = Call(page, "VEXA_GetContainer").text;
    // The container read here is the one both imports name, and it must be unchanged after them.
    EXPECT_EQ(container.size(), 38u) << container;
    VerifyDoubleRequest(request.text, e.sm2);

    testca::EnvelopeOptions options;
    options.kind = e.envelope;
    // The authority returns the signing certificate, the encryption certificate and an envelope of
    // the chosen kind.
    const testca::DoubleIssue issue = authority.IssueDouble(request.text, options);
    const Answer signing =
        Call(page, "VEXA_ImportSignCert", {Int(2), Str(issue.signing_certificate), Str(container)});
    EXPECT_TRUE(signing.ok) << LastErrorDesc(page);
    EXPECT_TRUE(signing.flag);
    const Answer encryption = Call(page, "VEXA_ImportEncryptCert", {Str(issue.envelope),
                                                                     Str(issue.encryption_certificate),
                                                                     Str(container), Dbl(0)});
    EXPECT_TRUE(encryption.ok) << LastErrorDesc(page);
    EXPECT_TRUE(encryption.flag);
    EXPECT_EQ(Call(page, "VEXA_GetContainer").text, container);
    // Both serials, signing first, in the certificate list's form.
    return {SerialText(issue.signing_certificate), SerialText(issue.encryption_certificate)};
  }
};

TEST_F(ScriptEnrolmentTest, WholeDoubleEnrolmentsFromScriptThenTheCertificateList) {
  // A single instance and page object serve both enrolments, so one list shows all four
  // certificates.
  NPObject* page = ScriptObject(NewInstance());
  ASSERT_NE(page, nullptr);
  // Each algorithm has its own authority.
  testca::TestAuthority rsa_authority = testca::TestAuthority::Create(testca::Algorithm::kRsa);
  testca::TestAuthority sm2_authority = testca::TestAuthority::Create(testca::Algorithm::kSm2);
  const std::vector<std::string> rsa = EnrolDouble(page, kRsa, rsa_authority);
  const std::vector<std::string> sm2 = EnrolDouble(page, kSm2, sm2_authority);
  ASSERT_EQ(rsa.size(), 2u);
  ASSERT_EQ(sm2.size(), 2u);

  const Answer list =
      Call(page, "VEXA_GetAllCertInfo", {Str(std::string(kRsa.provider) + "||" + kSm2.provider)});
  ASSERT_TRUE(list.ok) << LastErrorDesc(page);
  ASSERT_EQ(list.type, NPVariantType_String);
  // subject;serial;notBefore;notAfter;provider, records joined by "||".
  std::map<std::string, std::string> provider_of;  // serial -> provider
  std::string rest = list.text;
  while (!rest.empty()) {
    // The last record has no "||": find gives npos, substr takes the rest, and the loop ends.
    const size_t end = rest.find("||");
    const std::string record = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 2);
    std::vector<std::string> fields;
    std::stringstream split(record);
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << record;
    EXPECT_EQ(fields[0], "CN=Alice Zhang, OU=Retail, O=Example Bank, L=Haidian, S=Beijing, C=CN") << record;
    // Keyed by serial, so a repeated serial keeps only the provider of its last record.
    provider_of[fields[1]] = fields[4];
  }
  // operator[] yields an empty provider for a serial the list lacks, so a missing certificate
  // fails here.
  for (const std::string& serial : rsa) EXPECT_EQ(provider_of[serial], kRsa.provider) << list.text;
  for (const std::string& serial : sm2) EXPECT_EQ(provider_of[serial], kSm2.provider) << list.text;
}

}  // namespace
}  // namespace tessaline::test
