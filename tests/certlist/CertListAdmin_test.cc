// The admin command's export and records, run as a user would, checked
// with the openssl command line.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/base/Utf.h"
#include "platform/cert/Cert.h"
#include "platform/storage/Database.h"
#include "tests/certlist/CertListSupport.h"
#include "tests/certlist/TestCertificates.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// The built command-line program, run in a shell by the tests.
const std::string kTessaline = std::string(TESSALINE_BINARY_DIR) + "/bin/tessaline";

CommandResult Admin(const std::string& args, const std::string& dir = ".") {
  // TZ=CST-8 is UTC+8 in POSIX form, so times the command prints are local to that zone; the
  // quotes keep a path with spaces whole.
  return RunCommand("TZ=CST-8 '" + kTessaline + "' " + args, dir);
}

// Uppercase hex of the SHA-1 digest of the DER, 40 digits, which the export command takes as the
// certificate's identifier.
std::string Sha1Hex(const std::vector<uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

void AddToMachineStore(const std::vector<uint8_t>& der, const char16_t* name) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                   name);
  ASSERT_NE(store, nullptr);
  // CERT_STORE_ADD_NEW makes the test fail if the same certificate is already in the store.
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  (void)CertCloseStore(store, 0);
}

TEST(AdminExport, WritesPemOrDerThatOpensslReadsBack) {
  FreshScopes();
  TempDir dir;
  TestSigner rsa(Signer::kRsa);
  const auto user = rsa.Issue({.subject = {{"C", "CN"}, {"CN", "\xE5\xBC\xA0\xE4\xB8\x89"}}, .serial = {0x00, 0x85}});
  const auto machine = rsa.Issue({.subject = {{"CN", "Machine CA"}}, .serial = {0x01, 0x0A, 0xFF}});
  AddToMyStore(user, u"Vendor CSP");
  AddToMachineStore(machine, u"CA");
  // The databases are closed before the commands run in their own processes.
  storage::Database::CloseAll();
  // The original DER bytes are written out so that cmp can compare each export with them.
  WriteFileBytes(dir.File("user.der"), user);
  WriteFileBytes(dir.File("machine.der"), machine);

  const struct {
    std::string args;
    std::string original;
    std::string inform;
  } cases[] = {
      {"export MY " + Sha1Hex(user), "user.der", "PEM"},
      {"export my " + Sha1Hex(user) + " --pem", "user.der", "PEM"},
      {"export MY " + Sha1Hex(user) + " --der", "user.der", "DER"},
      {"export --machine CA " + Sha1Hex(machine), "machine.der", "PEM"},
      {"export --machine CA --der " + Sha1Hex(machine), "machine.der", "DER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult exported = Admin(c.args + " > out", dir.path());
    ASSERT_EQ(exported.exit_code, 0) << exported.output;
    // openssl reads it back as the same certificate, byte for byte.
    const CommandResult same =
        RunCommand("openssl x509 -inform " + c.inform + " -in out -outform DER -out back.der && cmp back.der " +
                       c.original + " && openssl x509 -inform " + c.inform + " -in out -noout -subject",
                   dir.path());
    EXPECT_EQ(same.exit_code, 0) << same.output;
    if (c.inform == "PEM") {
      // PEM text starts with the "-----BEGIN" line, while DER would start with a binary tag.
      EXPECT_EQ(ReadFileBytes(dir.File("out"))[0], '-') << "PEM text";
    }
  }
}

TEST(AdminExport, MissingCertificateOrStoreGivesAMessageAndAFailingStatus) {
  FreshScopes();
  TestSigner rsa(Signer::kRsa);
  const auto user = rsa.Issue({});
  AddToMyStore(user, u"Vendor CSP");
  storage::Database::CloseAll();
  // Forty hex digits is a well-formed identifier that matches no stored certificate.
  const std::string absent(40, 'A');
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"export MY " + absent, 1, "no certificate " + absent + " in user store 'MY'"},
      {"export --machine MY " + Sha1Hex(user), 1, "machine store 'MY'"},
      {"export NOSUCHSTORE " + Sha1Hex(user), 1, "no such store"},
      {"export MY 1234", 2, "40 hexadecimal digits"},
      {"export MY", 2, "usage: tessaline export"},
      {"export 'A\\B' " + absent, 1, "invalid store name"},
  };
  for (const auto& c : cases) {
    // The redirection order sends stderr into the captured output and throws stdout away, so only
    // the message is checked.
    const CommandResult result = Admin(c.args + " 2>&1 >/dev/null");
    EXPECT_EQ(result.exit_code, c.status) << c.args << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.args << "\n" << result.output;
  }
}

TEST(AdminCertsRecords, PrintsThePageRecordOfEachCertificateWithAProvider) {
  FreshScopes();
  TestSigner rsa(Signer::kRsa);
  TestSigner sm2(Signer::kSm2);
  const auto first = rsa.Issue({.subject = {{"C", "CN"}, {"ST", "Beijing"}, {"CN", "First"}}, .serial = {0x00, 0x85}});
  const auto second = sm2.Issue({.subject = {{"CN", "Second"}}, .serial = {0x01, 0x0A, 0xFF}});
  AddToMyStore(first, u"Vendor CSP");
  AddToMyStore(second, u"Vendor \u5382\u5546 CSP");
  // A certificate with no key provider gets no record, so only two lines are expected.
  AddToMyStore(rsa.Issue({.subject = {{"CN", "No provider"}}}), nullptr);
  storage::Database::CloseAll();

  const CommandResult listed = Admin("certs --records");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  // Expected records are built in the zone the command ran in; the zone is set back to UTC0
  // afterward.
  SetZone("CST-8");
  const std::string a = ExpectedRecord(first, "Vendor CSP") + "\n";
  const std::string b = ExpectedRecord(second, "Vendor \xE5\x8E\x82\xE5\x95\x86 CSP") + "\n";
  SetZone("UTC0");
  // Either order is accepted, since only the two lines are checked.
  EXPECT_TRUE(listed.output == a + b || listed.output == b + a) << listed.output;
  // The machine store holds nothing here, so the output is empty.
  EXPECT_EQ(Admin("certs --machine --records").output, "");
}

}  // namespace
}  // namespace tessaline::test
