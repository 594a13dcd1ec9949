// The host program's install mode and the admin command's anchors command,
// run as programs. What should be installed is read from the committed
// documents with OpenSSL; what was installed is checked with the openssl
// command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/storage/Database.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// Host and admin programs are run from the build tree, so the tests need a built tree.
const std::string kHost = std::string(TESSALINE_BINARY_DIR) + "/bin/TessalineHost.TALVEN.x86";
const std::string kAdmin = std::string(TESSALINE_BINARY_DIR) + "/bin/tessaline";

// Runs the host with ARGS, nothing on standard input; OUTPUT is its
// standard output alone.
CommandResult Host(const std::string& args, const std::string& prefix = "") {
  // The prefix goes before the quoted program path, so callers can add env assignments or a
  // setpriv command; stderr is dropped, so output holds stdout alone.
  return RunCommand(prefix + "'" + kHost + "' " + args + " </dev/null 2>/dev/null");
}

// Keeps the text after '=' and strips colons and the newline, giving the same form as Sha1Hex,
// which the export test compares both against the file name.
std::string Fingerprint(const std::string& pem) {
  CommandResult r = RunCommand("openssl x509 -in '" + pem + "' -noout -fingerprint -sha1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string value = r.output.substr(r.output.find('=') + 1);
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == ':' || c == '\n'; }), value.end());
  return value;
}

// The scope as the host left it: reopen the databases.
void Reread() { storage::Database::CloseAll(); }

// Every test starts from fresh scopes; scope_ is their root, holding the machine directory and the
// user's data directory.
class InstallMode : public ::testing::Test {
 protected:
  void SetUp() override { scope_ = FreshScopes(); }
  std::string scope_;
};

TEST_F(InstallMode, InstallsTheRsaChainsAndAgainAddsNothing) {
  // The expected result comes from the two RSA chain documents: 6 roots and 15 CA certificates.
  const DocumentAnchors rsa = ReadChainDocuments({208, 210});
  const std::map<std::string, Bytes>& roots = rsa.roots;
  const std::set<std::string>& ca = rsa.ca;
  ASSERT_EQ(roots.size(), 6u);
  ASSERT_EQ(ca.size(), 15u);

  const CommandResult first = Host("-i");
  EXPECT_EQ(first.exit_code, 0);
  // Install mode prints nothing to standard output on success.
  EXPECT_EQ(first.output, "");
  Reread();
  EXPECT_EQ(MachineRootEntries(), roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
  // No certificate of the two SM2 chain documents may reach either machine store.
  for (int sm2 : {209, 211}) {
    for (const std::string& thumbprint : ReadChainDocument(sm2).all) {
      EXPECT_EQ(roots.count(thumbprint) + ca.count(thumbprint), 0u) << thumbprint;
    }
  }
  // Installing writes the machine stores only; the user's CA store stays empty.
  EXPECT_TRUE(StoreThumbprints(false, u"CA").empty());

  // Again, as "-I", with input waiting that install mode leaves unread.
  const CommandResult second =
      RunCommand("printf 'unread' | { '" + kHost + "' -I 2>/dev/null; status=$?; cat; exit $status; }");
  // The cat after the host prints whatever input is left, so "unread" shows -I read none of it;
  // the group exits with the host's status, which is what is checked.
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, "unread");
  Reread();
  // After the second run both machine stores hold the same entries as after the first.
  EXPECT_EQ(MachineRootEntries(), roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
}

TEST_F(InstallMode, BothImportsRunWhenTheRemovalFails) {
  // The user's database is no database: the current-user step of every
  // intermediate row fails.
  std::filesystem::create_directories(scope_ + "/user/tessaline");
  // 4096 bytes of 'x' in place of the user database make each current-user removal step fail.
  WriteFileText(scope_ + "/user/tessaline/user.db", std::string(4096, 'x'));
  const std::string trace = scope_ + "/trace.txt";
  // Tracing to a file lets the test see which steps ran even though stderr is dropped.
  const CommandResult run = Host("-i", "env TESSALINE_TRACE=0x3 TESSALINE_TRACE_FILE='" + trace + "' ");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
  const Bytes text = ReadFileBytes(trace);
  // The trace names the failing user-store step, yet both RSA imports below are complete, so a
  // failed removal does not stop installation.
  EXPECT_NE(std::string(text.begin(), text.end()).find("DeleteCertificateFromStore(user)"), std::string::npos);
  Reread();
  const DocumentAnchors rsa = ReadChainDocuments({208, 210});
  EXPECT_EQ(MachineRootEntries(), rsa.roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), rsa.ca);
}

