// The shape of the provider interface: enumeration, container lifecycle,
// flags and types, handles, parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/base/Utf.h"
#include "tests/crypt/CryptFixture.h"

namespace tessaline::test {
namespace {

// Returns the names in provider order, or an empty list when even the size query fails, as it does
// for a provider with no containers. The first call passes no buffer and yields the longest name
// plus its NUL. That one buffer then serves the whole walk: the first read uses CRYPT_FIRST, later
// reads use CRYPT_NEXT, and the loop stops at the first failure, normally ERROR_NO_MORE_ITEMS.
std::vector<std::string> EnumContainers(HCRYPTPROV prov) {
  std::vector<std::string> names;
  DWORD size = 0;
  if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST)) return names;
  std::vector<uint8_t> buffer(size);
  DWORD flags = CRYPT_FIRST;
  for (;;) {
    // Each successful call writes back the length of the name it returned, so the full size is
    // restored before every read. Without this, "zeta" would leave 5 and the next, longer name
    // would fail with ERROR_MORE_DATA, ending the walk early.
    DWORD length = size;
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, buffer.data(), &length, flags)) break;
    // The buffer holds a NUL-terminated narrow name, so construction stops at the NUL even when an
    // earlier, longer name left bytes behind it.
    names.emplace_back(reinterpret_cast<const char*>(buffer.data()));
    flags = CRYPT_NEXT;
  }
  return names;
}

// Indices 0 to 4 must return exactly this catalog in this order. Each index is queried three
// times: once for the size alone, once with a buffer that is too small, and once with the exact
// size.
TEST(Providers, EnumeratesTheCatalogInOrderWithTypes) {
  const std::vector<std::pair<std::u16string, DWORD>> expected = {
      {MS_DEF_PROV_W, PROV_RSA_FULL},
      {MS_ENHANCED_PROV_W, PROV_RSA_FULL},
      {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES},
      {MS_STRONG_PROV_W, PROV_RSA_FULL},
      {TL_SM2_PROV_W, PROV_RSA_FULL},
  };
  for (DWORD i = 0; i < expected.size(); ++i) {
    DWORD size = 0, type = 0;
    ASSERT_TRUE(CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size));
    // The size is in bytes of UTF-16 and includes the terminator; a 10-character name gives (10 +
    // 1) * 2 = 22.
    EXPECT_EQ(size, (expected[i].first.size() + 1) * 2);
    // size / 2 code units leaves room for the terminator, which is why the name is later compared
    // with the expected name plus u'\0'.
    std::u16string name(size / 2, u'?');
    // Four bytes is smaller than any provider name here, so the call must fail with
    // ERROR_MORE_DATA and still report the full size it needs.
    DWORD small = 4;
    EXPECT_FALSE(CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &small));
    EXPECT_EQ(LastError(), ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    ASSERT_TRUE(CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &size));
    EXPECT_EQ(name, expected[i].first + u'\0');
    EXPECT_EQ(type, expected[i].second);
  }
  DWORD size = 0;
  // Index 5 is one past the five catalog entries.
  EXPECT_FALSE(CryptEnumProvidersW(5, nullptr, 0, nullptr, nullptr, &size));
  EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);
}

TEST(Providers, AcquireRefusesWrongTypesFlagsAndNames) {
  struct Case {
    const char16_t* provider;
    const char16_t* container;
    DWORD type;
    DWORD flags;
    DWORD error;
  };
  const std::u16string missing = UniqueName(u"missing");
  const Case cases[] = {
      {MS_ENH_RSA_AES_PROV_W, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, Code(NTE_PROV_TYPE_NO_MATCH)},
      {MS_DEF_PROV_W, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT, Code(NTE_PROV_TYPE_NO_MATCH)},
      {u"No Such Provider", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, Code(NTE_KEYSET_NOT_DEF)},
      {MS_DEF_PROV_W, missing.c_str(), PROV_RSA_FULL, 0, Code(NTE_BAD_KEYSET)},
      {MS_DEF_PROV_W, missing.c_str(), PROV_RSA_FULL, CRYPT_DELETEKEYSET, Code(NTE_BAD_KEYSET)},
      {MS_DEF_PROV_W, missing.c_str(), PROV_RSA_FULL, 0x4, Code(NTE_BAD_FLAGS)},
      {MS_DEF_PROV_W, missing.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET, Code(NTE_BAD_FLAGS)},
      // Only the vendor provider opens a named container with CRYPT_VERIFYCONTEXT.
      {MS_STRONG_PROV_W, missing.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, Code(NTE_BAD_FLAGS)},
      {TL_SM2_PROV_W, missing.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, Code(NTE_BAD_KEYSET)},
  };
  for (const Case& c : cases) {
    // The handle is preset to a sentinel so the test can prove that a failed acquire leaves the
    // caller's variable unchanged.
    HCRYPTPROV prov = 0x1234;
    EXPECT_FALSE(CryptAcquireContextW(&prov, c.container, c.provider, c.type, c.flags)) << Utf16ToUtf8(c.provider);
    EXPECT_EQ(LastError(), c.error) << Utf16ToUtf8(c.provider) << " flags " << c.flags;
    EXPECT_EQ(prov, 0x1234u);  // untouched on failure
  }
}

