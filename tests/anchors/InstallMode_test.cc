// The host program's install mode and the admin command's anchors command,
// run as programs. What should be installed is read from the committed
// documents with OpenSSL; what was installed is checked with the openssl
// command line.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/OpenSsl.h"
#include "platform/storage/Database.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

const std::string kHost = std::string(TESSALINE_BINARY_DIR) + "/bin/TessalineHost.TALVEN.x86";
const std::string kAdmin = std::string(TESSALINE_BINARY_DIR) + "/bin/tessaline";

// Runs the host with ARGS, nothing on standard input; OUTPUT is its
// standard output alone.
CommandResult Host(const std::string& args, const std::string& prefix = "") {
  return RunCommand(prefix + "'" + kHost + "' " + args + " </dev/null 2>/dev/null");
}

Bytes DecodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  }
  Bytes out(clean.size() / 4 * 3 + 3);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                     static_cast<int>(clean.size()));
  EXPECT_GE(length, 0);
  out.resize(static_cast<size_t>(length) - std::count(clean.end() - std::min<size_t>(2, clean.size()), clean.end(), '='));
  return out;
}

std::vector<std::string> Elements(const std::string& text, const std::string& tag) {
  std::vector<std::string> found;
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t end = text.find(close, at);
    found.push_back(text.substr(at + open.size(), end - at - open.size()));
    at = end;
  }
  return found;
}

// What a chain document installs: root entries (name -> blob) and the
// bundle's certificates that are neither self-issued nor expired.
struct Expected {
  std::map<std::string, Bytes> roots;
  std::set<std::string> ca;
  std::set<std::string> all;  // every certificate of the document
};

Expected ReadDocument(int id) {
  std::ifstream in(std::string(TESSALINE_SOURCE_DIR) + "/resources/CERTIFICATE/" + std::to_string(id) + ".xml");
  std::stringstream text;
  text << in.rdbuf();
  Expected expected;
  const std::vector<std::string> names = Elements(text.str(), "EntryPoint");
  const std::vector<std::string> contents = Elements(text.str(), "Content");
  EXPECT_EQ(names.size(), contents.size());
  for (size_t i = 0; i < names.size(); ++i) {
    expected.roots[names[i]] = DecodeBase64(contents[i]);
    expected.all.insert(names[i]);
  }
  const Bytes p7b = DecodeBase64(Elements(text.str(), "P7bContent").at(0));
  const unsigned char* cursor = p7b.data();
  UniquePtr<PKCS7> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(p7b.size())));
  EXPECT_TRUE(p7 && PKCS7_type_is_signed(p7.get()));
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    const std::string thumbprint = Sha1Hex(Bytes(der, der + length));
    OPENSSL_free(der);
    expected.all.insert(thumbprint);
    const bool self_issued = X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
    const bool expired = X509_cmp_current_time(X509_get0_notAfter(cert)) < 0;
    if (!self_issued && !expired) expected.ca.insert(thumbprint);
  }
  return expected;
}

std::string Fingerprint(const std::string& pem) {
  CommandResult r = RunCommand("openssl x509 -in '" + pem + "' -noout -fingerprint -sha1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string value = r.output.substr(r.output.find('=') + 1);
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == ':' || c == '\n'; }), value.end());
  return value;
}

// The scope as the host left it: reopen the databases.
void Reread() { storage::Database::CloseAll(); }

class InstallMode : public ::testing::Test {
 protected:
  void SetUp() override { scope_ = FreshScopes(); }
  std::string scope_;
};

TEST_F(InstallMode, InstallsTheRsaChainsAndAgainAddsNothing) {
  const Expected production = ReadDocument(208);
  const Expected test = ReadDocument(210);
  std::map<std::string, Bytes> roots = production.roots;
  roots.insert(test.roots.begin(), test.roots.end());
  std::set<std::string> ca = production.ca;
  ca.insert(test.ca.begin(), test.ca.end());
  ASSERT_EQ(roots.size(), 6u);
  ASSERT_EQ(ca.size(), 15u);

  const CommandResult first = Host("-i");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output, "");
  Reread();
  EXPECT_EQ(MachineRootEntries(), roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
  for (int sm2 : {209, 211}) {
    for (const std::string& thumbprint : ReadDocument(sm2).all) {
      EXPECT_EQ(roots.count(thumbprint) + ca.count(thumbprint), 0u) << thumbprint;
    }
  }
  EXPECT_TRUE(StoreThumbprints(false, u"CA").empty());

  const CommandResult second = Host("-I");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, "");
  Reread();
  EXPECT_EQ(MachineRootEntries(), roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
}

