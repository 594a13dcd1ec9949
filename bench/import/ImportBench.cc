// What a page waits for when it installs what the authority issued: one
// VEXA_ImportSignCert and one VEXA_ImportEncryptCert through a running host,
// for an RSA-2048 double certificate on the plain route ("Microsoft Enhanced
// Cryptographic Provider v1.0") and an SM2 one on the vendor route, beside
// OpenSSL doing the same cryptographic work in-process (decoding the
// certificate, decrypting the session key and the private key, checking the
// pair against the certificate, one durable write).
//
// The certificates and envelopes come from the test authority. An envelope
// is addressed to the container's current exchange key, so the host's
// encryption imports alternate between two key pairs A and B: the first
// envelope (to the request's temporary key) installs A, then envelopes
// A -> B and B -> A take turns. The signing certificate is imported again
// and again into the same container; each time replaces the last.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/import/OpensslInstall.h"
#include "bench/support/HostSession.h"
#include "bench/support/PrivateScopes.h"
#include "tools/authority/TestAuthority.h"

namespace {

using tessaline::bench::HostSession;
using tessaline::bench::PrivateScopes;
namespace testca = tessaline::testca;

constexpr char kSubject[] = "CN=Alice Zhang,OU=Retail,O=Example Bank,C=CN";

struct Route {
  const char* provider;
  int bits;
  const char* algorithm;
  testca::EnvelopeKind kind;
};
const Route kPlainRsa{"Microsoft Enhanced Cryptographic Provider v1.0", 2048, "RSA", testca::EnvelopeKind::kRsaPlain};
const Route kVendorSm2{"Tessaline SM2 Cryptographic Service Provider v1.0", 256, "SM2",
                       testca::EnvelopeKind::kSm2C1C3C2};

PrivateScopes& TheScope() {
  static PrivateScopes scope;
  return scope;
}

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "import_bench: %s failed\n", what);
  std::abort();
}

// The response's "result" text when "errorcode" is 0; empty otherwise.
std::string Result(const std::string& response) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(response.c_str()), &cJSON_Delete);
  const cJSON* code = cJSON_GetObjectItem(json.get(), "errorcode");
  const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(json.get(), "result"));
  return cJSON_IsNumber(code) && code->valuedouble == 0 && text != nullptr ? text : "";
}

bool Succeeded(const std::string& response) {
  return response.find("\"errorcode\":0,") != std::string::npos && response.find("true") != std::string::npos;
}

// One host session with a double-certificate request made through it, and
// what the authority issued for it.
class Enrolled {
 public:
  explicit Enrolled(const Route& route) : host_(TESSALINE_HOST_PATH) {
    TheScope();
    const bool sm2 = route.kind == testca::EnvelopeKind::kSm2C1C3C2;
    Require(Succeeded(host_.Ask(R"({"function":"VEXA_SetCSPInfo","params":[)" + std::to_string(route.bits) + ",\"" +
                                route.provider + "\"]}")) &&
                Succeeded(host_.Ask(std::string(R"({"function":"VEXA_SetKeyAlgorithm","params":[")") +
                                    route.algorithm + "\"]}")),
            "host set-up");
    const std::string request = Result(host_.Ask(
        std::string(R"({"function":"VEXA_PKCS10CertRequisition","params":[")") + kSubject + "\",2,0]}"));
    container_ = Result(host_.Ask(R"({"function":"VEXA_GetContainer","params":[]})"));
    Require(!request.empty() && !container_.empty(), "the request");

    testca::TestAuthority ca = testca::TestAuthority::Create(sm2 ? testca::Algorithm::kSm2 : testca::Algorithm::kRsa);
    testca::Request read = testca::ReadRequest(request);
    signing_certificate_ = ca.IssueFor(read.public_key.get(), read.subject_der, testca::Usage::kSigning);
    testca::EnvelopeOptions options;
    options.kind = route.kind;
    options.rsa_bits = static_cast<unsigned>(route.bits);
    for (int i = 0; i < 2; ++i) {
      pairs_[i] = sm2 ? testca::GenerateSm2Key() : testca::GenerateRsaKey(options.rsa_bits);
      certificates_[i] = ca.IssueFor(pairs_[i].get(), read.subject_der, testca::Usage::kEncryption);
    }
    envelopes_[0] = testca::BuildEnvelope(pairs_[1].get(), pairs_[0].get(), options);
    envelopes_[1] = testca::BuildEnvelope(pairs_[0].get(), pairs_[1].get(), options);
    signing_key_ = std::move(read.public_key);
    Require(Succeeded(host_.Ask(ImportEncrypt(testca::BuildEnvelope(read.temporary_key.get(), pairs_[0].get(), options),
                                              certificates_[0]))),
            "the first encryption key import");
  }