// Runs once for each deletion flag, and both flags must behave the same way. Containers are keyed
// by provider and name, so deleting under the SM2 provider leaves the MS_DEF_PROV_W container of
// the same name intact.
TEST(Providers, ContainerLifecycle) {
  for (DWORD delete_flag : {CRYPT_DELETEKEYSET, CRYPT_SM2_DELETEKEYSET}) {
    const std::u16string name = UniqueName();
    {
      // These handles close at the end of the block, before the container is reopened and deleted
      // below.
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
      ProviderHandle again;
      EXPECT_FALSE(CryptAcquireContextW(&again.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
      EXPECT_EQ(LastError(), Code(NTE_EXISTS));
      // The same name in another provider is another container.
      ProviderHandle other;
      ASSERT_TRUE(CryptAcquireContextW(&other.h, name.c_str(), MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    }
    ProviderHandle open;
    ASSERT_TRUE(CryptAcquireContextW(&open.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
    // A deleting acquire succeeds but hands back no usable handle, so the sentinel 77 must be
    // overwritten with 0.
    HCRYPTPROV deleted = 77;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, delete_flag));
    EXPECT_EQ(deleted, 0u);
    ProviderHandle gone;
    EXPECT_FALSE(CryptAcquireContextW(&gone.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET));
    // A handle still open on the deleted container finds no keys.
    KeyHandle key;
    // This handle was opened before the deletion, but key generation still checks the stored
    // container and fails with NTE_BAD_KEYSET.
    EXPECT_FALSE(CryptGenKey(open.h, AT_SIGNATURE, KeyLengthFlags(512), &key.h));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET));
    ProviderHandle other;
    EXPECT_TRUE(CryptAcquireContextW(&other.h, name.c_str(), MS_DEF_PROV_W, PROV_RSA_FULL, 0));
  }
}

TEST(Providers, StaleAndForgedHandlesFailWithInvalidHandle) {
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_3DES, 0, &key));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov.h, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptDestroyKey(key));
  ASSERT_TRUE(CryptDestroyHash(hash));
  HCRYPTPROV released = 0;
  ASSERT_TRUE(CryptAcquireContextW(&released, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(CryptReleaseContext(released, 0));

  BYTE buffer[64];
  DWORD size = sizeof(buffer);
  HCRYPTKEY out_key = 0;
  HCRYPTHASH out_hash = 0;
  const DWORD mode = CRYPT_MODE_ECB;
  // The list mixes values that were never handles (0, 1, an arbitrary number) with a destroyed
  // key, a destroyed hash and a released provider. Each value is passed wherever a provider, key
  // or hash handle is expected, so handle kinds that cross over must also fail with
  // ERROR_INVALID_HANDLE.
  for (const uintptr_t forged : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0xDEADBEEF}, key, hash, released}) {
    EXPECT_FALSE(CryptReleaseContext(forged, 0));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptGenKey(forged, AT_SIGNATURE, 0, &out_key));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptGetProvParam(forged, PP_NAME, buffer, &size, 0));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptCreateHash(forged, CALG_SHA1, 0, 0, &out_hash));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptGenRandom(forged, 8, buffer));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptSetKeyParam(forged, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptExportKey(forged, 0, PUBLICKEYBLOB, 0, nullptr, &size));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptDecrypt(forged, 0, TRUE, 0, buffer, &size));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptDestroyKey(forged));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptHashData(forged, buffer, 1, 0));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptSignHashW(forged, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CryptDestroyHash(forged));
    EXPECT_EQ(LastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Providers, KeysOutliveTheirProviderHandle) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, KeyLengthFlags(512), &key.h));
  // The provider is released before the key is used; the key must still report its 512 bits and
  // still export its public blob.
  ASSERT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(GetKeyDword(key.h, KP_KEYLEN), 512u);
  EXPECT_FALSE(Export(key.h, PUBLICKEYBLOB).empty());
}

