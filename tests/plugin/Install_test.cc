// NP_Install in a process of its own, as an installer calls it: what it
// leaves in the machine scope against the four chain documents (read with
// OpenSSL), and that every step runs, in order, whatever the ones before
// gave.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/OpenSsl.h"
#include "platform/storage/Database.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

Bytes DecodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  }
  Bytes out(clean.size() / 4 * 3 + 3);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                     static_cast<int>(clean.size()));
  EXPECT_GE(length, 0);
  const size_t padding = static_cast<size_t>(std::count(clean.end() - std::min<size_t>(2, clean.size()), clean.end(), '='));
  out.resize(static_cast<size_t>(std::max(length, 0)) - padding);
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

// What the four documents install: root entries (name -> blob), and the
// bundles' certificates that are neither self-issued nor expired.
struct Anchors {
  std::map<std::string, Bytes> roots;
  std::set<std::string> ca;
  size_t root_entries = 0;
};

Anchors ReadChains(std::initializer_list<int> ids, std::vector<size_t>* root_counts) {
  Anchors anchors;
  for (const int id : ids) {
    std::ifstream in(std::string(TESSALINE_SOURCE_DIR) + "/resources/CERTIFICATE/" + std::to_string(id) + ".xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> names = Elements(text.str(), "EntryPoint");
    const std::vector<std::string> contents = Elements(text.str(), "Content");
    EXPECT_EQ(names.size(), contents.size());
    root_counts->push_back(names.size());
    for (size_t i = 0; i < names.size(); ++i) anchors.roots[names[i]] = DecodeBase64(contents[i]);
    anchors.root_entries += names.size();
    const Bytes p7b = DecodeBase64(Elements(text.str(), "P7bContent").at(0));
    const unsigned char* cursor = p7b.data();
    UniquePtr<PKCS7> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(p7b.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get())) {
      ADD_FAILURE() << "no bundle in " << id;
      continue;
    }
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* cert = sk_X509_value(certs, i);
      unsigned char* der = nullptr;
      const int length = i2d_X509(cert, &der);
      const std::string thumbprint = Sha1Hex(Bytes(der, der + length));
      OPENSSL_free(der);
      const bool self_issued = X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
      const bool expired = X509_cmp_current_time(X509_get0_notAfter(cert)) < 0;
      if (!self_issued && !expired) anchors.ca.insert(thumbprint);
    }
  }
  return anchors;
}

const std::string kRunner = TESSALINE_INSTALL_RUNNER;

// A user and a machine scope of their own, and a trace file.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = dir_.File("user");
    machine_ = dir_.File("machine");
    trace_ = dir_.File("trace.txt");
  }
  void TearDown() override { FreshScopes(); }

  // NP_Install in a new process; then this process reads its scopes.
  void Install(const std::string& start) {
    const CommandResult run = RunCommand("XDG_DATA_HOME='" + user_ + "' TESSALINE_MACHINE_DIR='" + machine_ +
                                         "' TESSALINE_TRACE=0xf TESSALINE_TRACE_FILE='" + trace_ + "' '" + kRunner +
                                         "' " + start);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    storage::Database::CloseAll();
    setenv("XDG_DATA_HOME", user_.c_str(), 1);
    setenv("TESSALINE_MACHINE_DIR", machine_.c_str(), 1);
  }

  // The trace lines of NP_Install's own steps, in order.
  std::vector<std::string> InstallSteps() {
    std::ifstream in(trace_);
    std::vector<std::string> steps;
    for (std::string line; std::getline(in, line);) {
      if (line.find("NP_Install - ") != std::string::npos) steps.push_back(line);
    }
    return steps;
  }

  std::string TraceText() {
    std::ifstream in(trace_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir_;
  std::string user_, machine_, trace_;
};

const char* const kStepOrder[] = {
    "DeleteRSADiscardCert", "DeleteSM2DiscardCert", "ImportCertificateChainfromResoure(208)",
    "ImportCertificateChainfromResoure(210)", "ImportCertificateChainfromResoure(209)",
    "ImportCertificateChainfromResoure(211)"};

// The six steps, in order; FAILED[i] says whether step i reported failure.
void ExpectSteps(const std::vector<std::string>& steps, const std::vector<bool>& failed) {
  ASSERT_EQ(steps.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NE(steps[i].find(std::string("NP_Install - ") + kStepOrder[i]), std::string::npos) << steps[i];
    EXPECT_EQ(steps[i].find("(0x00000000)") == std::string::npos, failed[i]) << steps[i];
  }
}

TEST_F(InstallTest, InstallsAllFourChainsAndAgainAddsNothing) {
  std::vector<size_t> root_counts;
  const Anchors expected = ReadChains({208, 210, 209, 211}, &root_counts);
  EXPECT_EQ(root_counts, (std::vector<size_t>{3, 3, 4, 3}));
  ASSERT_EQ(expected.roots.size(), 13u);

  Install("--initialize");
  ExpectSteps(InstallSteps(), {false, false, false, false, false, false});
  EXPECT_EQ(MachineRootEntries(), expected.roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), expected.ca);
  EXPECT_TRUE(StoreThumbprints(false, u"CA").empty());

  Install("--initialize");
  EXPECT_EQ(MachineRootEntries(), expected.roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), expected.ca);
}

TEST_F(InstallTest, EveryStepRunsWhenTheFirstFails) {
  // The user's database is no database: removing the retired intermediates
  // from the user's "CA" store fails in the first step (and the second).
  ASSERT_EQ(RunCommand("mkdir -p '" + user_ + "/tessaline'").exit_code, 0);
  WriteFileText(user_ + "/tessaline/user.db", std::string(4096, 'x'));
  std::vector<size_t> root_counts;
  const Anchors expected = ReadChains({208, 210, 209, 211}, &root_counts);

  Install("--initialize");
  const std::string trace = TraceText();
  const size_t first_failure = trace.find("DeleteIntermediateCert - DeleteCertificateFromStore(user)");
  ASSERT_NE(first_failure, std::string::npos) << trace;
  EXPECT_LT(first_failure, trace.find("NP_Install - DeleteRSADiscardCert"));
  ExpectSteps(InstallSteps(), {false, false, false, false, false, false});
  EXPECT_EQ(MachineRootEntries(), expected.roots);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), expected.ca);
}

TEST_F(InstallTest, StepsThatFailAreTracedAndSwallowed) {
  // A machine database that is no database: every import fails.
  ASSERT_EQ(RunCommand("mkdir -p '" + machine_ + "'").exit_code, 0);
  WriteFileText(machine_ + "/machine.db", std::string(4096, 'x'));
  Install("--initialize");
  ExpectSteps(InstallSteps(), {false, false, true, true, true, true});
}

TEST_F(InstallTest, WithoutNpInitializeOrAfterNpShutdownItTracesNothing) {
  std::vector<size_t> root_counts;
  const Anchors expected = ReadChains({208, 210, 209, 211}, &root_counts);
  Install("");
  EXPECT_EQ(TraceText(), "");
  EXPECT_EQ(MachineRootEntries(), expected.roots);

  Install("--shut-down-first");
  EXPECT_NE(TraceText().find("NP_Initialize"), std::string::npos);
  EXPECT_TRUE(InstallSteps().empty());
  EXPECT_EQ(MachineRootEntries(), expected.roots);
}

}  // namespace
}  // namespace tessaline::test
