// Containers persist in the user database across processes, under
// concurrent writers, and through a writer killed at any moment.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/Utf.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/KeyMaterial.h"
#include "platform/crypt/StoredPrivateKey.h"
#include "platform/storage/Database.h"
#include "tests/crypt/CryptFixture.h"

namespace tessaline::test {
namespace {

// The helper program that creates, checks and churns containers from a separate process.
const std::string kWorker = std::string(TESSALINE_BINARY_DIR) + "/bin/crypt_container_worker";

// Counts containers through a CRYPT_VERIFYCONTEXT handle, which needs no container. The first call
// sizes the buffer and gives 0 when there is nothing to list. Each loop call resets LENGTH because
// the call overwrites it, and the loop stops at the first failure, so three stored names count as
// 3.
size_t CountContainers(const std::u16string& provider) {
  ProviderHandle prov;
  EXPECT_TRUE(CryptAcquireContextW(&prov.h, nullptr, provider.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  DWORD size = 0;
  if (!CryptGetProvParam(prov.h, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST)) return 0;
  std::vector<uint8_t> buffer(size);
  size_t count = 0;
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    DWORD length = size;
    if (!CryptGetProvParam(prov.h, PP_ENUMCONTAINERS, buffer.data(), &length, flags)) break;
    ++count;
  }
  return count;
}

TEST(Containers, SurviveTheProcess) {
  FreshScopes();
  // The worker makes a container that this process then opens as other-0, with a signature key in
  // it.
  const auto created = RunCommand(kWorker + " create other 1");
  ASSERT_EQ(created.exit_code, 0) << created.output;
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, u"other-0", TL_SM2_PROV_W, PROV_RSA_FULL, 0));
  KeyHandle key;
  EXPECT_TRUE(CryptGetUserKey(prov.h, AT_SIGNATURE, &key.h));