TEST(Providers, GenKeyReadsAlgorithmLengthAndFlags) {
  struct Case {
    const char16_t* provider;
    ALG_ID algorithm;
    DWORD flags;
    DWORD error;  // 0: generated
    ALG_ID stored_algorithm;
    DWORD bits;
  };
  // Rows cover the default length (1024 when the flags are 0), lengths the provider refuses (520
  // and 256 bits), an unknown flag bit 0x100, SM2 requested from an RSA provider, and SM2 keys
  // fixed at 256 bits. AT_KEYEXCHANGE under the SM2 provider still yields a 512-bit RSA key.
  const Case cases[] = {
      {MS_DEF_PROV_W, AT_KEYEXCHANGE, 0, 0, CALG_RSA_KEYX, 1024},  // the provider's default length
      {MS_DEF_PROV_W, AT_SIGNATURE, KeyLengthFlags(512) | CRYPT_EXPORTABLE, 0, CALG_RSA_SIGN, 512},
      {MS_DEF_PROV_W, CALG_RSA_KEYX, KeyLengthFlags(768), 0, CALG_RSA_KEYX, 768},
      {MS_DEF_PROV_W, CALG_RSA_SIGN, KeyLengthFlags(520), Code(NTE_BAD_FLAGS), 0, 0},
      {MS_DEF_PROV_W, CALG_RSA_SIGN, KeyLengthFlags(256), Code(NTE_BAD_FLAGS), 0, 0},
      {MS_DEF_PROV_W, AT_SIGNATURE, 0x100, Code(NTE_BAD_FLAGS), 0, 0},
      {MS_DEF_PROV_W, CALG_SM2_SIGN, KeyLengthFlags(256), Code(NTE_BAD_ALGID), 0, 0},
      {MS_DEF_PROV_W, 0x1234, 0, Code(NTE_BAD_ALGID), 0, 0},
      {TL_SM2_PROV_W, CALG_SM2_SIGN, KeyLengthFlags(256), 0, CALG_SM2_SIGN, 256},
      {TL_SM2_PROV_W, CALG_SM2_KEYX, 0, 0, CALG_SM2_KEYX, 256},
      {TL_SM2_PROV_W, CALG_SM2_KEYX, KeyLengthFlags(512), Code(NTE_BAD_FLAGS), 0, 0},
      {TL_SM2_PROV_W, AT_KEYEXCHANGE, KeyLengthFlags(512), 0, CALG_RSA_KEYX, 512},
      {MS_STRONG_PROV_W, CALG_3DES, 0, 0, CALG_3DES, 192},
  };
  for (const Case& c : cases) {
    const std::u16string name = UniqueName();
    ProviderHandle prov;
    // Acquiring refuses a provider type that does not match the provider, so the type is picked
    // from the provider name.
    const DWORD type = std::u16string(c.provider) == MS_ENH_RSA_AES_PROV_W ? PROV_RSA_AES : PROV_RSA_FULL;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), c.provider, type, CRYPT_NEWKEYSET));
    KeyHandle key;
    const BOOL ok = CryptGenKey(prov.h, c.algorithm, c.flags, &key.h);
    SCOPED_TRACE(testing::Message() << "algorithm " << std::hex << c.algorithm << " flags " << c.flags);
    if (c.error != 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(LastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(GetKeyDword(key.h, KP_ALGID), c.stored_algorithm);
    EXPECT_EQ(GetKeyDword(key.h, KP_KEYLEN), c.bits);
    // A 3DES key is a session key with no key specification, so there is no stored pair to look
    // up.
    if (c.stored_algorithm == CALG_3DES) continue;
    // The pair is stored under its key specification.
    const DWORD key_spec = (c.stored_algorithm == CALG_RSA_KEYX || c.stored_algorithm == CALG_SM2_KEYX) ? AT_KEYEXCHANGE
                                                                                                       : AT_SIGNATURE;
    KeyHandle user;
    ASSERT_TRUE(CryptGetUserKey(prov.h, key_spec, &user.h));
    // Equal public blobs show that the stored pair is the one just generated.
    EXPECT_EQ(Export(user.h, PUBLICKEYBLOB), Export(key.h, PUBLICKEYBLOB));
    KeyHandle other;
    // Each case uses a fresh container holding a single pair, so the other specification must be
    // empty and fail with NTE_NO_KEY.
    EXPECT_FALSE(CryptGetUserKey(prov.h, key_spec == AT_SIGNATURE ? AT_KEYEXCHANGE : AT_SIGNATURE, &other.h));
    EXPECT_EQ(LastError(), Code(NTE_NO_KEY));
  }
}

