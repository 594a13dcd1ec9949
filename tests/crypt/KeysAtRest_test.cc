// Private keys at rest: what the user database holds is useless without the
// user's wrapping key, which lives in a key file or in a Secret Service.
// sqlite3 and openssl read the database as anyone holding a copy would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/base/DerTags.h"
#include "platform/base/Utf.h"
#include "platform/crypt/KeyFileKeeper.h"
#include "platform/storage/Database.h"
#include "tests/crypt/CryptFixture.h"

namespace tessaline::test {
namespace {

const std::string kWorker = std::string(TESSALINE_BINARY_DIR) + "/bin/crypt_container_worker";

std::string UserDb() { return storage::ScopeDatabasePath(storage::Scope::kUser); }

std::string Sql(const std::string& statement) {
  return RunCommand("sqlite3 '" + UserDb() + "' \"" + statement + "\" 2>&1").output;
}

// The stored private keys of CONTAINER (key_spec|hex per line), as sqlite3
// prints them.
std::string StoredKeys(const std::u16string& container) {
  return Sql("SELECT k.key_spec || '|' || hex(k.private_key) FROM crypt_keys k JOIN crypt_containers c "
             "ON c.id = k.container WHERE c.name = '" + Utf16ToUtf8(container) + "' ORDER BY k.key_spec");
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Signs a message with the container's key and has openssl verify it with
// the public key in DIR/PUBLIC_PEM.
void ExpectSignatureVerifies(HCRYPTPROV prov, DWORD key_spec, bool sm2, const TempDir& dir,
                             const std::string& public_pem) {
  const std::vector<uint8_t> data = {'k', 'e', 'y', 's'};
  WriteFileBytes(dir.File("data"), data);
  const std::vector<uint8_t> raw = SignData(prov, sm2 ? CALG_SM3 : CALG_SHA1, key_spec, data);
  ASSERT_FALSE(raw.empty()) << std::hex << LastError();
  std::vector<uint8_t> signature = Reversed(raw);
  if (sm2) {
    // r and s are each little-endian; openssl reads SEQUENCE { r, s }.
    DerWriter der;
    const size_t sequence = der.Open(kTagSequence);
    der.AddUnsignedInteger(Reversed({raw.begin(), raw.begin() + 32}));
    der.AddUnsignedInteger(Reversed({raw.begin() + 32, raw.end()}));
    der.Close(sequence);
    signature = der.Finish();
  }
  WriteFileBytes(dir.File("sig"), signature);
  const std::string digest = sm2 ? "-sm3 -sigopt distid:1234567812345678" : "-sha1";
  const auto verify =
      RunCommand("openssl dgst " + digest + " -verify " + public_pem + " -signature sig data", dir.path());
  EXPECT_EQ(verify.exit_code, 0) << verify.output;
}

struct KeyCase {
  const char16_t* provider;
  ALG_ID algorithm;
  DWORD flags;
  bool sm2;
};

const KeyCase kKeyCases[] = {
    {MS_ENHANCED_PROV_W, AT_SIGNATURE, KeyLengthFlags(1024) | CRYPT_EXPORTABLE, false},
    {MS_ENHANCED_PROV_W, AT_KEYEXCHANGE, KeyLengthFlags(1024), false},  // not exportable
    {TL_SM2_PROV_W, CALG_SM2_SIGN, 0, true},                            // not exportable
};

TEST(KeysAtRest, StoredKeysSignButNeitherSqliteNorOpensslReadsThem) {
  FreshScopes();
  TempDir dir;
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.algorithm);
    const std::u16string name = UniqueName(u"rest");
    const DWORD key_spec = c.algorithm == AT_KEYEXCHANGE ? AT_KEYEXCHANGE : AT_SIGNATURE;
    {
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), c.provider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
      KeyHandle key;
      ASSERT_TRUE(CryptGenKey(prov.h, c.algorithm, c.flags, &key.h)) << std::hex << LastError();
      ASSERT_TRUE(WritePublicKeyPem(prov.h, key_spec, dir, "pub.pem"));
    }
    storage::Database::CloseAll();
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), c.provider, PROV_RSA_FULL, 0));
    ExpectSignatureVerifies(prov.h, key_spec, c.sm2, dir, "pub.pem");

    const std::string row = StoredKeys(name);
    ASSERT_EQ(row.substr(0, 2), std::to_string(key_spec) + "|") << row;
    const std::vector<uint8_t> stored = FromHex(row.substr(2, row.find('\n') - 2));
    ASSERT_GT(stored.size(), 64u);
    EXPECT_NE(stored[0], 0x30);  // not a DER SEQUENCE, so not PKCS#8
    WriteFileBytes(dir.File("stored"), stored);
    for (const char* form : {"DER", "PEM"}) {
      const auto read = RunCommand(std::string("openssl pkey -inform ") + form + " -in stored -noout", dir.path());
      EXPECT_NE(read.exit_code, 0) << form << ": " << read.output;
    }
    EXPECT_NE(RunCommand("openssl asn1parse -inform DER -in stored", dir.path()).exit_code, 0);
  }
}