TEST_F(InstallMode, ExportedAnchorsVerifyWithOpenssl) {
  ASSERT_EQ(Host("-i").exit_code, 0);
  TempDir dir;
  // The export runs after a fresh install, so every stored anchor should come from a chain
  // document.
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
    // The file name without ".crt" must be the thumbprint, checked against both openssl's
    // fingerprint and Sha1Hex of the decoded DER.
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
  // The exported names equal the union of root entries and machine CA thumbprints: nothing is
  // missing and nothing extra.
  EXPECT_EQ(exported, stored);
  for (const std::string& name : exported) {
    // The admin command's listing shows each exported thumbprint followed by a tab and "chain 2".
    EXPECT_NE(listed.output.find(name + "\tchain 2"), std::string::npos) << name;
  }
  // Each root entry's blob ends with its certificate.
  for (const auto& [name, blob] : entries) {
    const Bytes der = PemToDer(dir.File(name + ".crt"));
    // A root blob may carry bytes before the certificate; the size check keeps blob.end() -
    // der.size() inside the blob before comparing the tail.
    ASSERT_GE(blob.size(), der.size());
    EXPECT_TRUE(std::equal(der.begin(), der.end(), blob.end() - static_cast<long>(der.size()))) << name;
  }

  WriteFileText(dir.File("roots.pem"), roots_pem);
  WriteFileText(dir.File("untrusted.pem"), untrusted_pem);
  for (const std::string& name : ca) {
    // Running in the export directory lets the relative file names resolve; each CA certificate
    // must chain to an exported root.
    const CommandResult verified = RunCommand("openssl verify -CAfile roots.pem -untrusted untrusted.pem " + name +
                                              ".crt", dir.path());
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
    EXPECT_NE(verified.output.find(": OK"), std::string::npos) << verified.output;
  }
}

TEST_F(InstallMode, RemovesPlantedRetiredCertificates) {
  // RSA rows 1, 3, 5, 7 and 8 are the 'I' letters of "IRIRIRIIR"; the roots list takes the 'R'
  // rows of both tables.
  const std::vector<std::string> rsa_intermediates = {"rsa-row1", "rsa-row3", "rsa-row5", "rsa-row7", "rsa-row8"};
  const std::vector<std::string> retired_roots = {"rsa-row2", "rsa-row4", "rsa-row6", "rsa-row9",
                                                  "sm2-row3", "sm2-row5", "sm2-row8"};
  for (const std::string& name : rsa_intermediates) {
    AddToStore(true, u"CA", RetiredCertificate(name));
    AddToStore(false, u"CA", RetiredCertificate(name));
  }
  // sm2-row1, an intermediate, is planted in the user's CA store alone.
  AddToStore(false, u"CA", RetiredCertificate("sm2-row1"));
  // Each retired root goes to the machine ROOT and CA stores and to the user's ROOT store.
  for (const std::string& name : retired_roots) {
    AddToStore(true, u"ROOT", RetiredCertificate(name));
    AddToStore(true, u"CA", RetiredCertificate(name));
    AddToStore(false, u"ROOT", RetiredCertificate(name));
  }
  // The look-alike sits only in the machine CA store and must survive install mode.
  const Bytes look_alike = RetiredCertificate("rsa-row1-other-serial");
  AddToStore(true, u"CA", look_alike);
  const std::set<std::string> user_roots = StoreThumbprints(false, u"ROOT");

  // The admin command marks what install mode will remove.
  const CommandResult before = RunCommand("'" + kAdmin + "' anchors");
  // The anchors listing marks a retired thumbprint with "\tretired" and an unmatched one with
  // "\t-".
  EXPECT_NE(before.output.find(Sha1Hex(RetiredCertificate("rsa-row1")) + "\tretired"), std::string::npos);
  EXPECT_NE(before.output.find(Sha1Hex(look_alike) + "\t-"), std::string::npos);
  // The admin command may have changed the databases, so they are reopened before the host runs.
  Reread();

  ASSERT_EQ(Host("-i").exit_code, 0);
  Reread();
  // The expected machine CA store is the documents' CA set plus the look-alike.
  std::set<std::string> ca = ReadChainDocuments({208, 210}).ca;
  ca.insert(Sha1Hex(look_alike));
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
  // The user's CA store is emptied: all five RSA intermediates and sm2-row1 are gone.
  EXPECT_TRUE(StoreThumbprints(false, u"CA").empty());
  // Six root entries, the same count the RSA documents yield, so none of the seven planted retired
  // roots is left.
  EXPECT_EQ(MachineRootEntries().size(), 6u);
  // The user's ROOT store keeps every planted root.
  EXPECT_EQ(StoreThumbprints(false, u"ROOT"), user_roots);
}

