// The providers beside direct OpenSSL calls on the same key sizes: key
// generation (RSA-2048 varies widely from run to run, so it is reported as
// the median of many runs), signing, the cost of persisting one container
// in the user database, and what wrapping a key at rest adds to storing and
// opening it, beside the bare AES-256-GCM call on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "bench/support/PrivateScopes.h"
#include "platform/base/OpenSsl.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/KeyMaterial.h"
#include "platform/crypt/StoredPrivateKey.h"
#include "platform/storage/Database.h"

namespace {

using tessaline::UniquePtr;

const std::vector<uint8_t> kMessage(1024, 0x5A);
constexpr char kDistinguishingId[] = "1234567812345678";

HCRYPTPROV Open(const char16_t* provider, const char16_t* container, DWORD flags) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, container, provider, PROV_RSA_FULL, flags)) std::abort();
  return prov;
}

UniquePtr<EVP_PKEY> OpenSslGenerate(const char* type, int rsa_bits) {
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY_keygen_init(ctx.get());
  if (rsa_bits != 0) EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), rsa_bits);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_generate(ctx.get(), &key);
  return UniquePtr<EVP_PKEY>(key);
}

void RsaGenerate2048Provider(benchmark::State& state) {
  const HCRYPTPROV prov = Open(MS_ENHANCED_PROV_W, nullptr, CRYPT_VERIFYCONTEXT);
  for (auto _ : state) {
    HCRYPTKEY key = 0;
    if (!CryptGenKey(prov, AT_SIGNATURE, KeyLengthFlags(2048), &key)) std::abort();
    (void)CryptDestroyKey(key);
  }
  (void)CryptReleaseContext(prov, 0);
}

void RsaGenerate2048OpenSsl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslGenerate("RSA", 2048));
}

void Sm2GenerateProvider(benchmark::State& state) {
  const HCRYPTPROV prov = Open(TL_SM2_PROV_W, nullptr, CRYPT_VERIFYCONTEXT);
  for (auto _ : state) {
    HCRYPTKEY key = 0;
    if (!CryptGenKey(prov, CALG_SM2_SIGN, 0, &key)) std::abort();
    (void)CryptDestroyKey(key);
  }
  (void)CryptReleaseContext(prov, 0);
}

void Sm2GenerateOpenSsl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslGenerate("SM2", 0));
}

// Signing through the provider loads the key from its container each time,
// as a caller's CryptSignHashW does.
void SignProvider(benchmark::State& state, const char16_t* provider, ALG_ID key_alg, DWORD bits, ALG_ID hash_alg) {
  const HCRYPTPROV prov = Open(provider, u"bench-sign", CRYPT_NEWKEYSET);
  HCRYPTKEY key = 0;
  if (!CryptGenKey(prov, key_alg, KeyLengthFlags(bits), &key)) std::abort();
  (void)CryptDestroyKey(key);
  std::vector<uint8_t> signature(bits / 8 + 64);
  for (auto _ : state) {
    HCRYPTHASH hash = 0;
    DWORD size = static_cast<DWORD>(signature.size());
    if (!CryptCreateHash(prov, hash_alg, 0, 0, &hash) ||
        !CryptHashData(hash, kMessage.data(), static_cast<DWORD>(kMessage.size()), 0) ||
        !CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &size)) {
      std::abort();
    }
    (void)CryptDestroyHash(hash);
  }
  (void)CryptReleaseContext(prov, 0);
  HCRYPTPROV deleted = 0;
  (void)CryptAcquireContextW(&deleted, u"bench-sign", provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

void RsaSign2048Provider(benchmark::State& state) {
  SignProvider(state, MS_ENHANCED_PROV_W, AT_SIGNATURE, 2048, CALG_SHA1);
}

void Sm2SignProvider(benchmark::State& state) { SignProvider(state, TL_SM2_PROV_W, CALG_SM2_SIGN, 256, CALG_SM3); }

void SignOpenSsl(benchmark::State& state, EVP_PKEY* key, const EVP_MD* md, bool sm2) {
  std::vector<uint8_t> signature(EVP_PKEY_get_size(key));
  for (auto _ : state) {
    UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key);
    if (sm2) EVP_PKEY_CTX_set1_id(pctx, kDistinguishingId, sizeof(kDistinguishingId) - 1);
    size_t size = signature.size();
    if (EVP_DigestSign(ctx.get(), signature.data(), &size, kMessage.data(), kMessage.size()) != 1) std::abort();
  }
}

void RsaSign2048OpenSsl(benchmark::State& state) {
  auto key = OpenSslGenerate("RSA", 2048);
  SignOpenSsl(state, key.get(), EVP_sha1(), false);
}

void Sm2SignOpenSsl(benchmark::State& state) {
  auto key = OpenSslGenerate("SM2", 0);
  SignOpenSsl(state, key.get(), EVP_sm3(), true);
}