TEST(KeysAtRest, StoredKeyMovedToAnotherContainerOrKeySpecDoesNotOpen) {
  FreshScopes();
  for (const char16_t* name : {u"source", u"other"}) {
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
      KeyHandle key;
      ASSERT_TRUE(CryptGenKey(prov.h, spec, KeyLengthFlags(512), &key.h));
    }
  }
  {
    ProviderHandle same_name;  // same container name under another provider
    ASSERT_TRUE(CryptAcquireContextW(&same_name.h, u"source", MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    KeyHandle key;
    ASSERT_TRUE(CryptGenKey(same_name.h, AT_SIGNATURE, KeyLengthFlags(512), &key.h));
  }
  struct Case {
    const char16_t* provider;
    const char16_t* container;
    DWORD key_spec;
  };
  const Case cases[] = {
      {MS_ENHANCED_PROV_W, u"other", AT_SIGNATURE},
      {MS_ENHANCED_PROV_W, u"source", AT_KEYEXCHANGE},
      {MS_DEF_PROV_W, u"source", AT_SIGNATURE},
  };
  const std::string source =
      "(SELECT k.private_key FROM crypt_keys k JOIN crypt_containers c ON c.id = k.container "
      "WHERE c.provider = '" + Utf16ToUtf8(MS_ENHANCED_PROV_W) + "' AND c.name = 'source' AND k.key_spec = 2)";
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.provider) + "/" + Utf16ToUtf8(c.container) + "/" + std::to_string(c.key_spec));
    EXPECT_EQ(Sql("UPDATE crypt_keys SET private_key = " + source + " WHERE key_spec = " + std::to_string(c.key_spec) +
                  " AND container = (SELECT id FROM crypt_containers WHERE provider = '" + Utf16ToUtf8(c.provider) +
                  "' AND name = '" + Utf16ToUtf8(c.container) + "')"),
              "");
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, c.container, c.provider, PROV_RSA_FULL, 0));
    KeyHandle key;
    EXPECT_FALSE(CryptGetUserKey(prov.h, c.key_spec, &key.h));
    EXPECT_EQ(LastError(), Code(NTE_KEYSET_ENTRY_BAD));
  }
  // Where it belongs it still opens.
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, u"source", MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0));
  KeyHandle key;
  EXPECT_TRUE(CryptGetUserKey(prov.h, AT_SIGNATURE, &key.h));
}

// Keys stored plainly by older versions: openssl's own PKCS#8 put in place
// with sqlite3.
TEST(KeysAtRest, PlainKeyIsWrappedWhenFirstOpenedAndStillSigns) {
  FreshScopes();
  TempDir dir;
  struct Case {
    const char16_t* provider;
    ALG_ID algorithm;
    const char* genpkey;
    bool sm2;
  };
  const Case cases[] = {
      {MS_ENHANCED_PROV_W, AT_SIGNATURE, "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", false},
      {TL_SM2_PROV_W, CALG_SM2_SIGN, "-algorithm SM2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genpkey);
    const std::u16string name = UniqueName(u"legacy");
    {
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), c.provider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
      KeyHandle key;
      ASSERT_TRUE(CryptGenKey(prov.h, c.algorithm, 0, &key.h));
    }
    ASSERT_EQ(RunCommand(std::string("openssl genpkey ") + c.genpkey + " -out plain.pem && "
                         "openssl pkcs8 -topk8 -nocrypt -in plain.pem -outform DER -out plain.der && "
                         "openssl pkey -in plain.pem -pubout -out plain-pub.pem",
                         dir.path())
                  .exit_code,
              0);
    EXPECT_EQ(Sql("UPDATE crypt_keys SET private_key = readfile('" + dir.File("plain.der") +
                  "') WHERE container = (SELECT id FROM crypt_containers WHERE name = '" + Utf16ToUtf8(name) + "')"),
              "");
    for (int opening = 0; opening < 2; ++opening) {
      storage::Database::CloseAll();
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), c.provider, PROV_RSA_FULL, 0));
      ExpectSignatureVerifies(prov.h, AT_SIGNATURE, c.sm2, dir, "plain-pub.pem");
      // Wrapped in place by the first opening.
      EXPECT_EQ(StoredKeys(name).substr(0, 12), "2|544C574B01") << opening;
    }
  }
}