  ProviderHandle mine;
  ASSERT_TRUE(CryptAcquireContextW(&mine.h, u"mine", TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  KeyHandle generated;
  ASSERT_TRUE(CryptGenKey(mine.h, CALG_SM2_SIGN, 0, &generated.h));
  // The other direction: the worker sees a container created here while this process still holds
  // its handles open, and it fails on a name that was never made.
  EXPECT_EQ(RunCommand(kWorker + " check mine").exit_code, 0);
  EXPECT_NE(RunCommand(kWorker + " check absent").exit_code, 0);
}

TEST(Containers, TwoProcessesCreatingAtOnceLoseNothing) {
  FreshScopes();
  // Both workers run at the same time in the background. The count reaches 200 only if neither
  // worker's 100 containers are lost.
  const auto both = RunCommand(kWorker + " create a 100 & " + kWorker + " create b 100 & wait %1 && wait %2");
  ASSERT_EQ(both.exit_code, 0) << both.output;
  EXPECT_EQ(CountContainers(TL_SM2_PROV_W), 200u);
}

TEST(Containers, KillDuringGenerationLeavesNoHalfContainer) {
  FreshScopes();
  // Kill the writer at several moments; each time every stored key must be
  // whole and every container usable.
  for (const char* delay : {"0.3", "0.7", "1.1"}) {
    // timeout sends SIGKILL after DELAY seconds, and the assertion checks that the run ended
    // because of the kill.
    const auto run = RunCommand("timeout -s KILL " + std::string(delay) + " " + kWorker + " churn k > /dev/null");
    ASSERT_NE(run.exit_code, 0);  // killed, not finished
  }
  // Closes this process's database handles so that the reads below go to the file as the killed
  // writers left it.
  storage::Database::CloseAll();
  std::vector<crypt::ContainerSummary> containers;
  // The churn worker's containers are listed under this provider, and at least one of them must be
  // present.
  ASSERT_EQ(crypt::ContainerStore::Summaries(std::string("Microsoft Base Cryptographic Provider v1.0"), &containers),
            ERROR_SUCCESS);
  ASSERT_FALSE(containers.empty());
  for (const auto& container : containers) {
    for (const auto& summary : container.keys) {
      crypt::StoredKey stored;
      ASSERT_EQ(crypt::ContainerStore::GetKey(container.provider, container.name, summary.key_spec, &stored),
                ERROR_SUCCESS);
      UniquePtr<EVP_PKEY> key;
      std::vector<uint8_t> rewrapped;
      // Each key must decode and report the bit length stored with it, which shows that no key was
      // written only in part.
      ASSERT_EQ(crypt::OpenPrivateKey(stored.private_key, {container.provider, container.name, summary.key_spec},
                                      &key, &rewrapped),
                ERROR_SUCCESS)
          << container.name;
      EXPECT_EQ(crypt::KeyBits(key.get()), stored.bits);
    }
  }
  storage::Database* db = storage::Database::Get(storage::Scope::kUser);
  ASSERT_NE(db, nullptr);
  // SQLite's own integrity check must answer with a single row reading ok.
  storage::Statement check(*db, "PRAGMA integrity_check");
  ASSERT_EQ(check.Step(), SQLITE_ROW);
  EXPECT_EQ(check.Text(0), "ok");
}

// A user database that is not a database fails container calls with the
// error that says so, and is left as it was.
TEST(Containers, AFileThatIsNotADatabaseIsReportedAsSuch) {
  FreshScopes();
  const std::string path = storage::ScopeDatabasePath(storage::Scope::kUser);
  std::filesystem::create_directories(storage::ScopeDirectory(storage::Scope::kUser));
  // Puts 4096 bytes of 'x' where the user database belongs.
  WriteFileText(path, std::string(4096, 'x'));
  ProviderHandle prov;
  EXPECT_FALSE(CryptAcquireContextW(&prov.h, u"c", TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), ERROR_DATABASE_FAILURE);
  EXPECT_FALSE(CryptAcquireContextW(&prov.h, u"c", TL_SM2_PROV_W, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), ERROR_DATABASE_FAILURE);
  // Neither failing call may change the file; it must read back exactly as written.
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>(4096, 'x'));
  FreshScopes();  // the tests after this one share the process's scope
}

TEST(Containers, CertificatesPersistWithTheirKey) {
  TempDir dir;
  ASSERT_EQ(MakeCertificateFile(dir), 0);
  const std::vector<uint8_t> certificate = ReadFileBytes(dir.File("c.der"));
  const std::u16string name = UniqueName(u"cert");
  {
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    KeyHandle key;
    ASSERT_TRUE(CryptGenKey(prov.h, CALG_SM2_SIGN, 0, &key.h));
    DWORD size = 0;
    // A freshly generated key has no certificate.
    EXPECT_FALSE(CryptGetKeyParam(key.h, KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(LastError(), Code(NTE_NOT_FOUND));
    std::vector<uint8_t> not_der = {0x04, 0x01, 0x00};
    // These bytes are refused as a certificate with NTE_BAD_DATA.
    EXPECT_FALSE(CryptSetKeyParam(key.h, KP_CERTIFICATE, not_der.data(), 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
    // The buffer may be larger than the certificate: its own length counts.
    std::vector<uint8_t> padded = certificate;
    padded.resize(padded.size() + 16, 0xCC);
    ASSERT_TRUE(CryptSetKeyParam(key.h, KP_CERTIFICATE, padded.data(), 0));
  }
  // Closing the databases makes the reopen below read the certificate back from storage.
  storage::Database::CloseAll();
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
  KeyHandle key;
  ASSERT_TRUE(CryptGetUserKey(prov.h, AT_SIGNATURE, &key.h));
  // The certificate comes back at its own length, without the 16 padding bytes.
  EXPECT_EQ(GetKeyParam(key.h, KP_CERTIFICATE), certificate);
  // Replacing the key drops the certificate that belonged to the old one.
  KeyHandle replaced;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_SM2_SIGN, 0, &replaced.h));
  DWORD size = 0;
  // The replacing key starts with no certificate.
  EXPECT_FALSE(CryptGetKeyParam(replaced.h, KP_CERTIFICATE, nullptr, &size, 0));
}

TEST(Containers, AStoredKeyIsDecodedOnlyWhereItIsUsed) {
  // A key handle taken to read the key's certificate needs no private key:
  // with the stored one damaged, the certificate still reads and each use of
  // the key fails cleanly.
  TempDir dir;
  ASSERT_EQ(MakeCertificateFile(dir), 0);
  const std::vector<uint8_t> certificate = ReadFileBytes(dir.File("c.der"));
  // Runs once with the SM2 provider and once with an RSA provider, each with its own exchange
  // algorithm.
  for (const auto& [provider, algorithm] :
       {std::pair{TL_SM2_PROV_W, CALG_SM2_KEYX}, std::pair{MS_ENHANCED_PROV_W, CALG_RSA_KEYX}}) {
    SCOPED_TRACE(Utf16ToUtf8(provider));
    const std::u16string name = UniqueName(u"damaged");
    {
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), provider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
      KeyHandle key;
      ASSERT_TRUE(CryptGenKey(prov.h, algorithm, 0, &key.h));
    }
    crypt::StoredKey stored;
    // The key generated above is read back under AT_KEYEXCHANGE.
    ASSERT_EQ(crypt::ContainerStore::GetKey(Utf16ToUtf8(provider), Utf16ToUtf8(name), AT_KEYEXCHANGE, &stored), 0u);
    // A damaged key in the plain form older versions stored.
    stored.private_key = {0x30, 0x03, 0x02, 0x01, 0x00};
    stored.certificate = certificate;
    // Writes the damaged private key back to storage together with a certificate.
    ASSERT_EQ(crypt::ContainerStore::PutKey(Utf16ToUtf8(provider), Utf16ToUtf8(name), stored), 0u);

    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), provider, PROV_RSA_FULL, 0));
    KeyHandle key;
    // Taking the key handle succeeds even though the stored private key is damaged.
    ASSERT_TRUE(CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &key.h));
    EXPECT_EQ(GetKeyParam(key.h, KP_CERTIFICATE), certificate);
    EXPECT_FALSE(GetKeyParam(key.h, KP_ALGID).empty());
    DWORD size = 0;
    // Every use of the key from here on must fail: public export, public key info, decryption and
    // signing.
    EXPECT_FALSE(CryptExportKey(key.h, 0, PUBLICKEYBLOB, 0, nullptr, &size));
    EXPECT_FALSE(CryptExportPublicKeyInfo(prov.h, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size));
    std::vector<uint8_t> data(128, 1);
    DWORD length = static_cast<DWORD>(data.size());
    EXPECT_FALSE(CryptDecrypt(key.h, 0, TRUE, 0, data.data(), &length));
    HashHandle hash;
    // The hash algorithm matches the provider, so creating the hash succeeds and only the signing
    // fails.
    ASSERT_TRUE(CryptCreateHash(prov.h, algorithm == CALG_SM2_KEYX ? CALG_SM3 : CALG_SHA1, 0, 0, &hash.h));
    EXPECT_FALSE(CryptSignHashW(hash.h, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
  }
}

}  // namespace
}  // namespace tessaline::test
