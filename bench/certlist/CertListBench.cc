// What a bank page waits for when it lists the user's certificates: one
// VEXA_GetAllCertInfo through a running host over a personal store of RSA
// certificates with provider properties and vendor containers holding
// container-only SM2 certificates (one container for every ten store
// certificates), at three sizes to show how the cost grows. Beside it, the
// tool a Linux user would otherwise run: NSS's `certutil -L` over an NSS
// database holding the same personal certificates (imported once with
// pk12util), one process per listing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "bench/support/HostSession.h"
#include "bench/support/PrivateScopes.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/Crypt.h"
#include "platform/storage/Database.h"
#include "tests/certlist/TestCertificates.h"

namespace {

using tessaline::test::CertSpec;
using tessaline::test::Signer;
using tessaline::test::TestSigner;

constexpr int kContainersPerStoreCertificate = 10;
constexpr int kLargest = 10000;

struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using UniquePtrFile = std::unique_ptr<FILE, FileCloser>;

// PREFIX followed by N, built by appending: GCC 12 at -O3 misreads
// `"U" + std::to_string(n)` as an overlapping copy.
std::string Numbered(const char* prefix, int n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "certlist_bench: %s failed\n", what);
  std::abort();
}

// Short records keep the largest list within the host's 1 MiB response.
class Population {
 public:
  // Grows the user's store to STORE certificates and the vendor provider to
  // STORE / 10 containers.
  void Grow(int store) {
    Scopes();
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                  u"MY");
    Require(my != nullptr, "opening MY");
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(u"c"), const_cast<LPWSTR>(u"Vendor CSP"), PROV_RSA_FULL, 0, 0,
                             nullptr, AT_SIGNATURE};
    for (int i = static_cast<int>(store_.size()); i < store; ++i) {
      store_.push_back(rsa_.Issue({.subject = {{"CN", Numbered("U", i)}},
                                   .serial = {0x00, 0x80, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}}));
      PCCERT_CONTEXT added = nullptr;
      Require(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, store_.back().data(),
                                               static_cast<DWORD>(store_.back().size()), CERT_STORE_ADD_NEW, &added) &&
                  CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info),
              "adding to MY");
      (void)CertFreeCertificateContext(added);
    }
    (void)CertCloseStore(my, 0);
    for (int i = containers_; i < store / kContainersPerStoreCertificate; ++i) {
      const std::vector<uint8_t> der =
          sm2_.Issue({.subject = {{"CN", Numbered("H", i)}}, .serial = {0x01, static_cast<uint8_t>(i)}});
      const std::string number = std::to_string(i);
      const std::u16string name = u"held-" + std::u16string(number.begin(), number.end());
      HCRYPTPROV provider = 0;
      HCRYPTKEY key = 0;
      Require(CryptAcquireContextW(&provider, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
                  CryptGenKey(provider, CALG_SM2_SIGN, 0, &key) &&
                  CryptSetKeyParam(key, KP_CERTIFICATE, der.data(), 0),
              "filling a container");
      (void)CryptDestroyKey(key);
      (void)CryptReleaseContext(provider, 0);
      containers_ = i + 1;
    }
    tessaline::storage::Database::CloseAll();
  }

  int certificates() const { return static_cast<int>(store_.size()) + containers_; }
  const std::vector<std::vector<uint8_t>>& store() const { return store_; }
  const std::string& root() { return Scopes().root(); }

 private:
  static tessaline::bench::PrivateScopes& Scopes() {
    static tessaline::bench::PrivateScopes scopes;
    return scopes;
  }
  TestSigner rsa_{Signer::kRsa};
  TestSigner sm2_{Signer::kSm2};
  std::vector<std::vector<uint8_t>> store_;
  int containers_ = 0;
};

Population& ThePopulation() {
  static Population population;
  return population;
}

size_t CountRecords(const std::string& response) {
  const size_t start = response.find("\"result\":\"");
  if (start == std::string::npos || response.find("\"errorcode\":0,") == std::string::npos) return 0;
  size_t records = 1;
  for (size_t at = response.find("||", start); at != std::string::npos; at = response.find("||", at + 2)) ++records;
  return records;
}

