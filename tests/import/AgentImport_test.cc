// The agent's import operations before any certificate is bound: argument
// checks, trimming, the dual-algorithm sequence's deferred failure and the
// pending containers that VEXA_ImportEncryptCert clears.
#include <gtest/gtest.h>

#include "Tessaline/CryptoAgent.h"
#include "Tessaline/ErrorCodes.h"
#include "tests/import/AnyCertificate.h"
#include "tests/import/InspectableAgent.h"
#include "tests/request/RequestFixture.h"

namespace tessaline::test {
namespace {

using crypt::Call;

// An agent set up for a provider and key algorithm.
class Agent : public InspectableAgent {
 public:
  // Applies the provider and key length, then the algorithm, as the page does before an import.
  // Failures are EXPECTs, so a setup problem is reported without stopping the test.
  explicit Agent(const char16_t* provider, const char16_t* algorithm = u"RSA", int32_t bits = 1024) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(VEXA_SetCSPInfo(bits, provider, &ok), S_OK);
    EXPECT_EQ(VEXA_SetKeyAlgorithm(algorithm, &ok), S_OK);
  }
};

class AgentImportTest : public RequestTest {
 protected:
  // Creates an empty container with no key pairs, so that an import finds the container and then
  // fails with NTE_NO_KEY.
  static void CreateContainer(const char16_t* provider, const char16_t* name) {
    ProviderHandle prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, name, provider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  }
  // Opening without flags succeeds only for an existing container; this shows which containers a
  // failed sequence deleted.
  static bool Exists(const char16_t* provider, const char16_t* name) {
    ProviderHandle prov;
    return CryptAcquireContextW(&prov.h, name, provider, PROV_RSA_FULL, 0) != FALSE;
  }
};

// The type must be 1 to 3, a certificate is always required, and a container is required at least
// for types 2 and 3. Every rejection leaves done false, records E_INVALIDARG as the last error and
// sets no pending container.
TEST_F(AgentImportTest, SignCertArgumentsAreCheckedBeforeAnyProviderCall) {
  auto provider = Record(TL_SM2_PROV_W);
  const struct {
    const char* what;
    int32_t type;
    const char16_t* certificate;
    const char16_t* container;
  } cases[] = {
      {"no certificate", 1, nullptr, u"c"}, {"no container", 2, u"AAAA", nullptr},
      {"type 0", 0, u"AAAA", u"c"},         {"type 4", 4, u"AAAA", u"c"},
      {"type -1", -1, u"AAAA", u"c"},       {"type 3 without a container", 3, u"AAAA", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh agent per case keeps one case's state out of the next.
    Agent agent(TL_SM2_PROV_W);
    VARIANT_BOOL done = VARIANT_FALSE;
    EXPECT_EQ(agent.VEXA_ImportSignCert(c.type, c.certificate, c.container, &done), E_INVALIDARG);
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_EQ(agent.last_error_, E_INVALIDARG);
    EXPECT_EQ(agent.first_pending_container_, u"");
  }
  // Checked once after the loop: none of the six cases reached the provider.
  EXPECT_TRUE(provider->CallsOf(Call::kAcquireContext).empty());
}

TEST_F(AgentImportTest, SpacesAroundTheContainerNameGoTabsStay) {
  auto provider = Record(TL_SM2_PROV_W);
  CreateContainer(TL_SM2_PROV_W, u"name");
  Agent agent(TL_SM2_PROV_W);
  VARIANT_BOOL done = VARIANT_FALSE;
  // The container is found (it has no key yet) ...
  EXPECT_EQ(agent.VEXA_ImportSignCert(2, u"  MIIB  ", u"  name  ", &done), NTE_NO_KEY);
  // ... but not with a tab, which is part of the name.
  EXPECT_EQ(agent.VEXA_ImportSignCert(2, u"MIIB", u" name\t", &done), NTE_BAD_KEYSET);
  // Index 0 is CreateContainer's own open; indexes 1 and 2 show that only spaces were trimmed from
  // the container name.
  const auto opened = provider->CallsOf(Call::kAcquireContext);
  ASSERT_EQ(opened.size(), 3u);  // the container's creation, then the two imports
  EXPECT_EQ(opened[1].container, u"name");
  EXPECT_EQ(opened[2].container, u"name\t");
  EXPECT_EQ(done, VARIANT_FALSE);
}

// RSA type 1 on the AES provider opens the container with PROV_RSA_AES and no flags. SM2 type 2 on
// the vendor provider opens with PROV_RSA_FULL and CRYPT_VERIFYCONTEXT, and both still report the
// missing container.
TEST_F(AgentImportTest, SignCertOpensTheContainerAsTheAlgorithmNeeds) {
  auto aes = Record(MS_ENH_RSA_AES_PROV_W);
  auto vendor = Record(TL_SM2_PROV_W);
  VARIANT_BOOL done = VARIANT_FALSE;
  Agent rsa(MS_ENH_RSA_AES_PROV_W);
  EXPECT_EQ(rsa.VEXA_ImportSignCert(1, u"MIIB", u"missing", &done), NTE_BAD_KEYSET);
  Agent sm2(TL_SM2_PROV_W, u"SM2", 256);
  EXPECT_EQ(sm2.VEXA_ImportSignCert(2, u"MIIB", u"missing", &done), NTE_BAD_KEYSET);
  ASSERT_EQ(aes->CallsOf(Call::kAcquireContext).size(), 1u);
  EXPECT_EQ(aes->CallsOf(Call::kAcquireContext)[0].provider_type, PROV_RSA_AES);
  EXPECT_EQ(aes->CallsOf(Call::kAcquireContext)[0].flags, 0u);
  ASSERT_EQ(vendor->CallsOf(Call::kAcquireContext).size(), 1u);
  EXPECT_EQ(vendor->CallsOf(Call::kAcquireContext)[0].provider_type, PROV_RSA_FULL);
  EXPECT_EQ(vendor->CallsOf(Call::kAcquireContext)[0].flags, CRYPT_VERIFYCONTEXT);
}

// A type-3 sequence spans two calls. The first call's failure is stored in deferred_import_result_
// while the call reports success. The second call returns the stored code instead of importing,
// deletes both containers and resets the sequence state.
TEST_F(AgentImportTest, TheFirstFailureOfADualSequenceIsDeferredThenEndsIt) {
  auto provider = Record(TL_SM2_PROV_W);
  CreateContainer(TL_SM2_PROV_W, u"rsa");
  CreateContainer(TL_SM2_PROV_W, u"sm2");
  Agent agent(TL_SM2_PROV_W);
  VARIANT_BOOL done = VARIANT_FALSE;
  // The RSA container holds no key yet: that import fails, and the call
  // still succeeds.
  EXPECT_EQ(agent.VEXA_ImportSignCert(3, u"MIIB", u"rsa", &done), S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  EXPECT_EQ(agent.last_error_, S_OK);
  EXPECT_EQ(agent.first_pending_container_, u"rsa");
  EXPECT_EQ(agent.deferred_import_result_, NTE_NO_KEY);
  // Snapshot of the key lookups so far, to show that the second call makes none.
  const size_t key_lookups = provider->CallsOf(Call::kGetUserKey).size();

  // The next call of the sequence reports it, deletes both containers and
  // imports nothing.
  done = VARIANT_FALSE;
  // " sm2 " is trimmed to sm2, the container that is checked as deleted below.
  EXPECT_EQ(agent.VEXA_ImportSignCert(3, u"MIIB", u" sm2 ", &done), NTE_NO_KEY);
  EXPECT_EQ(done, VARIANT_FALSE);
  EXPECT_EQ(agent.last_error_, NTE_NO_KEY);
  EXPECT_EQ(provider->CallsOf(Call::kGetUserKey).size(), key_lookups);
  EXPECT_FALSE(Exists(TL_SM2_PROV_W, u"rsa"));
  EXPECT_FALSE(Exists(TL_SM2_PROV_W, u"sm2"));
  EXPECT_EQ(agent.first_pending_container_, u"");
  EXPECT_EQ(agent.second_pending_container_, u"");
  EXPECT_EQ(agent.deferred_import_result_, S_OK);

  // A later type-3 call opens a new sequence.
  CreateContainer(TL_SM2_PROV_W, u"again");
  // done is neither reset nor checked here; only the new first pending container matters.
  EXPECT_EQ(agent.VEXA_ImportSignCert(3, u"MIIB", u"again", &done), S_OK);
  EXPECT_EQ(agent.first_pending_container_, u"again");
}

// Each case seeds the pending names and the deferred result. Every case fails, clears both pending
// names and leaves the deferred result at its seed. The deletes column shows that an empty
// envelope or a missing certificate returns before the pending containers are deleted. A container
// that trims to nothing already comes after the deletion.
TEST_F(AgentImportTest, EncryptCertClearsThePendingContainersOnEveryReturn) {
  auto provider = Record(TL_SM2_PROV_W);
  // Sixty zeros give a non-empty envelope whose header reads as encrypt type 0, which the decoder
  // refuses. The truncated-certificate case still returns CRYPT_E_ASN1_BADTAG, so the certificate
  // is read before the envelope.
  const std::u16string envelope(60, u'0');
  const struct {
    const char* what;
    const char16_t* envelope;
    const char16_t* certificate;
    const char16_t* container;
    HRESULT expected;
    bool deletes;
  } cases[] = {
      {"empty envelope", u"", AnyCertificate().c_str(), u"request", E_INVALIDARG, false},
      {"no certificate", envelope.c_str(), nullptr, u"request", E_INVALIDARG, false},
      {"spaces for a container", envelope.c_str(), AnyCertificate().c_str(), u"   ", E_INVALIDARG, true},
      {"bad envelope", u"0000000000000003", AnyCertificate().c_str(), u" request ", TL_E_IMPORT_ENCRYPT_CERT, true},
      {"truncated certificate", envelope.c_str(), u"MIIBAAAA", u"request", CRYPT_E_ASN1_BADTAG, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The containers are recreated in each case because a failing case deletes first and second.
    // The loop's end deletes all three, so CRYPT_NEWKEYSET can succeed again next time.
    CreateContainer(TL_SM2_PROV_W, u"first");
    CreateContainer(TL_SM2_PROV_W, u"second");
    CreateContainer(TL_SM2_PROV_W, u"request");
    Agent agent(TL_SM2_PROV_W, u"SM2", 256);
    agent.first_pending_container_ = u"first";
    agent.second_pending_container_ = u"second";
    // A marker value, checked unchanged after the call.
    agent.deferred_import_result_ = E_FAIL;
    VARIANT_BOOL done = VARIANT_FALSE;
    // The bad-envelope case's 16 characters are shorter than the 48-character header, hence
    // TL_E_IMPORT_ENCRYPT_CERT.
    EXPECT_EQ(agent.VEXA_ImportEncryptCert(c.envelope, c.certificate, c.container, 0, &done), c.expected);
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_EQ(agent.last_error_, c.expected);
    EXPECT_EQ(agent.first_pending_container_, u"");
    EXPECT_EQ(agent.second_pending_container_, u"");
    EXPECT_EQ(agent.deferred_import_result_, E_FAIL) << "not this operation's state";
    // Both pending containers go when the sequence's last import fails;
    // the request container of a failed import stays.
    EXPECT_EQ(Exists(TL_SM2_PROV_W, u"first"), !c.deletes);
    EXPECT_EQ(Exists(TL_SM2_PROV_W, u"second"), !c.deletes);
    EXPECT_TRUE(Exists(TL_SM2_PROV_W, u"request"));
    for (const char16_t* name : {u"first", u"second", u"request"}) {
      HCRYPTPROV deleted = 0;
      (void)CryptAcquireContextW(&deleted, name, TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
  }
}

// The final length field's 13 counts the twelve Base64 characters and the closing comma.
TEST_F(AgentImportTest, EncryptCertTakesTheRouteOfAlgorithmProviderAndKeyLength) {
  // An envelope without a session key: the plain route's variant refuses it,
  // the vendor route's goes on to open the (missing) container.
  const std::u16string envelope =
      u"0000000000000001" u"0000000000000001" u"0000000000000000" u"0000000000000000" u"0000000000000013" u"MAYCAQEEAQE=,";
  // On either Microsoft provider, RSA is refused by the plain decoder at 2048 and 4096 bits, and
  // the algorithm name matches regardless of case. The vendor provider takes the plain route for
  // RSA at 1024 bits, and the vendor route for RSA at 2048 bits or for SM2.
  const struct {
    const char16_t* provider;
    const char16_t* algorithm;
    int32_t bits;
    HRESULT expected;
  } cases[] = {
      {MS_ENHANCED_PROV_W, u"RSA", 2048, TL_E_INVALID_SESSION_KEY_TYPE},
      {MS_ENH_RSA_AES_PROV_W, u"rsa", 4096, TL_E_INVALID_SESSION_KEY_TYPE},
      {TL_SM2_PROV_W, u"RSA", 1024, TL_E_INVALID_SESSION_KEY_TYPE},
      {TL_SM2_PROV_W, u"RSA", 2048, NTE_BAD_KEYSET},
      {TL_SM2_PROV_W, u"SM2", 1024, NTE_BAD_KEYSET},
      // SM2 always takes the vendor route, whose container access a
      // Microsoft provider does not offer.
      {MS_ENHANCED_PROV_W, u"SM2", 1024, NTE_BAD_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Narrow(c.provider) << ", " << Narrow(c.algorithm) << ", " << c.bits);
    Agent agent(c.provider, c.algorithm, c.bits);
    VARIANT_BOOL done = VARIANT_FALSE;
    EXPECT_EQ(agent.VEXA_ImportEncryptCert(envelope.c_str(), AnyCertificate().c_str(), u"missing", 0, &done),
              c.expected);
  }
}

// The container name is kept although the envelope fails to parse. VEXA_GetContainer returns it
// without the spaces around it but with the tab.
TEST_F(AgentImportTest, EncryptCertRecordsTheContainerWhateverTheOutcome) {
  Record(TL_SM2_PROV_W);
  Agent agent(TL_SM2_PROV_W, u"SM2", 256);
  VARIANT_BOOL done = VARIANT_FALSE;
  // Sixteen characters are shorter than the 48-character header, hence TL_E_IMPORT_ENCRYPT_CERT.
  EXPECT_EQ(agent.VEXA_ImportEncryptCert(u"0000000000000001", AnyCertificate().c_str(), u"  nowhere\t ", 0, &done),
            TL_E_IMPORT_ENCRYPT_CERT);
  std::u16string container;
  ASSERT_EQ(agent.VEXA_GetContainer(&container), S_OK);
  EXPECT_EQ(container, u"nowhere\t");
}

}  // namespace
}  // namespace tessaline::test
