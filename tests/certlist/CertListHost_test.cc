// The certificate list through the host program, as a page receives it:
// a user with 2,000 personal certificates and some container-only ones.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/Utf.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/Crypt.h"
#include "platform/storage/Database.h"
#include "tests/certlist/CertListSupport.h"
#include "tests/certlist/TestCertificates.h"
#include "tests/host/HostProcess.h"
#include "tests/support/TestScopes.h"

namespace tessaline::test {
namespace {

struct Answer {
  // -1 stays when the response has no numeric errorcode, so a missing code fails the test's
  // comparison with 0.
  double errorcode = -1;
  std::string result;
};

// One VEXA_GetAllCertInfo request to a new host process running in ZONE.
Answer AskHost(const std::string& csp_names, const std::string& zone) {
  cJSON* request = cJSON_CreateObject();
  cJSON_AddStringToObject(request, "function", "VEXA_GetAllCertInfo");
  cJSON* params = cJSON_AddArrayToObject(request, "params");
  cJSON_AddItemToArray(params, cJSON_CreateString(csp_names.c_str()));
  cJSON_AddStringToObject(request, "randomId", "list");
  // The printed text is owned by cJSON and freed with cJSON_free after copying it into body.
  char* text = cJSON_PrintUnformatted(request);
  const std::string body = text;
  cJSON_free(text);
  cJSON_Delete(request);

  const HostRun run = RunHost({Frame(body)}, {.environment = {"TZ=" + zone}});
  EXPECT_EQ(run.exit_code, 0);
  std::string rest;
  // Exactly one whole frame is expected, with no partial bytes left in rest.
  const std::vector<std::string> frames = SplitFrames(run.output, &rest);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(rest, "");
  Answer answer;
  // An answer left at its defaults makes the caller's assertions fail rather than reading a
  // missing frame.
  if (frames.empty()) return answer;
  cJSON* response = cJSON_Parse(frames[0].c_str());
  EXPECT_NE(response, nullptr) << frames[0].substr(0, 200);
  if (response == nullptr) return answer;
  const cJSON* code = cJSON_GetObjectItem(response, "errorcode");
  const cJSON* result = cJSON_GetObjectItem(response, "result");
  if (cJSON_IsNumber(code)) answer.errorcode = code->valuedouble;
  if (cJSON_IsString(result)) answer.result = result->valuestring;
  // The response must echo the request's randomId.
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(response, "randomId")), "list");
  cJSON_Delete(response);
  return answer;
}

TEST(CertListHost, TwoThousandStoreCertificatesAndContainerOnesInTwoZones) {
  FreshScopes();
  constexpr int kStore = 2000;
  constexpr int kContainers = 20;
  TestSigner rsa(Signer::kRsa);
  TestSigner sm2(Signer::kSm2);
  std::vector<std::vector<uint8_t>> store, held;
  std::vector<std::u16string> providers;
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  ASSERT_NE(my, nullptr);
  for (int i = 0; i < kStore; ++i) {
    // The top bit of hi makes a leading 00 sign octet necessary, and i up to 1999 keeps each
    // serial distinct; for example, i = 300 (0x12C) gives 00 81 2C.
    const uint8_t hi = static_cast<uint8_t>(0x80 | (i >> 8));
    store.push_back(rsa.Issue({.subject = {{"C", "CN"}, {"O", "\xE4\xB8\xAD\xE5\x9B\xBD\xE9\x93\xB6\xE8\xA1\x8C"},
                                           {"CN", "User " + std::to_string(i)}},
                               .serial = {0x00, hi, static_cast<uint8_t>(i)}}));
    // Even indexes get the vendor provider and odd ones the other, so filtering by the vendor name
    // finds exactly half.
    providers.push_back(i % 2 == 0 ? u"Vendor CSP" : u"Microsoft Enhanced Cryptographic Provider v1.0");
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, store.back().data(),
                                                 static_cast<DWORD>(store.back().size()), CERT_STORE_ADD_NEW, &added));
    // Each certificate is tied to container "c" under its provider, with key spec AT_KEYEXCHANGE,
    // which gives it a record in the list.
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(u"c"), providers.back().data(), PROV_RSA_FULL, 0, 0, nullptr,
                             AT_KEYEXCHANGE};
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    (void)CertFreeCertificateContext(added);
  }
  (void)CertCloseStore(my, 0);
  for (int i = 0; i < kContainers; ++i) {
    held.push_back(sm2.Issue({.subject = {{"CN", "Held " + std::to_string(i)}}, .serial = {0x01, static_cast<uint8_t>(i)}}));
    // Container-only certificates are attached to the SM2 provider's containers, "container 0" to
    // "container 19", and are never put in the store.
    AttachToContainer(TL_SM2_PROV_W, u"container " + Utf8ToUtf16(std::to_string(i)), AT_SIGNATURE, held.back());
  }
  storage::Database::CloseAll();
  // The order in which the store, read afresh, enumerates its certificates.
  my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  std::vector<std::string> order;
  std::vector<std::u16string> order_providers;
  // The store re-read after closing sets the order the first 2000 records must follow, and finding
  // each DER in store recovers its provider.
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(my, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(my, cert)) {
    const std::vector<uint8_t> der(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    const size_t index = static_cast<size_t>(std::find(store.begin(), store.end(), der) - store.begin());
    ASSERT_LT(index, store.size());
    order.push_back(std::string(der.begin(), der.end()));
    order_providers.push_back(providers[index]);
  }
  (void)CertCloseStore(my, 0);

  // The two zones are UTC+8 and UTC-10 in POSIX form, so record times must follow the host's zone.
  for (const char* zone : {"CST-8", "HST10"}) {
    SCOPED_TRACE(zone);
    const Answer answer = AskHost("", zone);
    ASSERT_EQ(answer.errorcode, 0);
    const std::vector<std::string> records = SplitList(answer.result);
    ASSERT_EQ(records.size(), static_cast<size_t>(kStore + kContainers));
    // Expected records are built in the same zone the host ran in, then the zone goes back to
    // UTC0.
    SetZone(zone);
    for (size_t i = 0; i < order.size(); ++i) {
      const std::vector<uint8_t> der(order[i].begin(), order[i].end());
      ASSERT_EQ(records[i], ExpectedRecord(der, Utf16ToUtf8(order_providers[i]))) << i;
    }
    for (int i = 0; i < kContainers; ++i) {
      // Container records come after all the store ones, in container order.
      ASSERT_EQ(records[kStore + i], ExpectedRecord(held[i], Utf16ToUtf8(TL_SM2_PROV_W))) << i;
    }
    SetZone("UTC0");
  }

  // Filtered by provider: half of the store, and no container searched.
  const Answer vendor = AskHost("vendor csp", "UTC0");
  EXPECT_EQ(vendor.errorcode, 0);
  EXPECT_EQ(SplitList(vendor.result).size(), static_cast<size_t>(kStore / 2));
  const Answer nobody = AskHost("nobody", "UTC0");
  EXPECT_EQ(nobody.errorcode, 0);
  // A provider name that matches nothing is still a success, with an empty result.
  EXPECT_EQ(nobody.result, "");
}

}  // namespace
}  // namespace tessaline::test
