// NP_Install in a process of its own, as an installer calls it: what it
// leaves in the machine scope against the four chain documents (read with
// OpenSSL), and that every step runs, in order, whatever the ones before
// gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/storage/Database.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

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
  const DocumentAnchors expected = ReadChainDocuments({208, 210, 209, 211});
  EXPECT_EQ(expected.root_entries, 3u + 3u + 4u + 3u);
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
  const DocumentAnchors expected = ReadChainDocuments({208, 210, 209, 211});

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
  const DocumentAnchors expected = ReadChainDocuments({208, 210, 209, 211});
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