void ListThroughHost(benchmark::State& state) {
  Population& population = ThePopulation();
  population.Grow(static_cast<int>(state.range(0)));
  const auto expected = static_cast<size_t>(population.certificates());
  tessaline::bench::HostSession host(TESSALINE_HOST_PATH);
  const std::string request = R"({"function":"VEXA_GetAllCertInfo","params":[""],"randomId":"1"})";
  const std::string first = host.Ask(request);
  if (CountRecords(first) != expected) {
    std::fprintf(stderr, "certlist_bench: %zu of %zu records: %.200s\n", CountRecords(first), expected,
                 first.c_str());
    state.SkipWithError("the list does not hold every certificate");
    return;
  }
  const double cpu_before = host.CpuSeconds();
  for (auto _ : state) {
    if (CountRecords(host.Ask(request)) != expected) {
      state.SkipWithError("a listing failed");
      break;
    }
  }
  const double per_listing = static_cast<double>(expected);
  state.counters["certificates"] = per_listing;
  state.counters["per_certificate"] =
      benchmark::Counter(per_listing, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["host_cpu_us_per_certificate"] = benchmark::Counter(
      (host.CpuSeconds() - cpu_before) * 1e6 / per_listing, benchmark::Counter::kAvgIterations);
}
BENCHMARK(ListThroughHost)->Arg(kLargest / 4)->Arg(kLargest / 2)->Arg(kLargest)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(3.0);

// Runs COMMAND with /bin/sh, standard output to /dev/null unless OUTPUT is
// given; returns its exit status and adds its CPU time to *CPU_SECONDS.
int Run(const std::string& command, std::string* output = nullptr, double* cpu_seconds = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr) Require(pipe(pipe_fds) == 0, "pipe");
  const pid_t child = fork();
  Require(child >= 0, "fork");
  if (child == 0) {
    if (output != nullptr) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    } else {
      freopen("/dev/null", "w", stdout);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (output != nullptr) {
    close(pipe_fds[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) output->append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
  }
  int status = 0;
  rusage usage{};
  Require(wait4(child, &status, 0, &usage) == child, "wait4");
  if (cpu_seconds != nullptr) {
    *cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An NSS database holding the same personal certificates, made once: the
// certificates as one PKCS#12 file of certificate bags, imported by
// pk12util. Empty when the NSS tools are missing.
std::string NssDatabase() {
  static const std::string database = []() -> std::string {
    if (Run("command -v certutil && command -v pk12util") != 0) return {};
    Population& population = ThePopulation();
    population.Grow(kLargest);
    const std::string root = population.root();
    {
      UniquePtrFile pem(std::fopen((root + "/all.pem").c_str(), "w"));
      for (const auto& der : population.store()) {
        const unsigned char* cursor = der.data();
        X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        Require(x509 != nullptr && PEM_write_X509(pem.get(), x509) == 1, "writing PEM");
        X509_free(x509);
      }
    }
    const std::string dir = root + "/nss";
    Require(Run("mkdir -p '" + dir + "' && certutil -N -d 'sql:" + dir + "' --empty-password && openssl pkcs12 "
                "-export -nokeys -in '" + root + "/all.pem' -out '" + root + "/all.p12' -passout pass: && pk12util "
                "-i '" + root + "/all.p12' -d 'sql:" + dir + "' -W '' >/dev/null") == 0,
            "building the NSS database");
    return dir;
  }();
  return database;
}

void NssCertutilList(benchmark::State& state) {
  const std::string dir = NssDatabase();
  if (dir.empty()) {
    state.SkipWithError("certutil and pk12util (libnss3-tools) are not installed");
    return;
  }
  const std::string command = "exec certutil -L -d 'sql:" + dir + "'";
  std::string listing;
  Require(Run(command, &listing) == 0, "certutil -L");
  size_t lines = 0;
  for (char c : listing) lines += c == '\n';
  const double certificates = static_cast<double>(lines) - 4;  // header lines and the blank one
  if (certificates != kLargest) {
    state.SkipWithError("certutil does not list every certificate");
    return;
  }
  double cpu = 0;
  for (auto _ : state) Require(Run(command, nullptr, &cpu) == 0, "certutil -L");
  state.counters["certificates"] = certificates;
  state.counters["per_certificate"] = benchmark::Counter(
      certificates, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["cpu_us_per_certificate"] =
      benchmark::Counter(cpu * 1e6 / certificates, benchmark::Counter::kAvgIterations);
}
BENCHMARK(NssCertutilList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