// The names are created in non-alphabetical order, so the expected result ("zeta" before "b")
// shows that enumeration follows creation order. The container made under the SM2 provider must
// not appear in this list.
TEST(Providers, EnumeratesContainersInCreationOrderWithOneBuffer) {
  FreshScopes();
  const std::vector<std::u16string> names = {u"zeta", u"a-much-longer-container-name-than-the-first", u"b"};
  for (const auto& name : names) {
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), MS_STRONG_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  }
  ProviderHandle other;
  ASSERT_TRUE(CryptAcquireContextW(&other.h, u"elsewhere", TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));

  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, MS_STRONG_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  DWORD size = 0;
  ASSERT_TRUE(CryptGetProvParam(prov.h, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST));
  // The second name has 43 characters, so the size including its NUL is 44.
  EXPECT_EQ(size, names[1].size() + 1);  // the longest name with its NUL
  std::vector<uint8_t> buffer(size);
  // Three bytes cannot hold "zeta" and its NUL, so the call fails and reports 5.
  DWORD small = 3;
  EXPECT_FALSE(CryptGetProvParam(prov.h, PP_ENUMCONTAINERS, buffer.data(), &small, CRYPT_FIRST));
  EXPECT_EQ(LastError(), ERROR_MORE_DATA);
  EXPECT_EQ(small, 5u);  // "zeta" and NUL; the walk did not advance
  EXPECT_EQ(EnumContainers(prov.h), (std::vector<std::string>{"zeta", Utf16ToUtf8(names[1]), "b"}));
  // EnumContainers has already returned all three names, and the walk position stays with the
  // handle, so one more CRYPT_NEXT finds nothing.
  DWORD length = size;
  EXPECT_FALSE(CryptGetProvParam(prov.h, PP_ENUMCONTAINERS, buffer.data(), &length, CRYPT_NEXT));
  EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);

  ProviderHandle empty;
  ASSERT_TRUE(CryptAcquireContextW(&empty.h, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  // No container was created under MS_DEF_PROV_W after FreshScopes, so even the size query fails
  // with ERROR_NO_MORE_ITEMS.
  EXPECT_FALSE(CryptGetProvParam(empty.h, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST));
  EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);
}

TEST(Providers, NameAndContainerParameters) {
  // The two non-ASCII characters check that PP_CONTAINER returns the UTF-8 form of a UTF-16 name.
  const std::u16string name = UniqueName(u"\u5bb9\u5668");
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
  // Reads a text parameter in two calls, size first and then the data, and checks that the
  // reported size includes a trailing NUL.
  auto text = [&](DWORD param) {
    DWORD size = 0;
    EXPECT_TRUE(CryptGetProvParam(prov.h, param, nullptr, &size, 0));
    std::vector<char> buffer(size);
    EXPECT_TRUE(CryptGetProvParam(prov.h, param, reinterpret_cast<BYTE*>(buffer.data()), &size, 0));
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data());
  };
  EXPECT_EQ(text(PP_NAME), "Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_EQ(text(PP_CONTAINER), Utf16ToUtf8(name));
  DWORD size = 0;
  // 999 is not a parameter the provider knows, so it must fail with NTE_BAD_TYPE.
  EXPECT_FALSE(CryptGetProvParam(prov.h, 999, nullptr, &size, 0));
  EXPECT_EQ(LastError(), Code(NTE_BAD_TYPE));
}

