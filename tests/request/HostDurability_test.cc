// The host under strace: no answer leaves while a write to the user
// database's log is not yet on the disk, so an answer that reports a new key
// can never be taken back by a power failure.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/host/HostProcess.h"
#include "tests/request/HostSession.h"
#include "tests/request/RequestFixture.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

class HostDurabilityTest : public RequestTest {};

// The number after "= " at the end of a system call line, or -1.
int ResultOf(const std::string& line) {
  const size_t equals = line.rfind(" = ");
  return equals == std::string::npos ? -1 : std::atoi(line.c_str() + equals + 3);
}

// The first argument of a call "name(N, ...": the descriptor.
int DescriptorOf(const std::string& line, size_t open_paren) { return std::atoi(line.c_str() + open_paren + 1); }

TEST_F(HostDurabilityTest, EveryLogWriteIsSyncedBeforeTheNextAnswer) {
  TempDir dir;
  std::string input;
  for (const std::string& request : {SetCspInfo(256, Narrow(TL_SM2_PROV_W)), SetKeyAlgorithm("SM2"),
                                     Requisition("CN=Alice", 2, 0), Requisition("CN=Bob", 1, 0)}) {
    input += Frame(request);
  }
  WriteFileText(dir.File("input"), input);
  // The leak checker cannot run under ptrace.
  const CommandResult traced = RunCommand(
      "ASAN_OPTIONS=detect_leaks=0 strace -f -s 64 -e trace=openat,close,write,writev,pwrite64,fsync,fdatasync -o trace.log " TESSALINE_HOST_PATH
      " < input > output",
      dir.path());
  ASSERT_EQ(traced.exit_code, 0) << traced.output;

  std::ifstream log(dir.File("trace.log"));
  std::map<int, bool> log_descriptors;  // the database log's open descriptors
  bool unsynced = false;
  int answers = 0, request_answers = 0, syncs = 0;
  std::string line;
  while (std::getline(log, line)) {
    const size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    // "PID  name(...": the process id is padded with spaces.
    const size_t name = line.find_first_not_of(' ', line.find(' '));
    if (name == std::string::npos || name > paren) continue;
    const std::string call = line.substr(name, paren - name);
    if (call == "openat") {
      if (line.find("user.db-wal\"") != std::string::npos && ResultOf(line) >= 0) log_descriptors[ResultOf(line)] = true;
    } else if (call == "close") {
      log_descriptors.erase(DescriptorOf(line, paren));
    } else if ((call == "write" || call == "pwrite64") && log_descriptors.count(DescriptorOf(line, paren)) != 0) {
      unsynced = true;
    } else if ((call == "fsync" || call == "fdatasync") && log_descriptors.count(DescriptorOf(line, paren)) != 0) {
      unsynced = false;
      ++syncs;
    } else if ((call == "write" || call == "writev") && DescriptorOf(line, paren) == 1) {
      ++answers;
      const bool request_answer = line.find("VEXA_PKCS10CertRequisition") != std::string::npos;
      request_answers += request_answer ? 1 : 0;
      EXPECT_FALSE(unsynced) << "answer " << answers << " left before the log was synced: " << line;
    }
  }
  EXPECT_EQ(answers, 4);
  EXPECT_EQ(request_answers, 2);
  EXPECT_GE(syncs, 2);
}

}  // namespace
}  // namespace tessaline::test
