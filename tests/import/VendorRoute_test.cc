// The vendor route as the provider sees it: the import blobs with their
// fields at their offsets and the payload's address last, the composed key
// structure as openssl reads it, and the SM2 attempts in their three orders.
#include <gtest/gtest.h>

#include <cstring>

#include "Tessaline/CryptoAgent.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/VendorEnvelopeImport.h"
#include "platform/crypt/KeyBlobs.h"
#include "tests/asn1/OpensslAsn1Parse.h"
#include "tests/import/AnyCertificate.h"
#include "tests/import/EnvelopeText.h"
#include "tests/request/RequestFixture.h"

namespace tessaline::test {
namespace {

using crypt::Call;

// Keeps a copy of the payload each vendor blob points to, read while the
// import runs, then refuses the import.
class PayloadCapture : public RecordingProvider {
 public:
  // Registers under the provider name and type that the tests open, and in the vendor flavor, so
  // the agent's vendor route reaches this object.
  PayloadCapture() : RecordingProvider(TL_SM2_PROV_W, PROV_RSA_FULL, crypt::Flavor::kVendor) {}
  // The vendor blob carries its payload by address, so the bytes are copied while the call is
  // still running. A blob that does not parse as a vendor blob adds nothing to payloads and is
  // still refused or forwarded.
  Win32Error ImportKey(crypt::Context& context, std::span<const uint8_t> blob, crypt::Key* import_key, DWORD flags,
                       std::shared_ptr<crypt::Key>* out) override {
    crypt::VendorBlob vendor;
    if (crypt::ParseVendorBlob(ByteView(blob), &vendor) == ERROR_SUCCESS) {
      payloads.emplace_back(vendor.payload.data(), vendor.payload.data() + vendor.payload.size());
    }
    // A nonzero refuse ends each attempt after the copy, so a test sees every attempt's payload
    // and no key is made. Zero hands the call to the recording base.
    if (refuse != 0) return Win32Error{refuse};
    return RecordingProvider::ImportKey(context, blob, import_key, flags, out);
  }
  std::vector<std::vector<uint8_t>> payloads;
  DWORD refuse = 0;
};

// Reads four bytes at OFFSET in host byte order. The caller must keep offset + 4 within BYTES.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

class VendorRouteTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    provider_ = std::make_shared<PayloadCapture>();
    // The capture stands in for the provider of this name until TearDown restores it. The
    // container is created first with CRYPT_NEWKEYSET so that the agent's later open finds it.
    crypt::ProviderCatalog::RegisterForTesting(provider_);
    ASSERT_TRUE(CryptAcquireContextW(&container_.h, kContainer, TL_SM2_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  }
  void TearDown() override {
    crypt::ProviderCatalog::RestoreForTesting(TL_SM2_PROV_W);
    RequestTest::TearDown();
  }

  // An agent on the vendor provider with ALGORITHM and KEY_BITS.
  void Configure(const char16_t* algorithm, int32_t key_bits) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(agent_.VEXA_SetCSPInfo(key_bits, TL_SM2_PROV_W, &ok), S_OK);
    ASSERT_EQ(agent_.VEXA_SetKeyAlgorithm(algorithm, &ok), S_OK);
  }

  HRESULT Import(const std::string& envelope) {
    VARIANT_BOOL done = VARIANT_FALSE;
    // When a test sets no certificate, the shared certificate text is used with commas inserted,
    // so the agent always receives comma-broken text.
    const std::u16string certificate = certificate_.empty() ? Commas(AnyCertificateText()) : certificate_;
    // The 1 passed here reaches the provider as the import flags, as the tests check.
    const HRESULT hr = agent_.VEXA_ImportEncryptCert(Wide(envelope).c_str(), certificate.c_str(), kContainer, 1, &done);
    // done must mirror the result: VARIANT_TRUE exactly when hr succeeds.
    EXPECT_EQ(done, FAILED(hr) ? VARIANT_FALSE : VARIANT_TRUE);
    return hr;
  }

  // TEXT with commas in it.
  static std::u16string Commas(const std::string& text) {
    std::u16string out;
    // A comma follows every tenth character. For example, 25 characters come out as 27, with
    // commas after the 10th and the 20th.
    for (size_t i = 0; i < text.size(); ++i) {
      out += static_cast<char16_t>(text[i]);
      if (i % 10 == 9) out += u',';
    }
    return out;
  }