TEST(Providers, EnumeratesAlgorithmsAsEightyEightByteRecords) {
  struct Case {
    const char16_t* provider;
    bool has_sm;
  };
  for (const Case& c : {Case{MS_ENHANCED_PROV_W, false}, Case{TL_SM2_PROV_W, true}}) {
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, c.provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    std::map<ALG_ID, PROV_ENUMALGS_EX> found;
    DWORD flags = CRYPT_FIRST;
    PROV_ENUMALGS_EX record;
    DWORD size = sizeof(record);
    // The first read uses CRYPT_FIRST and each later read passes 0 to continue. size is never
    // reset, so every record must write back exactly 88 bytes for the next call to succeed.
    while (CryptGetProvParam(prov.h, PP_ENUMALGS_EX, reinterpret_cast<BYTE*>(&record), &size, flags)) {
      EXPECT_EQ(size, 88u);
      // dwNameLen counts the terminator, so the last counted character must be NUL.
      EXPECT_EQ(record.szName[record.dwNameLen - 1], '\0');
      found[record.aiAlgid] = record;
      flags = 0;
    }
    EXPECT_EQ(LastError(), ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(found.count(CALG_3DES));
    EXPECT_EQ(found[CALG_3DES].dwDefaultLen, 192u);
    EXPECT_TRUE(found.count(CALG_RSA_KEYX) && found.count(CALG_SHA1) && found.count(CALG_MD5));
    // The three SM algorithms appear together or not at all: all three for the SM2 provider and
    // none for the Microsoft one.
    EXPECT_EQ(found.count(CALG_SM3) + found.count(CALG_SM2_SIGN) + found.count(CALG_SM2_KEYX), c.has_sm ? 3u : 0u);
  }
}

// The names contain path separators, control characters, 300 characters, a character outside the
// BMP and SQL quoting. Each must round-trip through create, generate and reopen, and the names
// must later enumerate back unchanged in creation order.
TEST(Providers, ContainerNamesAreDataNeverPaths) {
  FreshScopes();
  const std::string user_dir = std::string(getenv("XDG_DATA_HOME"));
  const std::vector<std::u16string> names = {
      u"../../etc/passwd",
      u"/absolute/path",
      u"tab\there\x01\x1f" u"control",
      std::u16string(300, u'x'),
      u"\u4e2d\u6587 \U0001F511",
      u"'; DROP TABLE crypt_containers; --",
  };
  for (const auto& name : names) {
    {
      ProviderHandle prov;
      ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
      KeyHandle key;
      ASSERT_TRUE(CryptGenKey(prov.h, CALG_SM2_SIGN, 0, &key.h));
    }
    ProviderHandle again;
    ASSERT_TRUE(CryptAcquireContextW(&again.h, name.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, 0));
    KeyHandle key;
    EXPECT_TRUE(CryptGetUserKey(again.h, AT_SIGNATURE, &key.h));
  }
  ProviderHandle prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  std::vector<std::string> expected;
  for (const auto& name : names) expected.push_back(Utf16ToUtf8(name));
  EXPECT_EQ(EnumContainers(prov.h), expected);

  // Refused with a clear error rather than stored under another name.
  const std::u16string too_long(1025, u'y');
  const std::u16string lone_surrogate = u"half\xD800";
  // A 1025-unit name and a lone surrogate, which has no UTF-8 form, are both refused with
  // NTE_BAD_KEYSET_PARAM instead of being stored under an altered name.
  for (const auto& bad : {too_long, lone_surrogate}) {
    ProviderHandle refused;
    EXPECT_FALSE(CryptAcquireContextW(&refused.h, bad.c_str(), TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET_PARAM));
  }

  // Only the user database lives in the scope directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(user_dir)) {
    const std::string leaf = entry.path().filename().string();
    // rfind(prefix, 0) == 0 is a prefix test, so any file whose name begins with user.db is
    // accepted; any other leaf means a container name reached the filesystem.
    EXPECT_TRUE(leaf == "tessaline" || leaf.rfind("user.db", 0) == 0) << entry.path();
  }
}

TEST(Providers, DefaultContainerWhenNoNameIsGiven) {
  FreshScopes();
  ProviderHandle created;
  // A null name with CRYPT_NEWKEYSET creates the default container. Opening with an empty name and
  // no flags then succeeds only because that container exists, since opening a missing name fails
  // with NTE_BAD_KEYSET.
  ASSERT_TRUE(CryptAcquireContextW(&created.h, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  ProviderHandle opened;
  ASSERT_TRUE(CryptAcquireContextW(&opened.h, u"", MS_DEF_PROV_W, PROV_RSA_FULL, 0));
  DWORD size = 0;
  EXPECT_TRUE(CryptGetProvParam(opened.h, PP_CONTAINER, nullptr, &size, 0));
  // A size above 1 means the default container reports a real name, not just a lone NUL.
  EXPECT_GT(size, 1u);
}

}  // namespace
}  // namespace tessaline::test