TEST_F(InstallMode, AsAnOrdinaryUserChangesNothingAndSaysWhy) {
  ASSERT_EQ(Host("-i").exit_code, 0);
  Reread();
  // A machine scope this user may read but not write: owned by root when
  // the tests run as root (the host then runs as nobody), read-only
  // otherwise.
  TempDir shared;
  // 0755 lets another user enter the directory when the host runs under another uid.
  chmod(shared.path().c_str(), 0755);
  const std::string machine = shared.File("machine");
  std::filesystem::copy(scope_ + "/machine", machine);
  const std::string logs = shared.File("logs");
  std::filesystem::create_directory(logs);
  // The logs directory is world-writable so the host can write its trace as any user.
  chmod(logs.c_str(), 0777);
  // An empty machine directory covers the case of no database at all.
  const std::string empty_machine = shared.File("empty");
  std::filesystem::create_directory(empty_machine);
  std::string user_prefix;
  if (geteuid() == 0) {
    user_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else {
    // Without root the files and directories are made read-only, so the same user can read the
    // scope but not write it.
    for (const auto& file : std::filesystem::directory_iterator(machine)) chmod(file.path().c_str(), 0444);
    chmod(machine.c_str(), 0555);
    chmod(empty_machine.c_str(), 0555);
  }
  // Maps each file name to its bytes, so any change to a file shows in the comparison.
  auto snapshot = [](const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      files[file.path().filename().string()] = ReadFileBytes(file.path().string());
    }
    return files;
  };
  for (const std::string& dir : {machine, empty_machine}) {
    const auto before = snapshot(dir);
    // The trace name carries the directory's file count, so the empty directory's run writes
    // trace0 and the two runs keep separate traces.
    const std::string trace = logs + "/trace" + std::to_string(before.size());
    // XDG_DATA_HOME points into logs; the final check shows the host created no tessaline
    // directory there.
    const CommandResult run = Host("-i", "env TESSALINE_MACHINE_DIR='" + dir + "' XDG_DATA_HOME='" + logs +
                                             "' TESSALINE_TRACE=0x3 TESSALINE_TRACE_FILE='" + trace + "' " +
                                             user_prefix);
    EXPECT_EQ(run.exit_code, 0) << dir;
    EXPECT_EQ(run.output, "") << dir;
    // The directory's files must be byte-for-byte unchanged.
    EXPECT_EQ(snapshot(dir), before) << dir;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    // Nothing is printed, so the trace is the only place the reason appears.
    EXPECT_NE(text.str().find("needs root"), std::string::npos) << text.str();
  }
  EXPECT_FALSE(std::filesystem::exists(logs + "/tessaline"));
}

TEST_F(InstallMode, OnlyASingleDashIArgumentSelectsIt) {
  // A second argument keeps the host out of install mode; the exit code is not checked, only that
  // nothing was installed.
  const CommandResult run = Host("-i x");
  EXPECT_EQ(run.output, "");
  Reread();
  EXPECT_TRUE(MachineRootEntries().empty());
  EXPECT_TRUE(StoreThumbprints(true, u"CA").empty());
}

}  // namespace
}  // namespace tessaline::test
