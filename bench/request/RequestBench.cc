// What a page waits for when it asks for a certificate request: one request
// through a running host (key generation, the container written to the user
// database and synced to the disk, the request signed inside the provider,
// Base64 over the protocol), beside OpenSSL generating the same key and
// signing the same request in-process. The SM2 comparison also writes
// OpenSSL's private key to a file in two variants, as the host persists its
// container: written, and written and synced.
//
// The KeyCommit rows price the ways of making one such commit durable in a
// WAL database: the log synced at each commit (synchronous=FULL, what the
// host does), an explicit checkpoint after the commit, and the old
// unsynced commit (synchronous=NORMAL) for reference.
//
// RSA key generation time varies widely from key to key, so those runs are
// single iterations repeated many times: read the median.
#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/HostSession.h"
#include "bench/support/PrivateScopes.h"

namespace {

using tessaline::bench::PrivateScopes;

constexpr char kSubject[] = "CN=Alice Zhang,OU=Retail,O=Example Bank,L=Haidian,ST=Beijing,C=CN";
constexpr char kDistId[] = "1234567812345678";

// A throw-away user and machine scope for the whole run.
PrivateScopes& TheScope() {
  static PrivateScopes scope;
  return scope;
}

// One host process, answering one request at a time.
class Host : public tessaline::bench::HostSession {
 public:
  Host() : HostSession(TESSALINE_HOST_PATH) {}
};

bool Succeeded(const std::string& response) { return response.find("\"errorcode\":0,") != std::string::npos; }

void HostRequest(benchmark::State& state, int bits, const char* provider, const char* algorithm) {
  TheScope();
  Host host;
  if (!Succeeded(host.Ask(R"({"function":"VEXA_SetCSPInfo","params":[)" + std::to_string(bits) + ",\"" + provider +
                          "\"]}")) ||
      !Succeeded(host.Ask(std::string(R"({"function":"VEXA_SetKeyAlgorithm","params":[")") + algorithm + "\"]}"))) {
    state.SkipWithError("host setup failed");
    return;
  }
  const std::string request =
      std::string(R"({"function":"VEXA_PKCS10CertRequisition","params":[")") + kSubject + "\",1,0]}";
  const double cpu_before = host.CpuSeconds();
  for (auto _ : state) {
    if (!Succeeded(host.Ask(request))) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.counters["host_cpu_ms"] =
      benchmark::Counter((host.CpuSeconds() - cpu_before) * 1000, benchmark::Counter::kAvgIterations);
}

// The same subject, in the same (reverse) RDN order and string types.
X509_NAME* Subject() {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  for (const auto& [field, value] : {std::pair{"ST", "Beijing"}, {"L", "Haidian"}, {"O", "Example Bank"},
                                     {"OU", "Retail"}, {"CN", "Alice Zhang"}}) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  return name;
}

// Builds, signs and Base64-encodes the request for KEY.
bool SignRequest(EVP_PKEY* key, const EVP_MD* md, bool sm2) {
  X509_REQ* req = X509_REQ_new();
  X509_NAME* name = Subject();
  bool ok = X509_REQ_set_subject_name(req, name) == 1 && X509_REQ_set_pubkey(req, key) == 1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ok = ok && EVP_DigestSignInit_ex(ctx, &pctx, EVP_MD_get0_name(md), nullptr, nullptr, key, nullptr) == 1;
  if (ok && sm2) ok = EVP_PKEY_CTX_set1_id(pctx, kDistId, sizeof(kDistId) - 1) == 1;
  ok = ok && X509_REQ_sign_ctx(req, ctx) > 0;
  BIO* out = BIO_new(BIO_s_mem());
  ok = ok && PEM_write_bio_X509_REQ(out, req) == 1;
  BIO_free(out);
  EVP_MD_CTX_free(ctx);
  X509_NAME_free(name);
  X509_REQ_free(req);
  return ok;
}

void OpensslRsaRequest(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
    if (key == nullptr || !SignRequest(key, EVP_sha1(), false)) state.SkipWithError("openssl failed");
    EVP_PKEY_free(key);
  }
}

enum class Persist { kNone, kWrite, kWriteAndSync };

// The key pair is also written to a file (and synced), as the host keeps it
// in its container.
void OpensslSm2Request(benchmark::State& state, Persist persist) {
  const std::string key_file = TheScope().root() + "/key.der";
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    bool ok = key != nullptr && SignRequest(key, EVP_sm3(), true);
    if (ok && persist != Persist::kNone) {
      unsigned char* der = nullptr;
      PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
      const int size = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : -1;
      const int fd = open(key_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ok = size > 0 && fd >= 0 && write(fd, der, static_cast<size_t>(size)) == size;
      if (ok && persist == Persist::kWriteAndSync) ok = fsync(fd) == 0;
      if (fd >= 0) close(fd);
      OPENSSL_free(der);
      PKCS8_PRIV_KEY_INFO_free(info);
    }
    if (!ok) state.SkipWithError("openssl failed");
    EVP_PKEY_free(key);
  }
}

enum class Durability { kUnsynced, kSyncedLog, kCheckpoint };

// One container row and one key row (an SM2 PKCS#8 key's size) committed
// per iteration to a WAL database in the run's scratch folder.
void KeyCommit(benchmark::State& state, Durability durability) {
  const std::string path = TheScope().root() + "/commit-" + std::to_string(static_cast<int>(durability)) + ".db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, durability == Durability::kSyncedLog ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT);"
               "CREATE TABLE k(container INTEGER, spec INTEGER, key BLOB)",
               nullptr, nullptr, nullptr);
  const std::vector<unsigned char> key(138, 0x5A);
  sqlite3_stmt* container = nullptr;
  sqlite3_stmt* stored = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO c(name) VALUES ('{00000000-0000-0000-0000-000000000000}')", -1, &container,
                     nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO k VALUES (last_insert_rowid(), 1, ?1)", -1, &stored, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_step(container);
    sqlite3_reset(container);
    sqlite3_bind_blob(stored, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_step(stored);
    sqlite3_reset(stored);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
    if (durability == Durability::kCheckpoint) {
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
    }
  }
  sqlite3_finalize(container);
  sqlite3_finalize(stored);
  sqlite3_close(db);
}

BENCHMARK_CAPTURE(HostRequest, rsa2048, 2048, "Microsoft Enhanced Cryptographic Provider v1.0", "RSA")
    ->Name("Rsa2048Single/host")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(100)
    ->ReportAggregatesOnly(true);
BENCHMARK(OpensslRsaRequest)
    ->Name("Rsa2048Single/openssl")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(100)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(HostRequest, sm2, 256, "Tessaline SM2 Cryptographic Service Provider v1.0", "SM2")
    ->Name("Sm2Single/host")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(OpensslSm2Request, synced, Persist::kWriteAndSync)
    ->Name("Sm2Single/openssl+key-file+fsync")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(OpensslSm2Request, written, Persist::kWrite)
    ->Name("Sm2Single/openssl+key-file")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(OpensslSm2Request, in_memory, Persist::kNone)
    ->Name("Sm2Single/openssl")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(KeyCommit, synced_log, Durability::kSyncedLog)
    ->Name("KeyCommit/synchronous-full")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(KeyCommit, checkpoint, Durability::kCheckpoint)
    ->Name("KeyCommit/normal+checkpoint")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(KeyCommit, unsynced, Durability::kUnsynced)
    ->Name("KeyCommit/synchronous-normal")->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