TEST_F(InstallMode, ExportedAnchorsVerifyWithOpenssl) {
  ASSERT_EQ(Host("-i").exit_code, 0);
  TempDir dir;
  const CommandResult listed = RunCommand("'" + kAdmin + "' anchors --export '" + dir.path() + "'");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  Reread();
  const std::map<std::string, Bytes> entries = MachineRootEntries();
  const std::set<std::string> ca = StoreThumbprints(true, u"CA");

  // Every exported file is named by the thumbprint openssl computes, holds
  // the stored certificate, and is marked as coming from a chain.
  std::set<std::string> exported;
  std::string roots_pem;
  std::string untrusted_pem;
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = file.path().stem().string();
    EXPECT_EQ(file.path().extension(), ".crt");
    EXPECT_EQ(Fingerprint(file.path().string()), name);
    const Bytes der = PemToDer(file.path().string());
    EXPECT_EQ(Sha1Hex(der), name);
    std::ifstream in(file.path());
    std::stringstream pem;
    pem << in.rdbuf();
    (entries.count(name) ? roots_pem : untrusted_pem) += pem.str();
    exported.insert(name);
  }
  std::set<std::string> stored;
  for (const auto& [name, blob] : entries) stored.insert(name);
  stored.insert(ca.begin(), ca.end());
  EXPECT_EQ(exported, stored);
  for (const std::string& name : exported) {
    EXPECT_NE(listed.output.find(name + "\tchain 2"), std::string::npos) << name;
  }
  // Each root entry's blob ends with its certificate.
  for (const auto& [name, blob] : entries) {
    const Bytes der = PemToDer(dir.File(name + ".crt"));
    ASSERT_GE(blob.size(), der.size());
    EXPECT_TRUE(std::equal(der.begin(), der.end(), blob.end() - static_cast<long>(der.size()))) << name;
  }

  WriteFileText(dir.File("roots.pem"), roots_pem);
  WriteFileText(dir.File("untrusted.pem"), untrusted_pem);
  for (const std::string& name : ca) {
    const CommandResult verified = RunCommand("openssl verify -CAfile roots.pem -untrusted untrusted.pem " + name +
                                              ".crt", dir.path());
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
    EXPECT_NE(verified.output.find(": OK"), std::string::npos) << verified.output;
  }
}

TEST_F(InstallMode, RemovesPlantedRetiredCertificates) {
  const std::vector<std::string> rsa_intermediates = {"rsa-row1", "rsa-row3", "rsa-row5", "rsa-row7", "rsa-row8"};
  const std::vector<std::string> retired_roots = {"rsa-row2", "rsa-row4", "rsa-row6", "rsa-row9",
                                                  "sm2-row3", "sm2-row5", "sm2-row8"};
  for (const std::string& name : rsa_intermediates) {
    AddToStore(true, u"CA", RetiredCertificate(name));
    AddToStore(false, u"CA", RetiredCertificate(name));
  }
  AddToStore(false, u"CA", RetiredCertificate("sm2-row1"));
  for (const std::string& name : retired_roots) {
    AddToStore(true, u"ROOT", RetiredCertificate(name));
    AddToStore(true, u"CA", RetiredCertificate(name));
    AddToStore(false, u"ROOT", RetiredCertificate(name));
  }
  const Bytes look_alike = RetiredCertificate("rsa-row1-other-serial");
  AddToStore(true, u"CA", look_alike);
  const std::set<std::string> user_roots = StoreThumbprints(false, u"ROOT");

  // The admin command marks what install mode will remove.
  const CommandResult before = RunCommand("'" + kAdmin + "' anchors");
  EXPECT_NE(before.output.find(Sha1Hex(RetiredCertificate("rsa-row1")) + "\tretired"), std::string::npos);
  EXPECT_NE(before.output.find(Sha1Hex(look_alike) + "\t-"), std::string::npos);
  Reread();

  ASSERT_EQ(Host("-i").exit_code, 0);
  Reread();
  const Expected production = ReadDocument(208);
  const Expected test = ReadDocument(210);
  std::set<std::string> ca = production.ca;
  ca.insert(test.ca.begin(), test.ca.end());
  ca.insert(Sha1Hex(look_alike));
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
  EXPECT_TRUE(StoreThumbprints(false, u"CA").empty());
  EXPECT_EQ(MachineRootEntries().size(), 6u);
  EXPECT_EQ(StoreThumbprints(false, u"ROOT"), user_roots);
}

TEST_F(InstallMode, AsAnOrdinaryUserChangesNothingAndSaysWhy) {
  ASSERT_EQ(Host("-i").exit_code, 0);
  Reread();
  // A machine scope this user may read but not write: owned by root when
  // the tests run as root (the host then runs as nobody), read-only
  // otherwise.
  TempDir shared;
  chmod(shared.path().c_str(), 0755);
  const std::string machine = shared.File("machine");
  std::filesystem::copy(scope_ + "/machine", machine);
  const std::string logs = shared.File("logs");
  std::filesystem::create_directory(logs);
  chmod(logs.c_str(), 0777);
  const std::string empty_machine = shared.File("empty");
  std::filesystem::create_directory(empty_machine);
  std::string user_prefix;
  if (geteuid() == 0) {
    user_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else {
    for (const auto& file : std::filesystem::directory_iterator(machine)) chmod(file.path().c_str(), 0444);
    chmod(machine.c_str(), 0555);
    chmod(empty_machine.c_str(), 0555);
  }
  auto snapshot = [](const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      files[file.path().filename().string()] = ReadFileBytes(file.path().string());
    }
    return files;
  };
  for (const std::string& dir : {machine, empty_machine}) {
    const auto before = snapshot(dir);
    const std::string trace = logs + "/trace" + std::to_string(before.size());
    const CommandResult run = Host("-i", "env TESSALINE_MACHINE_DIR='" + dir + "' XDG_DATA_HOME='" + logs +
                                             "' TESSALINE_TRACE=0x3 TESSALINE_TRACE_FILE='" + trace + "' " +
                                             user_prefix);
    EXPECT_EQ(run.exit_code, 0) << dir;
    EXPECT_EQ(run.output, "") << dir;
    EXPECT_EQ(snapshot(dir), before) << dir;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("needs root"), std::string::npos) << text.str();
  }
  EXPECT_FALSE(std::filesystem::exists(logs + "/tessaline"));
}

TEST_F(InstallMode, OnlyASingleDashIArgumentSelectsIt) {
  const CommandResult run = Host("-i x");
  EXPECT_EQ(run.output, "");
  Reread();
  EXPECT_TRUE(MachineRootEntries().empty());
  EXPECT_TRUE(StoreThumbprints(true, u"CA").empty());
}

}  // namespace
}  // namespace tessaline::test
