// The host killed with SIGKILL at random moments while it makes SM2
// requests: no container is ever left without all the keys of its request,
// every container a page was told about is there and complete, and the
// user database stays intact.
#include <random>

#include "platform/crypt/ContainerStore.h"
#include "tests/enrolment/EnrolmentSupport.h"
#include "tests/enrolment/KillSupport.h"

namespace tessaline::test {
namespace {

constexpr int kKillsPerRoute = 110;

struct Route {
  const char* label;
  int type;
  std::vector<DWORD> key_specs;  // what a complete container holds
};

void PrintTo(const Route& r, std::ostream* os) { *os << r.label; }

std::vector<crypt::ContainerSummary> Containers() {
  std::vector<crypt::ContainerSummary> all;
  EXPECT_EQ(crypt::ContainerStore::Summaries(std::nullopt, &all), 0u);
  return all;
}

std::vector<DWORD> KeySpecs(const crypt::ContainerSummary& container) {
  std::vector<DWORD> specs;
  for (const auto& key : container.keys) specs.push_back(key.key_spec);
  return specs;
}

class KillDuringRequestTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override { FreshScopes(); }
};

TEST_P(KillDuringRequestTest, ContainersAreAbsentOrCompleteAndTheDatabaseIntact) {
  const Route& route = GetParam();
  std::string input;
  for (const std::string& request :
       {SetCspInfo(256, kVendor), SetKeyAlgorithm("SM2"), Requisition(kSubject, route.type, 0), GetContainer()}) {
    input += Frame(request);
  }
  // One session left to run its course gives the time the kills spread over.
  const KilledRun finished = RunAndKill(input, std::chrono::seconds(30));
  ASSERT_FALSE(finished.killed);
  ASSERT_EQ(SplitFrames(finished.output, nullptr).size(), 4u);

  std::mt19937 random(20261213);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(finished.ran).count());
  size_t expected_containers = 1;
  int killed = 0, before_answer = 0, answered = 0;
  for (int trial = 0; killed < kKillsPerRoute; ++trial) {
    ASSERT_LT(trial, 4 * kKillsPerRoute) << "the host keeps ending before it is killed";
    const KilledRun run = RunAndKill(input, std::chrono::microseconds(moment(random)));
    killed += run.killed ? 1 : 0;
    ASSERT_EQ(IntegrityCheck(), "ok") << "trial " << trial;
    const std::vector<std::string> frames = SplitFrames(run.output, nullptr);
    const bool told = frames.size() >= 3 && frames[2].find("\"errorcode\":0,") != std::string::npos;
    const auto containers = Containers();
    // A request either left nothing or its whole container.
    if (containers.size() == expected_containers + 1) {
      ++expected_containers;
    } else {
      EXPECT_FALSE(told) << "trial " << trial << ": an answered request left no container";
      ASSERT_EQ(containers.size(), expected_containers) << "trial " << trial;
    }
    (told ? answered : before_answer) += 1;
    for (const auto& container : containers) {
      ASSERT_EQ(KeySpecs(container), route.key_specs) << "trial " << trial << ": " << container.name;
    }
    if (frames.size() == 4) {
      const std::string told_name = frames[3].substr(frames[3].find("\"result\":\"") + 10, 38);
      EXPECT_TRUE(ContainerExists(kVendor, told_name)) << told_name;
    }
  }
  // The next host works.
  const Generated next = Generate(kVendor, 256, "SM2", route.type);
  EXPECT_TRUE(ContainerExists(kVendor, next.container));
  EXPECT_EQ(Containers().size(), expected_containers + 1);
  std::printf("%s: %d kills, %d before the request was answered, %d after; %zu containers, all complete "
              "(one session %.1f ms)\n",
              route.label, killed, before_answer, answered, expected_containers,
              std::chrono::duration<double, std::milli>(finished.ran).count());
}

INSTANTIATE_TEST_SUITE_P(Sm2, KillDuringRequestTest,
                         ::testing::Values(Route{"Single", 1, {AT_KEYEXCHANGE}},
                                           Route{"Double", 2, {AT_KEYEXCHANGE, AT_SIGNATURE}}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tessaline::test