void ExpectFileMode(const std::string& path, mode_t mode) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, mode) << path;
}

void GenerateOne(const std::u16string& name) {
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_SM2_SIGN, 0, &key.h)) << std::hex << LastError();
}

// Points the configuration folder at XDG_CONFIG_HOME (unset when null),
// with a user scope of its own.
void UseConfigHome(const char* xdg_config_home) {
  FreshScopes();
  if (xdg_config_home == nullptr) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", xdg_config_home, 1);
  }
}

// The key file goes under an absolute XDG_CONFIG_HOME, else under
// ~/.config, private whatever the umask and whatever the folder had before.
TEST(KeysAtRest, KeyFileIsPrivate) {
  const std::string root = FreshScopes();
  const std::string saved_home = getenv("HOME") != nullptr ? getenv("HOME") : "";
  setenv("HOME", (root + "/home").c_str(), 1);
  const mode_t saved_mask = umask(0);
  const std::string absolute = root + "/absolute";
  struct Case {
    const char* xdg_config_home;
    std::string folder;
  };
  const Case cases[] = {
      {nullptr, root + "/home/.config/tessaline"},
      {"", root + "/home/.config/tessaline"},
      {"relative/config", root + "/home/.config/tessaline"},
      {absolute.c_str(), absolute + "/tessaline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg_config_home == nullptr ? "unset" : c.xdg_config_home);
    std::filesystem::remove_all(root + "/home");
    UseConfigHome(c.xdg_config_home);
    EXPECT_EQ(crypt::KeyFileKeeper::DefaultPath(), c.folder + "/wrapping-key");
    GenerateOne(UniqueName());
    ExpectFileMode(c.folder, 0700);
    ExpectFileMode(c.folder + "/wrapping-key", 0600);
    ExpectFileMode(std::filesystem::path(c.folder).parent_path(), 0700);  // made for it
    EXPECT_EQ(std::filesystem::file_size(c.folder + "/wrapping-key"), 32u);
  }
  // An existing folder others could enter is narrowed.
  std::filesystem::remove(absolute + "/tessaline/wrapping-key");
  chmod((absolute + "/tessaline").c_str(), 0755);
  UseConfigHome(absolute.c_str());
  GenerateOne(UniqueName());
  ExpectFileMode(absolute + "/tessaline", 0700);
  umask(saved_mask);
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(KeysAtRest, WithoutItsWrappingKeyNothingOpensAndNothingIsOverwritten) {
  FreshScopes();
  TempDir dir;
  const std::u16string name = UniqueName(u"lost");
  GenerateOne(name);
  const std::string key_file = crypt::KeyFileKeeper::DefaultPath();
  const std::vector<uint8_t> kept = ReadFileBytes(key_file);
  ASSERT_EQ(kept.size(), 32u);
  const std::string dump = Sql(".dump");

  struct Case {
    const char* what;
    std::vector<uint8_t> key_file;  // empty: no file
    bool new_keys_refused;          // no key at all to wrap them with
  };
  const Case cases[] = {
      {"removed", {}, true},
      {"damaged", std::vector<uint8_t>(kept.begin(), kept.end() - 1), true},
      {"another key", std::vector<uint8_t>(32, 0x42), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(key_file);
    if (!c.key_file.empty()) WriteFileBytes(key_file, c.key_file);
    storage::Database::CloseAll();
    {
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
      KeyHandle key;
      EXPECT_FALSE(CryptGetUserKey(prov.h, AT_SIGNATURE, &key.h));
      EXPECT_EQ(LastError(), Code(NTE_BAD_KEY_STATE));
      EXPECT_TRUE(SignData(prov.h, CALG_SM3, AT_SIGNATURE, {1, 2, 3}).empty());
      if (c.new_keys_refused) {
        // Nor is a new wrapping key made for a new key: the lost one may
        // come back, and the stored key stays as it was.
        KeyHandle replacement;
        EXPECT_FALSE(CryptGenKey(prov.h, CALG_SM2_SIGN, 0, &replacement.h));
        EXPECT_EQ(LastError(), Code(NTE_BAD_KEY_STATE));
      }
    }
    // Another process fails the same way.
    const auto check = RunCommand(kWorker + " check " + Utf16ToUtf8(name));
    EXPECT_NE(check.output.find("CryptGetUserKey failed: 0x8009000B"), std::string::npos) << check.output;
    EXPECT_EQ(Sql(".dump"), dump);
    if (c.key_file.empty()) {
      EXPECT_FALSE(std::filesystem::exists(key_file));
    } else {
      EXPECT_EQ(ReadFileBytes(key_file), c.key_file);
    }
  }
  // With the key back, the container works again.
  WriteFileBytes(key_file, kept);
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
  ASSERT_TRUE(WritePublicKeyPem(prov.h, AT_SIGNATURE, dir, "pub.pem"));
  ExpectSignatureVerifies(prov.h, AT_SIGNATURE, true, dir, "pub.pem");
}

// A private D-Bus session running gnome-keyring-daemon in DIR, its login
// keyring created and unlocked with an empty password (the empty line read
// from standard input). The session ends when this object closes its end of
// the pipe to it.
class KeyringSession {
 public:
  explicit KeyringSession(const TempDir& dir) {
    const std::string script =
        "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
        "printf %s \"\\$DBUS_SESSION_BUS_ADDRESS\" > address.tmp && mv address.tmp address; cat >/dev/null";
    const std::string command = "cd '" + dir.path() + "' && mkdir -m 0700 run && env HOME='" + dir.path() +
                                "' XDG_DATA_HOME='" + dir.path() + "/data' XDG_RUNTIME_DIR='" + dir.path() +
                                "/run' dbus-run-session -- sh -c \"" + script + "\" >/dev/null 2>&1";
    pipe_ = popen(command.c_str(), "w");
    for (int i = 0; pipe_ != nullptr && i < 100 && address_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::vector<uint8_t> address = ReadFileBytes(dir.File("address"));
      address_.assign(address.begin(), address.end());
    }
  }
  ~KeyringSession() { Stop(); }

  bool running() const { return pipe_ != nullptr && !address_.empty(); }
  const std::string& address() const { return address_; }
  void Stop() {
    if (pipe_ != nullptr) pclose(pipe_);
    pipe_ = nullptr;
  }

 private:
  FILE* pipe_ = nullptr;
  std::string address_;
};

TEST(KeysAtRestSecretService, WrappingKeyIsKeptInTheKeyringAndNeededFromIt) {
  FreshScopes();
  TempDir dir, keyring;
  KeyringSession session(keyring);
  if (!session.running()) {
    GTEST_SKIP() << "gnome-keyring-daemon did not start in a private D-Bus session "
                    "(needs dbus-run-session and gnome-keyring, see tools/deps.sh)";
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  const std::u16string name = UniqueName(u"keyring");
  GenerateOne(name);
  {
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
    ASSERT_TRUE(WritePublicKeyPem(prov.h, AT_SIGNATURE, dir, "pub.pem"));
    ExpectSignatureVerifies(prov.h, AT_SIGNATURE, true, dir, "pub.pem");
  }
  // A new process (the next host) finds the key in the keyring; no key file
  // was written.
  const auto found = RunCommand(kWorker + " check " + Utf16ToUtf8(name));
  EXPECT_EQ(found.exit_code, 0) << found.output;
  EXPECT_EQ(StoredKeys(name).substr(0, 12), "2|544C574B01");
  EXPECT_FALSE(std::filesystem::exists(crypt::KeyFileKeeper::DefaultPath()));

  // With the keyring out of reach, the key does not open, and neither a key
  // file nor anything in the database takes its place.
  const std::string dump = Sql(".dump");
  session.Stop();
  const auto lost = RunCommand(kWorker + " check " + Utf16ToUtf8(name));
  EXPECT_NE(lost.output.find("CryptGetUserKey failed: 0x8009000B"), std::string::npos) << lost.output;
  EXPECT_FALSE(std::filesystem::exists(crypt::KeyFileKeeper::DefaultPath()));
  EXPECT_EQ(Sql(".dump"), dump);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace tessaline::test
