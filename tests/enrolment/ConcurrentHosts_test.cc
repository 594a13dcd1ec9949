// Eight hosts making SM2 requests at once while a ninth lists the user's
// certificates, as several tabs of a browser would: every request
// succeeds, no busy database surfaces, and every container is complete.
#include <thread>

#include "platform/crypt/ContainerStore.h"
#include "tests/enrolment/EnrolmentSupport.h"

namespace tessaline::test {
namespace {

// Eight enrolling hosts with four requests each, plus one listing host that sends forty listings.
constexpr int kHosts = 8;
constexpr int kRequestsPerHost = 4;
constexpr int kListings = 40;

// Builds one listing request; the providers string joins names with "||", as the call below does.
std::string GetAllCertInfo(const std::string& providers) {
  return R"({"function":"VEXA_GetAllCertInfo","params":[")" + providers + "\"]}";
}

TEST(ConcurrentHosts, EightEnrolWhileANinthLists) {
  FreshScopes();
  // Each enrolling host sends 2 setup calls plus 4 pairs of Requisition (type 2) and GetContainer,
  // 10 requests in all.
  std::vector<std::string> enrolment = {SetCspInfo(256, kVendor), SetKeyAlgorithm("SM2")};
  for (int i = 0; i < kRequestsPerHost; ++i) {
    enrolment.push_back(Requisition(kSubject, 2, 0));
    enrolment.push_back(GetContainer());
  }
  std::vector<std::string> listing;
  for (int i = 0; i < kListings; ++i) listing.push_back(GetAllCertInfo(std::string(kVendor) + "||" + kEnhanced));

  // Slot kHosts (index 8) belongs to the lister. Each thread writes only its own slot, so the
  // vector needs no lock.
  std::vector<std::vector<Response>> answers(kHosts + 1);
  std::vector<std::thread> hosts;
  for (int h = 0; h <= kHosts; ++h) {
    hosts.emplace_back([&, h] { answers[h] = RunSession(h == kHosts ? listing : enrolment); });
  }
  for (std::thread& host : hosts) host.join();

  std::vector<std::string> told;
  for (int h = 0; h <= kHosts; ++h) {
    const size_t expected = h == kHosts ? listing.size() : enrolment.size();
    ASSERT_EQ(answers[h].size(), expected) << "host " << h;
    for (size_t i = 0; i < answers[h].size(); ++i) {
      EXPECT_EQ(answers[h][i].errorcode, 0) << "host " << h << ", " << answers[h][i].function;
      // Only enrolling hosts report container names, and only those names are checked for
      // existence at the end.
      if (h < kHosts && answers[h][i].function == "VEXA_GetContainer") told.push_back(answers[h][i].text);
    }
  }
  std::vector<crypt::ContainerSummary> containers;
  ASSERT_EQ(crypt::ContainerStore::Summaries(std::nullopt, &containers), 0u);
  // 8 hosts times 4 requests gives 32, one container per Requisition, so the store must hold no
  // other containers.
  EXPECT_EQ(containers.size(), static_cast<size_t>(kHosts * kRequestsPerHost));
  for (const auto& container : containers) {
    std::vector<DWORD> specs;
    for (const auto& key : container.keys) specs.push_back(key.key_spec);
    // Each type-2 request leaves an exchange key and a signature key, listed in that order.
    EXPECT_EQ(specs, (std::vector<DWORD>{AT_KEYEXCHANGE, AT_SIGNATURE})) << container.name;
  }
  for (const std::string& name : told) EXPECT_TRUE(ContainerExists(kVendor, name)) << name;
}

}  // namespace
}  // namespace tessaline::test
