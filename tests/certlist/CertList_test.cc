// The agent's certificate list, end to end in process: which certificates
// it lists, in which order, under which provider filter.
#include <gtest/gtest.h>

#include <algorithm>

#include "Tessaline/CryptoAgent.h"
#include "Tessaline/UnregisteredCertificates.h"
#include "platform/base/Utf.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/Crypt.h"
#include "platform/registry/Registry.h"
#include "platform/storage/Database.h"
#include "tests/certlist/CertListSupport.h"
#include "tests/certlist/TestCertificates.h"
#include "tests/crypt_support/RecordingProvider.h"
#include "tests/support/TestScopes.h"

namespace tessaline::test {
namespace {

// The vendor provider's name in UTF-8, the provider field that container records carry.
const std::string kVendor = Utf16ToUtf8(TL_SM2_PROV_W);

struct Listed {
  HRESULT result;
  std::vector<std::string> records;
};

// Uses a fresh agent per call, so nothing carries over between listings. The output starts as
// "untouched", so a call that never writes it cannot pass as an empty list.
Listed List(const char16_t* csp_names) {
  CCryptoAgent agent;
  std::u16string list = u"untouched";
  Listed listed{agent.VEXA_GetAllCertInfo(csp_names, &list), {}};
  listed.records = SplitList(Utf16ToUtf8(list));
  std::u16string description;
  EXPECT_EQ(agent.GetLastErrorDesc(&description), S_OK);
  // The last-error text must carry the zero code on success and some hex code otherwise.
  EXPECT_NE(Utf16ToUtf8(description).find(listed.result == S_OK ? "0x00000000" : "0x"), std::string::npos);
  return listed;
}

// The certificates of the user's MY store in its enumeration order.
std::vector<std::vector<uint8_t>> MyStoreOrder() {
  std::vector<std::vector<uint8_t>> order;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
  // CertEnumCertificatesInStore releases the context it is passed, so only the store needs closing
  // afterwards.
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    order.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  }
  (void)CertCloseStore(store, 0);
  return order;
}

class CertList : public ::testing::Test {
 protected:
  void SetUp() override { FreshScopes(); }
  // One RSA and one SM2 issuing signer per test.
  TestSigner rsa_{Signer::kRsa};
  TestSigner sm2_{Signer::kSm2};
};

TEST_F(CertList, EmptyIsTheEmptyStringAndSuccess) {
  CCryptoAgent agent;
  // In fresh scopes each of these three name lists finds nothing, and each must still replace
  // "untouched" with the empty text.
  for (const char16_t* csp : {static_cast<const char16_t*>(nullptr), u"", u"Vendor"}) {
    std::u16string list = u"untouched";
    EXPECT_EQ(agent.VEXA_GetAllCertInfo(csp, &list), S_OK);
    EXPECT_EQ(list, u"");
  }
  // A null output pointer is refused with E_POINTER.
  EXPECT_EQ(agent.VEXA_GetAllCertInfo(u"", nullptr), E_POINTER);
}

TEST_F(CertList, StoreRecordsFirstThenContainerOnlyExchangeBeforeSignature) {
  // Fixed distinct serials make each expected record's serial field known.
  const auto a = rsa_.Issue({.subject = {{"CN", "A"}}, .serial = {0x0A}});
  const auto expired = rsa_.Issue(
      {.subject = {{"CN", "Expired"}}, .serial = {0x0B}, .not_before = "20100101000000Z", .not_after = "20110101000000Z"});
  const auto sm2_in_store = sm2_.Issue({.subject = {{"CN", "SM2 in store"}}, .serial = {0x0C}});
  const auto no_provider = rsa_.Issue({.subject = {{"CN", "No provider"}}, .serial = {0x0D}});
  const auto exchange = sm2_.Issue({.subject = {{"CN", "Exchange"}}, .serial = {0x0E}});
  const auto signature = sm2_.Issue({.subject = {{"CN", "Signature"}}, .serial = {0x0F}});
  const auto rsa_in_container = rsa_.Issue({.subject = {{"CN", "RSA in container"}}, .serial = {0x10}});
  const auto later = sm2_.Issue({.subject = {{"CN", "Second container"}}, .serial = {0x11}});

  AddToMyStore(a, u"Vendor CSP");
  AddToMyStore(expired, u"Other CSP");
  AddToMyStore(sm2_in_store, u"Vendor CSP");
  AddToMyStore(no_provider, nullptr);
  // Keys are generated signature first: the order of the list does not
  // follow the order of creation.
  AttachToContainer(TL_SM2_PROV_W, u"first", AT_SIGNATURE, signature);
  AttachToContainer(TL_SM2_PROV_W, u"first", AT_KEYEXCHANGE, exchange);
  AttachToContainer(TL_SM2_PROV_W, u"second", AT_SIGNATURE, rsa_in_container);
  AttachToContainer(TL_SM2_PROV_W, u"third", AT_KEYEXCHANGE, later);
  // Microsoft's providers are not searched.
  AttachToContainer(MS_ENHANCED_PROV_W, u"ms", AT_KEYEXCHANGE, sm2_.Issue({.subject = {{"CN", "MS"}}}));

  // The store part comes in the personal store's own order.
  std::vector<std::string> expected;
  // Only a and expired are expected from the store: the expired certificate is still listed, while
  // the SM2-issued one and the one with no provider property are not.
  for (const auto& der : MyStoreOrder()) {
    if (der == a) expected.push_back(ExpectedRecord(a, "Vendor CSP"));
    if (der == expired) expected.push_back(ExpectedRecord(expired, "Other CSP"));
  }
  // Stops when either certificate was not enumerated, rather than comparing against a short
  // expectation.
  ASSERT_EQ(expected.size(), 2u);
  // Container records come after the store ones: container "first" gives its exchange key before
  // its signature key, then "third"; the RSA certificate in "second" is not expected.
  for (const auto* der : {&exchange, &signature, &later}) expected.push_back(ExpectedRecord(*der, kVendor));
  // A null name list and an empty one must give the same listing.
  for (const char16_t* csp : {static_cast<const char16_t*>(nullptr), u""}) {
    const Listed listed = List(csp);
    EXPECT_EQ(listed.result, S_OK);
    EXPECT_EQ(listed.records, expected);
  }
}

TEST_F(CertList, ProviderNamesFilterTheStoreAndNameTheProvidersSearched) {
  const auto mine = rsa_.Issue({.subject = {{"CN", "Mine"}}});
  const auto other = rsa_.Issue({.subject = {{"CN", "Other"}}});
  const auto held = sm2_.Issue({.subject = {{"CN", "Held"}}});
  AddToMyStore(mine, u"My Vendor CSP 2");
  AddToMyStore(other, u"Someone Else");
  AttachToContainer(TL_SM2_PROV_W, u"held", AT_SIGNATURE, held);

  // Spells the vendor provider's name in lowercase; the cases below need it to match kVendor apart
  // from case.
  const std::string lower_vendor = "tessaline sm2 cryptographic service provider v1.0";
  const struct {
    std::u16string csp;
    std::vector<std::string> expected;
    bool store_order = false;  // several store records, in whatever order the store keeps
  } cases[] = {
      {u"vendor csp", {ExpectedRecord(mine, "My Vendor CSP 2")}},
      {u"VENDOR CSP 2||nobody", {ExpectedRecord(mine, "My Vendor CSP 2")}},
      {u"nobody||" + Utf8ToUtf16(kVendor), {ExpectedRecord(held, kVendor)}},
      // A provider's name is found without regard to case; the record shows
      // the name as it was asked for.
      {Utf8ToUtf16(lower_vendor), {ExpectedRecord(held, lower_vendor)}},
      // Reachable through two listed providers: listed once per provider.
      {Utf8ToUtf16(kVendor) + u"||" + Utf8ToUtf16(lower_vendor),
       {ExpectedRecord(held, kVendor), ExpectedRecord(held, lower_vendor)}},
      // The split ends at the first empty name.
      {u"vendor||||" + Utf8ToUtf16(kVendor), {ExpectedRecord(mine, "My Vendor CSP 2")}},
      // No name before the first separator: no names at all, so every store
      // certificate passes and no provider is searched.
      {u"||nobody", {ExpectedRecord(mine, "My Vendor CSP 2"), ExpectedRecord(other, "Someone Else")}, true},
      {u"nobody", {}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the name list under test.
    SCOPED_TRACE(Utf16ToUtf8(c.csp));
    Listed listed = List(c.csp.c_str());
    EXPECT_EQ(listed.result, S_OK);
    std::vector<std::string> expected = c.expected;
    // Only cases with several store records sort both sides, since the test does not fix the
    // store's order.
    if (c.store_order) {
      std::sort(listed.records.begin(), listed.records.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(listed.records, expected);
  }
}

TEST_F(CertList, OnlyProvidersWithoutUpperCaseMicrosoftAreSearched) {
  // Two test providers of vendor flavor whose names differ only in the case of "Microsoft".
  auto named = RecordingProvider::Install(u"Vendor Microsoft CSP", PROV_RSA_FULL, crypt::Flavor::kVendor);
  auto lower = RecordingProvider::Install(u"Vendor microsoft CSP", PROV_RSA_FULL, crypt::Flavor::kVendor);
  const auto in_named = sm2_.Issue({.subject = {{"CN", "In named"}}});
  const auto in_lower = sm2_.Issue({.subject = {{"CN", "In lower"}}});
  // AttachToContainer also treats the capitalized name as non-vendor, so that key is generated
  // with key_spec rather than SM2.
  AttachToContainer(u"Vendor Microsoft CSP", u"k", AT_SIGNATURE, in_named);
  AttachToContainer(u"Vendor microsoft CSP", u"k", AT_SIGNATURE, in_lower);
  // Drops the calls made while attaching, so the checks below see only calls made by the listing.
  named->ClearCalls();
  lower->ClearCalls();

  // Whether names come from enumeration or are given explicitly, only the provider with lowercase
  // "microsoft" contributes.
  for (const char16_t* csp : {static_cast<const char16_t*>(nullptr), u"Vendor Microsoft CSP||Vendor microsoft CSP"}) {
    const Listed listed = List(csp);
    EXPECT_EQ(listed.result, S_OK);
    EXPECT_EQ(listed.records, (std::vector<std::string>{ExpectedRecord(in_lower, "Vendor microsoft CSP")}));
  }
  EXPECT_TRUE(named->CallsOf(crypt::Call::kAcquireContext).empty()) << "a Microsoft provider is never opened";
  EXPECT_FALSE(lower->CallsOf(crypt::Call::kAcquireContext).empty());
  RecordingProvider::Uninstall(*named);
  RecordingProvider::Uninstall(*lower);
}

TEST_F(CertList, OneCertificateOnBothKeysIsListedTwiceAndTwiceInTheStoreOnce) {
  const auto both = sm2_.Issue({.subject = {{"CN", "Both keys"}}});
  // One certificate on both keys of one container.
  AttachToContainer(TL_SM2_PROV_W, u"both", AT_KEYEXCHANGE, both);
  AttachToContainer(TL_SM2_PROV_W, u"both", AT_SIGNATURE, both);

  // The same certificate under a second registry entry of the MY store.
  const auto stored = rsa_.Issue({.subject = {{"CN", "Stored twice"}}});
  AddToMyStore(stored, u"Vendor CSP");
  storage::Database::CloseAll();
  HKEY certificates = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\SystemCertificates\\MY\\Certificates", 0,
                          KEY_READ | KEY_WRITE, &certificates),
            ERROR_SUCCESS);
  // RegEnumKeyExW takes the name buffer's size in characters.
  char16_t name[64];
  DWORD name_size = 64;
  ASSERT_EQ(RegEnumKeyExW(certificates, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  HKEY entry = nullptr;
  ASSERT_EQ(RegOpenKeyExW(certificates, name, 0, KEY_READ, &entry), ERROR_SUCCESS);
  DWORD size = 0;
  // The first query, with no buffer, only yields the Blob's size; the second reads it.
  ASSERT_EQ(RegQueryValueExW(entry, u"Blob", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  std::vector<BYTE> blob(size);
  ASSERT_EQ(RegQueryValueExW(entry, u"Blob", nullptr, nullptr, blob.data(), &size), ERROR_SUCCESS);
  HKEY copy = nullptr;
  // A second entry with a different name holding the same blob, so the store holds one certificate
  // under two entries.
  ASSERT_EQ(RegCreateKeyExW(certificates, u"0000000000000000000000000000000000000000", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &copy, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(copy, u"Blob", 0, REG_BINARY, blob.data(), size), ERROR_SUCCESS);
  for (HKEY key : {copy, entry, certificates}) (void)RegCloseKey(key);

  const Listed listed = List(nullptr);
  EXPECT_EQ(listed.result, S_OK);
  // The store copy is listed once; the container certificate is listed twice, once per key.
  EXPECT_EQ(listed.records, (std::vector<std::string>{ExpectedRecord(stored, "Vendor CSP"), ExpectedRecord(both, kVendor),
                                                      ExpectedRecord(both, kVendor)}));
}

TEST_F(CertList, ContainersThatCannotBeListedContributeNothing) {
  const auto fits = sm2_.Issue({.subject = {{"CN", "Fits"}}});
  const auto too_long = sm2_.Issue({.subject = {{"CN", "Too long"}}});
  // 259 characters is the longest container name that still fits a record; the 260 below is one
  // over.
  const std::u16string longest(259, u'n');
  AttachToContainer(TL_SM2_PROV_W, longest, AT_SIGNATURE, fits);
  // A name of 260 characters has no room in the record: refused, not cut.
  AttachToContainer(TL_SM2_PROV_W, std::u16string(260, u'm'), AT_SIGNATURE, too_long);
  // A certificate that does not decode, and a key without certificate.
  AttachToContainer(TL_SM2_PROV_W, u"broken", AT_SIGNATURE, sm2_.Issue({}));
  ASSERT_EQ(crypt::ContainerStore::SetCertificate(kVendor, "broken", AT_SIGNATURE, {0x30, 0x03, 0x02, 0x01, 0x01}),
            ERROR_SUCCESS);
  HCRYPTPROV handle = 0;
  HCRYPTKEY key = 0;
  // A container holding an exchange key and no certificate.
  ASSERT_TRUE(CryptAcquireContextW(&handle, u"no certificate", TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptGenKey(handle, CALG_SM2_KEYX, 0, &key));
  (void)CryptDestroyKey(key);
  (void)CryptReleaseContext(handle, 0);
  // An empty container.
  ASSERT_TRUE(CryptAcquireContextW(&handle, u"empty", TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  (void)CryptReleaseContext(handle, 0);

  const Listed listed = List(nullptr);
  EXPECT_EQ(listed.result, S_OK);
  EXPECT_EQ(listed.records, (std::vector<std::string>{ExpectedRecord(fits, kVendor)}));

  UnregisteredCertPtr record;
  // Creating an unregistered context directly with a 260-character container name is refused and
  // leaves record empty.
  EXPECT_EQ(CertCreateUnregisteredCertContext(std::u16string(260, u'p').c_str(), u"c", nullptr, 1, &record),
            E_INVALIDARG);
  EXPECT_FALSE(record);
}

}  // namespace
}  // namespace tessaline::test
