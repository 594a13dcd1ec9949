// An enrolment as a page's script makes it through the plug-in: settings,
// a double-certificate request per algorithm, checked with the openssl
// command line.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <string>
#include <vector>

#include "platform/base/ByteView.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kSubject[] = "CN=Alice Zhang,OU=Retail,O=Example Bank,L=Haidian,ST=Beijing,C=CN";
constexpr char kDistId[] = "distid:1234567812345678";

struct Enrolment {
  const char* label;
  const char* provider;
  int bits;
  const char* algorithm;
  bool sm2;
};

void PrintTo(const Enrolment& e, std::ostream* os) { *os << e.label; }

Bytes Of(ByteView view) { return Bytes(view.data(), view.data() + view.size()); }

// The provider's r || s halves as the DER signature openssl reads, made by
// OpenSSL itself (which keeps every INTEGER minimal).
Bytes OpensslSm2Signature(const Bytes& der) {
  ByteView view(der), sequence, r, s;
  if (!view.ReadDer(0x30, &sequence) || !sequence.ReadDer(0x02, &r) || !sequence.ReadDer(0x02, &s)) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* out = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &out);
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
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", line_start)) {
    EXPECT_EQ(at - line_start, 64u);
    base64 += text.substr(line_start, at - line_start);
    line_start = at + 2;
  }
  EXPECT_LE(text.size() - line_start, 64u);
  base64 += text.substr(line_start);

  TempDir dir;
  WriteFileText(dir.File("req.b64"), base64);
  const CommandResult decoded = RunCommand("openssl base64 -d -A -in req.b64 -out req.der", dir.path());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
  const CommandResult parsed = RunCommand("openssl asn1parse -inform DER -in req.der", dir.path());
  ASSERT_EQ(parsed.exit_code, 0) << parsed.output;
  for (const char* part : {"Alice Zhang", "Example Bank", "challengePassword", ":1.2.840.113549.1.9.63"}) {
    EXPECT_NE(parsed.output.find(part), std::string::npos) << part << "\n" << parsed.output;
  }

  const Bytes der = ReadFileBytes(dir.File("req.der"));
  ByteView whole(der), request, info, info_element, algorithm, signature;
  ASSERT_TRUE(whole.ReadDer(0x30, &request) && whole.empty());
  ASSERT_TRUE(request.ReadDer(0x30, &info, &info_element));
  ASSERT_TRUE(request.ReadDer(0x30, &algorithm));
  ASSERT_TRUE(request.ReadDer(0x03, &signature) && request.empty());
  ByteView version, name, key_info, key_info_element;
  ASSERT_TRUE(info.ReadDer(0x02, &version) && info.ReadDer(0x30, &name));
  ASSERT_TRUE(info.ReadDer(0x30, &key_info, &key_info_element));
  const Bytes bits = Of(signature);
  ASSERT_GE(bits.size(), 2u);
  Bytes raw(bits.begin() + 1, bits.end());
  if (sm2) raw = OpensslSm2Signature(raw);
  WriteFileBytes(dir.File("info.der"), Of(info_element));
  WriteFileBytes(dir.File("key.der"), Of(key_info_element));
  WriteFileBytes(dir.File("signature"), raw);
  const std::string digest = sm2 ? std::string("-sm3 -sigopt ") + kDistId : "-sha1";
  const CommandResult verified = RunCommand(
      "openssl pkey -pubin -inform DER -in key.der -out key.pem && openssl dgst " + digest +
          " -verify key.pem -signature signature info.der",
      dir.path());
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

class ScriptEnrolmentTest : public PluginTest, public ::testing::WithParamInterface<Enrolment> {};

TEST_P(ScriptEnrolmentTest, DoubleRequestFromScriptVerifiesWithOpenssl) {
  const Enrolment& e = GetParam();
  NPObject* page = ScriptObject(NewInstance());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(Call(page, "VEXA_HavePermissiontoGenerateKeyPair").flag);
  const Answer providers = Call(page, "VEXA_GetCSPInfo");
  ASSERT_NE(providers.text.find(e.provider), std::string::npos) << providers.text;
  ASSERT_TRUE(Call(page, "VEXA_SetCSPInfo", {Dbl(e.bits), Str(e.provider)}).flag);
  ASSERT_TRUE(Call(page, "VEXA_SetKeyAlgorithm", {Str(e.algorithm)}).flag);

  const Answer request = Call(page, "VEXA_PKCS10CertRequisition", {Str(kSubject), Int(2), Dbl(0)});
  ASSERT_TRUE(request.ok) << LastErrorDesc(page);
  ASSERT_EQ(request.type, NPVariantType_String);
  const Answer container = Call(page, "VEXA_GetContainer");
  EXPECT_EQ(container.text.size(), 38u) << container.text;
  EXPECT_EQ(container.text.front(), '{');
  VerifyDoubleRequest(request.text, e.sm2);
}

INSTANTIATE_TEST_SUITE_P(
    BothAlgorithms, ScriptEnrolmentTest,
    ::testing::Values(Enrolment{"Rsa", "Microsoft Enhanced Cryptographic Provider v1.0", 1024, "RSA", false},
                      Enrolment{"Sm2", "Tessaline SM2 Cryptographic Service Provider v1.0", 256, "SM2", true}),
    [](const ::testing::TestParamInfo<Enrolment>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tessaline::test