  static constexpr const char16_t* kContainer = u"vendor route";
  std::u16string certificate_;
  std::shared_ptr<PayloadCapture> provider_;
  ProviderHandle container_;
  CCryptoAgent agent_;
};

TEST_F(VendorRouteTest, RsaBlobCarriesTheComposedKeyStructure) {
  Configure(u"RSA", 2048);
  // Refusing with NTE_BAD_DATA ends the route after one attempt, and that code comes back from
  // Import.
  provider_->refuse = ResultBits(NTE_BAD_DATA);
  const std::vector<uint8_t> encrypted_key(96, 0xE7);
  // Session key type 0: the structure holds an empty OCTET STRING for it.
  const std::string envelope = Header(1, 2, 0) + Field(0) + Part(KeyObject(encrypted_key));
  EXPECT_EQ(Import(envelope), NTE_BAD_DATA);

  const auto imports = provider_->CallsOf(Call::kImportKey);
  ASSERT_EQ(imports.size(), 1u);
  const std::vector<uint8_t>& blob = imports[0].data;
  // The blob is 20 bytes of fixed fields followed by the payload's address, which makes 28 bytes
  // on a 64-bit build.
  ASSERT_EQ(blob.size(), 20 + sizeof(void*));
  ASSERT_EQ(blob.size(), 28u) << "a 64-bit build";
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 4), (std::vector<uint8_t>{0x07, 0x02, 0x01, 0x00}));
  // Offsets 4 and 8 hold the same algorithm value, 12 holds the configured key size, and 16 holds
  // the payload length in bits.
  EXPECT_EQ(U32(blob, 4), 0xA400u);
  EXPECT_EQ(U32(blob, 8), 0xA400u);
  EXPECT_EQ(U32(blob, 12), 2048u);
  ASSERT_EQ(provider_->payloads.size(), 1u);
  const std::vector<uint8_t>& payload = provider_->payloads[0];
  // The length counts the bits of the whole composed structure, not only the 96 encrypted bytes.
  EXPECT_EQ(U32(blob, 16), payload.size() * 8);
  EXPECT_EQ(imports[0].flags, 1u) << "the page's flags";

  // There are six lines: the outer SEQUENCE, then in order the version, the two object
  // identifiers, the empty session-key OCTET STRING and the encrypted key.
  const auto lines = OpensslAsn1Parse(payload);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].type, "SEQUENCE");
  EXPECT_EQ(lines[1].type, "INTEGER");
  EXPECT_EQ(lines[1].value, "01");
  EXPECT_EQ(lines[2].type, "OBJECT");
  EXPECT_EQ(lines[2].value, "rsaEncryption");
  EXPECT_EQ(lines[3].type, "OBJECT");
  EXPECT_EQ(lines[3].value, "1.3.6.1.4.1.4929.1.7");
  EXPECT_EQ(lines[4].type, "OCTET");
  EXPECT_EQ(lines[4].length, "0");
  EXPECT_EQ(lines[5].type, "OCTET");
  EXPECT_EQ(lines[5].length, "96");
  // The encrypted key is carried unchanged as the last 96 bytes of the structure.
  EXPECT_EQ(std::vector<uint8_t>(payload.end() - 96, payload.end()), encrypted_key);
}

TEST_F(VendorRouteTest, Sm2TriesThreeOrdersAndReportsTheLastCode) {
  Configure(u"SM2", 256);
  // Vendor numbers keep their mark: 0x2000xxxx becomes 0xA007xxxx.
  provider_->FailCall(Call::kImportKey, 1, 0x20000101);
  provider_->FailCall(Call::kImportKey, 2, 0x20000102);
  provider_->FailCall(Call::kImportKey, 3, 0x20000103);
  std::vector<uint8_t> received(160);
  for (size_t i = 0; i < received.size(); ++i) received[i] = static_cast<uint8_t>(i);
  // The envelope has two parts. The 160 bytes of the second part are the ciphertext, as the bit
  // length checked below shows.
  const std::string envelope = Header(1, 1, 306) + Part(KeyObject({1, 2, 3})) + Part(KeyObject(received));
  EXPECT_EQ(Import(envelope), MakeResult(0xA0070103));

  const auto imports = provider_->CallsOf(Call::kImportKey);
  ASSERT_EQ(imports.size(), 3u);
  for (const auto& import : imports) {
    const std::vector<uint8_t>& blob = import.data;
    // The SM2 blob has 16 fixed bytes before the address, one field fewer than the RSA blob, and
    // no key size: offset 12 already holds the payload length in bits.
    ASSERT_EQ(blob.size(), 16 + sizeof(void*));
    ASSERT_EQ(blob.size(), 24u) << "a 64-bit build";
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 4), (std::vector<uint8_t>{0x07, 0x02, 0x01, 0x00}));
    EXPECT_EQ(U32(blob, 4), 0xBE00u);
    EXPECT_EQ(U32(blob, 8), 0xBE00u);
    EXPECT_EQ(U32(blob, 12), 160u * 8);
    EXPECT_EQ(import.flags, 1u);
  }
  // The scripted failures come before the provider reads the blob, so the
  // payloads are read here from the orders the agent derives.
  EXPECT_TRUE(provider_->payloads.empty());
  // No key parameter is set once every attempt has failed.
  EXPECT_TRUE(provider_->CallsOf(Call::kSetKeyParam).empty());
}