  HostSession& host() { return host_; }
  std::string ImportSign() const {
    return R"({"function":"VEXA_ImportSignCert","params":[2,")" + signing_certificate_ + "\",\"" + container_ + "\"]}";
  }
  // The next encryption key import: the key pair the container does not hold.
  std::string NextImportEncrypt() {
    held_ = 1 - held_;
    return ImportEncrypt(envelopes_[held_], certificates_[held_]);
  }

  const std::string& signing_certificate() const { return signing_certificate_; }
  EVP_PKEY* signing_key() const { return signing_key_.get(); }
  // An envelope for OpenSSL to open: B addressed to A, with B's certificate.
  const std::string& envelope() const { return envelopes_[1]; }
  const std::string& encryption_certificate() const { return certificates_[1]; }
  EVP_PKEY* temporary_key() const { return pairs_[0].get(); }

 private:
  std::string ImportEncrypt(const std::string& envelope, const std::string& certificate) const {
    return R"({"function":"VEXA_ImportEncryptCert","params":[")" + envelope + "\",\"" + certificate + "\",\"" +
           container_ + "\",0]}";
  }

  HostSession host_;
  std::string container_;
  std::string signing_certificate_;
  testca::PKey signing_key_;
  testca::PKey pairs_[2];
  std::string certificates_[2];
  std::string envelopes_[2];  // [i] installs pair i over the other one
  int held_ = 0;
};

Enrolled& PlainRsa() {
  static Enrolled enrolled(kPlainRsa);
  return enrolled;
}
Enrolled& VendorSm2() {
  static Enrolled enrolled(kVendorSm2);
  return enrolled;
}

void ThroughHost(benchmark::State& state, Enrolled& (*enrolled)(), bool encryption) {
  Enrolled& e = enrolled();
  const double cpu_before = e.host().CpuSeconds();
  for (auto _ : state) {
    if (!Succeeded(e.host().Ask(encryption ? e.NextImportEncrypt() : e.ImportSign()))) {
      state.SkipWithError("the import failed");
      break;
    }
  }
  state.counters["host_cpu_us"] =
      benchmark::Counter((e.host().CpuSeconds() - cpu_before) * 1e6, benchmark::Counter::kAvgIterations);
}

void InOpenssl(benchmark::State& state, Enrolled& (*enrolled)(), bool encryption) {
  Enrolled& e = enrolled();
  const std::string file = TheScope().root() + "/installed.der";
  for (auto _ : state) {
    const bool ok = encryption ? tessaline::bench::InstallEnvelope(e.envelope(), e.encryption_certificate(),
                                                                    e.temporary_key(), file)
                               : tessaline::bench::InstallSigningCertificate(e.signing_certificate(),
                                                                             e.signing_key(), file);
    if (!ok) {
      state.SkipWithError("openssl failed");
      break;
    }
  }
}

#define IMPORT_BENCHMARK(name, function, route, encryption)                                      \
  BENCHMARK_CAPTURE(function, name, route, encryption)                                           \
      ->Name(#name "/" #function)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0)   \
      ->Repetitions(3)->ReportAggregatesOnly(true)

IMPORT_BENCHMARK(PlainRsa2048SignCert, ThroughHost, &PlainRsa, false);
IMPORT_BENCHMARK(PlainRsa2048SignCert, InOpenssl, &PlainRsa, false);
IMPORT_BENCHMARK(PlainRsa2048EncryptCert, ThroughHost, &PlainRsa, true);
IMPORT_BENCHMARK(PlainRsa2048EncryptCert, InOpenssl, &PlainRsa, true);
IMPORT_BENCHMARK(VendorSm2SignCert, ThroughHost, &VendorSm2, false);
IMPORT_BENCHMARK(VendorSm2SignCert, InOpenssl, &VendorSm2, false);
IMPORT_BENCHMARK(VendorSm2EncryptCert, ThroughHost, &VendorSm2, true);
IMPORT_BENCHMARK(VendorSm2EncryptCert, InOpenssl, &VendorSm2, true);

}  // namespace

BENCHMARK_MAIN();