// One container created and its key pair stored: the database transactions
// alone, with a key made beforehand.
void PersistContainer(benchmark::State& state, const char16_t* provider, ALG_ID key_alg, DWORD bits) {
  const HCRYPTPROV scratch = Open(provider, nullptr, CRYPT_VERIFYCONTEXT);
  HCRYPTKEY key = 0;
  if (!CryptGenKey(scratch, key_alg, KeyLengthFlags(bits) | CRYPT_EXPORTABLE, &key)) std::abort();
  DWORD size = 0;
  (void)CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
  std::vector<uint8_t> blob(size);
  if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) std::abort();
  (void)CryptDestroyKey(key);
  (void)CryptReleaseContext(scratch, 0);
  static int counter = 0;  // the function runs several times
  for (auto _ : state) {
    const std::string name = "bench-persist-" + std::to_string(counter++);
    const std::u16string wide(name.begin(), name.end());
    const HCRYPTPROV prov = Open(provider, wide.c_str(), CRYPT_NEWKEYSET);
    HCRYPTKEY imported = 0;
    if (!CryptImportKey(prov, blob.data(), size, 0, 0, &imported)) std::abort();
    (void)CryptDestroyKey(imported);
    (void)CryptReleaseContext(prov, 0);
  }
}

void PersistRsa2048Container(benchmark::State& state) {
  PersistContainer(state, MS_ENHANCED_PROV_W, AT_KEYEXCHANGE, 2048);
}

// Key material at rest: an RSA-2048 key's PKCS#8 (about 1.2 kB).
struct RestingKey {
  UniquePtr<EVP_PKEY> key = OpenSslGenerate("RSA", 2048);
  const tessaline::crypt::KeyBinding binding{"Microsoft Enhanced Cryptographic Provider v1.0", "bench-rest", 2};
  std::vector<uint8_t> der = tessaline::crypt::ToPkcs8(key.get());
};

RestingKey& Resting() {
  static RestingKey resting;
  return resting;
}

// Sealing for the store: PKCS#8 encoding, the key file read, AES-256-GCM.
void SealKeyAtRest(benchmark::State& state) {
  std::vector<uint8_t> stored;
  for (auto _ : state) {
    if (tessaline::crypt::SealPrivateKey(Resting().key.get(), Resting().binding, &stored) != 0) std::abort();
  }
}

// Encoding plain PKCS#8, as stored before keys were wrapped.
void EncodePlainKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessaline::crypt::ToPkcs8(Resting().key.get()));
}

// Opening: the key file read, AES-256-GCM, the decoded key found by its DER.
void OpenKeyAtRest(benchmark::State& state) {
  std::vector<uint8_t> stored;
  if (tessaline::crypt::SealPrivateKey(Resting().key.get(), Resting().binding, &stored) != 0) std::abort();
  for (auto _ : state) {
    UniquePtr<EVP_PKEY> key;
    std::vector<uint8_t> rewrapped;
    if (tessaline::crypt::OpenPrivateKey(stored, Resting().binding, &key, &rewrapped) != 0) std::abort();
  }
}

// Opening plain PKCS#8, as before keys were wrapped.
void OpenPlainKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessaline::crypt::FromPkcs8(Resting().der));
}

// The bare OpenSSL call on the same bytes, with the same associated data size.
void AesGcmOpenSsl(benchmark::State& state, bool encrypt) {
  const std::vector<uint8_t> key(32, 0x11), nonce(12, 0x22), aad(96, 0x33);
  std::vector<uint8_t> in = Resting().der, out(in.size() + 16);
  uint8_t tag[16] = {};
  auto run = [&](bool enc, const std::vector<uint8_t>& input, uint8_t* output) {
    UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), enc ? 1 : 0);
    EVP_CipherUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size()));
    EVP_CipherUpdate(ctx.get(), output, &length, input.data(), static_cast<int>(input.size()));
    if (!enc) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag);
    const bool ok = EVP_CipherFinal_ex(ctx.get(), output + length, &length) == 1;
    if (enc) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
    return ok;
  };
  std::vector<uint8_t> sealed(in.size());
  if (!run(true, in, sealed.data())) std::abort();
  for (auto _ : state) {
    if (!(encrypt ? run(true, in, out.data()) : run(false, sealed, out.data()))) std::abort();
  }
}

void AesGcmEncryptOpenSsl(benchmark::State& state) { AesGcmOpenSsl(state, true); }
void AesGcmDecryptOpenSsl(benchmark::State& state) { AesGcmOpenSsl(state, false); }

BENCHMARK(RsaGenerate2048Provider)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true);
BENCHMARK(RsaGenerate2048OpenSsl)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true);
BENCHMARK(Sm2GenerateProvider)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sm2GenerateOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaSign2048Provider)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaSign2048OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sm2SignProvider)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sm2SignOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(PersistRsa2048Container)->Unit(benchmark::kMicrosecond);
BENCHMARK(SealKeyAtRest)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodePlainKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(AesGcmEncryptOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenKeyAtRest)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenPlainKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(AesGcmDecryptOpenSsl)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A user scope and key file of its own, removed afterwards.
  tessaline::bench::PrivateScopes scopes;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tessaline::storage::Database::CloseAll();
  return 0;
}
