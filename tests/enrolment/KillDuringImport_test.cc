// The host killed with SIGKILL at random moments while it installs an
// encryption key pair: every container is found either as it was (the
// temporary key, no encryption certificate) or complete (the encryption key
// pair and its certificate), and the user database stays intact.
#include <random>

#include "tests/enrolment/EnrolmentSupport.h"
#include "tests/enrolment/KillSupport.h"

namespace tessaline::test {
namespace {

// The loop that builds requests runs one more time than this, and that extra request is used for
// the timing run, so exactly this many killed trials remain, which is the total checked after the
// loop.
constexpr int kTrialsPerRoute = 60;

// Kind also picks the test authority: an RSA authority for kRsaPlain, an SM2 one for any other
// kind.
struct Route {
  const char* label;
  const char* provider;
  int bits;
  const char* algorithm;
  testca::EnvelopeKind kind;
};

// Lets gtest print a parameter by its label instead of its raw bytes.
void PrintTo(const Route& r, std::ostream* os) { *os << r.label; }

// Everything one container needs: the request to import into, and the keys and certificate that
// tell its state apart after a kill.
struct Pending {
  Generated generated;
  testca::DoubleIssue issue;
  Bytes temporary_key;  // SubjectPublicKeyInfo of the request's temporary key
  Bytes encryption_key;
  Bytes encryption_der;
};

class KillDuringImportTest : public ::testing::TestWithParam<Route> {};

TEST_P(KillDuringImportTest, ContainersAreBeforeOrAfterAndTheDatabaseIntact) {
  const Route& route = GetParam();
  // Microsoft providers are checked through the personal store, and the others through the
  // certificate held on the container's key.
  const bool microsoft = std::string(route.provider).find("Microsoft") != std::string::npos;
  testca::TestAuthority ca =
      testca::TestAuthority::Create(route.kind == testca::EnvelopeKind::kRsaPlain ? testca::Algorithm::kRsa
                                                                                  : testca::Algorithm::kSm2);
  // Every request in one host session, every signing certificate in another.
  std::vector<std::string> requests = {SetCspInfo(route.bits, route.provider), SetKeyAlgorithm(route.algorithm)};
  // With i <= kTrialsPerRoute this adds kTrialsPerRoute + 1 request pairs.
  for (int i = 0; i <= kTrialsPerRoute; ++i) {
    requests.push_back(Requisition(kSubject, 2, 0));
    requests.push_back(GetContainer());
  }
  const std::vector<Response> generated = RunSession(requests);
  ASSERT_EQ(generated.size(), requests.size());
  std::vector<Pending> pending;
  std::vector<std::string> sign_imports;
  testca::EnvelopeOptions options;
  options.kind = route.kind;
  options.rsa_bits = static_cast<unsigned>(route.bits);
  // Answers 0 and 1 belong to the two settings, and each pair after them is a request and its
  // container name. For example, 61 pairs give 124 answers, so i runs 2, 4, ..., 122.
  for (size_t i = 2; i + 1 < generated.size(); i += 2) {
    ASSERT_EQ(generated[i].errorcode, 0);
    Pending p;
    p.generated = {generated[i].text, generated[i + 1].text};
    p.issue = ca.IssueDouble(p.generated.request, options);
    p.temporary_key = testca::PublicKeyInfo(testca::ReadRequest(p.generated.request).temporary_key.get());
    p.encryption_key = testca::PublicKeyInfo(testca::PrivateKeyFromDer(p.issue.encryption_private_key_der).get());
    p.encryption_der = testca::Base64Decode(p.issue.encryption_certificate);
    sign_imports.push_back(ImportSignCert(2, p.issue.signing_certificate, p.generated.container));
    pending.push_back(std::move(p));
  }
  // All signing certificates go in first, so each container starts the kills with its temporary
  // exchange key and its signing certificate.
  ExpectSucceeded(Install(route.provider, route.bits, route.algorithm, sign_imports));

  const auto input_for = [&](const Pending& p) {
    return Frame(SetCspInfo(route.bits, route.provider)) + Frame(SetKeyAlgorithm(route.algorithm)) +
           Frame(ImportEncryptCert(p.issue.envelope, p.issue.encryption_certificate, p.generated.container, 0));
  };
  const auto installed_certificate = [&](const Pending& p) {
    // In the store, the certificate only counts when it is linked to a key in the same container
    // under the exchange key spec.
    if (!microsoft) return KeyCertificate(route.provider, p.generated.container, AT_KEYEXCHANGE) == p.encryption_der;
    for (const StoredCertificate& stored : MyStore()) {
      if (stored.der == p.encryption_der) {
        return stored.has_key && stored.container == Wide(p.generated.container) && stored.key_spec == AT_KEYEXCHANGE;
      }
    }
    return false;
  };

  // One import left to run its course gives the time the kills spread over.
  const KilledRun finished = RunAndKill(input_for(pending.back()), std::chrono::seconds(30));
  ASSERT_FALSE(finished.killed);
  const Clock::duration whole = finished.ran;
  ASSERT_TRUE(installed_certificate(pending.back()));
  pending.pop_back();

  // A fixed seed makes the kill moments the same on every run.
  std::mt19937 random(20261211);
  std::uniform_int_distribution<int64_t> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
  int before = 0;
  int after = 0;
  for (const Pending& p : pending) {
    (void)RunAndKill(input_for(p), std::chrono::microseconds(moment(random)));
    Container c(route.provider, p.generated.container);
    const Bytes key = PublicKeyInfoDer(c.prov.h, AT_KEYEXCHANGE);
    const bool certificate = installed_certificate(p);
    // Only two states pass: the temporary key with no certificate, or the issued key with its
    // certificate. A new key without its certificate, or the reverse, is a failure.
    if (key == p.temporary_key && !certificate) {
      ++before;
    } else if (key == p.encryption_key && certificate) {
      ++after;
    } else {
      ADD_FAILURE() << p.generated.container << ": exchange key "
                    << (key == p.temporary_key ? "temporary" : key == p.encryption_key ? "new" : "unknown")
                    << ", certificate " << (certificate ? "installed" : "absent");
    }
    // The signing certificate is never touched.
    if (!microsoft) {
      EXPECT_EQ(KeyCertificate(route.provider, p.generated.container, AT_SIGNATURE),
                testca::Base64Decode(p.issue.signing_certificate));
    }
    // The check stops the test at the first damaged database, since every later trial would read
    // the same file.
    ASSERT_EQ(IntegrityCheck(), "ok");
  }
  EXPECT_EQ(before + after, kTrialsPerRoute);
  std::printf("%s: %d killed before the import was complete, %d after (one import %.1f ms)\n", route.label, before,
              after, std::chrono::duration<double, std::milli>(whole).count());
}

// The label names each instance, for example Routes/KillDuringImportTest/VendorSm2.
INSTANTIATE_TEST_SUITE_P(Routes, KillDuringImportTest,
                         ::testing::Values(Route{"PlainRsaEnhanced", kEnhanced, 1024, "RSA",
                                                 testca::EnvelopeKind::kRsaPlain},
                                           Route{"VendorSm2", kVendor, 256, "SM2", testca::EnvelopeKind::kSm2C1C3C2}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tessaline::test