TEST_F(VendorRouteTest, Sm2AttemptsHandTheCiphertextInEachOrder) {
  Configure(u"SM2", 256);
  // Each attempt is refused after its copy, so all three payloads are captured, and the vendor
  // code comes back mapped as above.
  provider_->refuse = 0x20000777;
  std::vector<uint8_t> received(160);
  for (size_t i = 0; i < received.size(); ++i) received[i] = static_cast<uint8_t>(i);
  const std::string envelope = Header(2, 2, 0) + Field(0) + Part(KeyObject(received));
  EXPECT_EQ(Import(envelope), MakeResult(0xA0070777));
  ASSERT_EQ(provider_->payloads.size(), 3u);
  // slice copies bytes [from, to) of the ciphertext, and join concatenates pieces in the order
  // given.
  auto slice = [&](size_t from, size_t to) {
    return std::vector<uint8_t>(received.begin() + from, received.begin() + to);
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
  };
  // The first attempt passes the ciphertext exactly as received.
  EXPECT_EQ(provider_->payloads[0], received);
  // As C1 || C3 || C2 read into C1 || C2 || C3 ...
  EXPECT_EQ(provider_->payloads[1], join({slice(0, 64), slice(96, 160), slice(64, 96)}));
  // ... and as C1 || C2 || C3 read into C1 || C3 || C2.
  EXPECT_EQ(provider_->payloads[2], join({slice(0, 64), slice(128, 160), slice(64, 128)}));
}

TEST_F(VendorRouteTest, ShortSm2CiphertextIsRefusedBeforeAnyAttempt) {
  Configure(u"SM2", 256);
  // 95 bytes is fewer than the 64 of C1 and the 32 of C3 together, so the agent fails with its own
  // import code before any provider call.
  const std::string envelope = Header(1, 1, 0) + Field(0) + Part(KeyObject(std::vector<uint8_t>(95, 7)));
  EXPECT_EQ(Import(envelope), TL_E_IMPORT_ENCRYPT_CERT);
  EXPECT_TRUE(provider_->CallsOf(Call::kImportKey).empty());
}

TEST_F(VendorRouteTest, ContainerOpenedAsTheAlgorithmNeeds) {
  const struct {
    const char16_t* algorithm;
    int32_t bits;
    DWORD flags;
  } cases[] = {{u"RSA", 2048, 0}, {u"sm2", 256, CRYPT_VERIFYCONTEXT}};
  for (const auto& c : cases) {
    Configure(c.algorithm, c.bits);
    // Clearing the calls keeps only this case's calls, so one container open is counted per case.
    provider_->ClearCalls();
    // The first import fails, which ends the case right after the open.
    provider_->FailCall(Call::kImportKey, 0, ResultBits(NTE_BAD_DATA));
    EXPECT_EQ(Import(Header(1, 1, 0) + Field(0) + Part(KeyObject(std::vector<uint8_t>(100, 1)))), NTE_BAD_DATA);
    const auto opened = provider_->CallsOf(Call::kAcquireContext);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].container, kContainer);
    EXPECT_EQ(opened[0].provider_type, PROV_RSA_FULL);
    EXPECT_EQ(opened[0].flags, c.flags);
  }
}

TEST_F(VendorRouteTest, ACertificateThatIsNotWholeNeverReachesTheProvider) {
  // The provider reads a certificate's length from its header.
  Configure(u"SM2", 256);
  // This text is not a whole certificate. The import stops with CRYPT_E_ASN1_BADTAG before any
  // provider call, the container open included.
  certificate_ = u"MIIBAAAA";
  provider_->ClearCalls();
  EXPECT_EQ(Import(Header(1, 1, 0) + Field(0) + Part(KeyObject(std::vector<uint8_t>(100, 1)))), CRYPT_E_ASN1_BADTAG);
  EXPECT_TRUE(provider_->Calls().empty());
}

TEST(VendorKeyStructure, ObjectIdentifiersAreTheirPlainDerElements) {
  std::vector<uint8_t> element;
  // The composed element is compared byte for byte, then read back by openssl into the same dotted
  // form.
  ASSERT_EQ(ComposeObjectIdentifier("1.3.6.1.4.1.4929.1.7", &element), S_OK);
  EXPECT_EQ(element, (std::vector<uint8_t>{0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xA6, 0x41, 0x01, 0x07}));
  const auto lines = OpensslAsn1Parse(element);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value, "1.3.6.1.4.1.4929.1.7");
}

}  // namespace
}  // namespace tessaline::test
