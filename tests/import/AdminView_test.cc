// What the admin command shows after installations: which key of a
// container carries a certificate, and the MY store's certificates with
// their provider.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/import/InstallFixture.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// Each run below executes this path followed by a space and a subcommand.
const std::string kAdmin = TESSALINE_ADMIN_PATH;

// Splits on '\n' with getline, so a final newline adds no empty entry and the comparisons below
// see exactly the printed lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Installs an RSA pair (signing and encryption certificates) through the Microsoft Enhanced
// provider, and only the signing certificate of an SM2 pair through the vendor provider, then
// reads both admin listings.
TEST(AdminView, ShowsTheInstalledCertificates) {
  FreshScopes();
  testca::TestAuthority rsa_ca = testca::TestAuthority::Create(testca::Algorithm::kRsa);
  testca::TestAuthority sm2_ca = testca::TestAuthority::Create(testca::Algorithm::kSm2);
  testca::EnvelopeOptions rsa_options, sm2_options;
  rsa_options.kind = testca::EnvelopeKind::kRsaPlain;
  sm2_options.kind = testca::EnvelopeKind::kSm2C1C3C2;

  Enrolment rsa(MS_ENHANCED_PROV_W, 1024, u"RSA");
  std::u16string rsa_container, sm2_container;
  const testca::DoubleIssue rsa_issued = rsa_ca.IssueDouble(rsa.Request(2, &rsa_container), rsa_options);
  ASSERT_EQ(rsa.ImportSign(2, Wide(rsa_issued.signing_certificate), rsa_container), S_OK);
  ASSERT_EQ(rsa.ImportEncrypt(rsa_issued.envelope, rsa_issued.encryption_certificate, rsa_container), S_OK);
  // No encryption import follows for SM2, so its exchange key stays without a certificate in the
  // listing below.
  Enrolment sm2(TL_SM2_PROV_W, 256, u"SM2");
  const testca::DoubleIssue sm2_issued = sm2_ca.IssueDouble(sm2.Request(2, &sm2_container), sm2_options);
  ASSERT_EQ(sm2.ImportSign(2, Wide(sm2_issued.signing_certificate), sm2_container), S_OK);

  const CommandResult containers = RunCommand(kAdmin + " containers");
  ASSERT_EQ(containers.exit_code, 0) << containers.output;
  // One tab-separated line per container: provider name, container, then the exchange and
  // signature keys as algorithm/bits/exportability/certificate state. The SM2 signature key shows
  // "certificate" where the RSA keys show "MY-certificate".
  EXPECT_EQ(Lines(containers.output),
            (std::vector<std::string>{
                "Microsoft Enhanced Cryptographic Provider v1.0\t" + Narrow(rsa_container) +
                    "\texchange=RSA_KEYX/1024/non-exportable/MY-certificate"
                    "\tsignature=RSA_SIGN/1024/non-exportable/MY-certificate",
                "Tessaline SM2 Cryptographic Service Provider v1.0\t" + Narrow(sm2_container) +
                    "\texchange=SM2_KEYX/256/non-exportable/no-certificate"
                    "\tsignature=SM2_SIGN/256/non-exportable/certificate",
            }));

  const CommandResult certs = RunCommand(kAdmin + " certs");
  ASSERT_EQ(certs.exit_code, 0) << certs.output;
  const auto lines = Lines(certs.output);
  // Only the two RSA certificates are in the MY store: both lines end with the Microsoft provider,
  // so the SM2 signing certificate is not listed there.
  ASSERT_EQ(lines.size(), 2u) << certs.output;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.ends_with("\tMicrosoft Enhanced Cryptographic Provider v1.0")) << line;
    EXPECT_NE(line.find("CN=Alice Zhang"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tessaline::test
