// The vendor import blobs as the vendor provider reads them, with arbitrary
// payloads, into request containers that hold a fixed temporary key.
// Input: one byte choosing the blob (even: SM2 ciphertext, odd: RSA
// payload), then the payload, kept in a buffer of exactly its size so that
// the sanitizer sees any read outside it. The rule: a refused blob changes
// nothing that is installed; an accepted one replaces the exchange key with
// a sound key pair of the blob's algorithm, never exportable unless asked.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tessaline/VendorEnvelopeImport.h"
#include "fuzz/support/FixedKeys.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/base/Utf.h"
#include "platform/crypt/Crypt.h"

namespace {

using namespace tessaline;
using tessaline::fuzz::Check;

constexpr char16_t kContainer[] = u"fuzz-vendor-blob";
constexpr char16_t kRsaContainer[] = u"fuzz-vendor-blob-rsa";

void PutContainers() {
  const std::string provider = Utf16ToUtf8(TL_SM2_PROV_W);
  fuzz::PutFixedContainer(provider, Utf16ToUtf8(kContainer), AT_KEYEXCHANGE, CALG_SM2_KEYX, 256, fuzz::kSm2Pkcs8);
  fuzz::PutFixedContainer(provider, Utf16ToUtf8(kRsaContainer), AT_KEYEXCHANGE, CALG_RSA_KEYX, 1024,
                          fuzz::kRsaPkcs8);
}

// Whether the PKCS#8 key pair is of ALGORITHM (SM2 keys on the SM2 curve).
bool OfAlgorithm(const std::vector<uint8_t>& pkcs8, ALG_ID algorithm) {
  const UniquePtr<EVP_PKEY> key = fuzz::KeyPairOf(pkcs8);
  if (key == nullptr) return false;
  return algorithm == CALG_SM2_KEYX ? EVP_PKEY_is_a(key.get(), "SM2") == 1 : EVP_PKEY_is_a(key.get(), "RSA") == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UsePrivateScopes();
  if (size < 2) return 0;
  static bool prepared = false;
  if (!prepared) {
    PutContainers();
    prepared = true;
  }
  const bool rsa = (data[0] & 1) != 0;
  const DWORD flags = (data[0] & 2) != 0 ? CRYPT_EXPORTABLE : 0;
  const std::vector<uint8_t> payload(data + 1, data + size);
  const std::vector<uint8_t> blob = rsa ? VendorRsaImportBlob(2048, payload) : VendorSm2ImportBlob(payload);
  const char16_t* container = rsa ? kRsaContainer : kContainer;

  const std::vector<uint8_t> before = fuzz::InstalledState();
  HCRYPTPROV provider = 0;
  Check(SUCCEEDED(GetCSPHandleofTempPublickey(TL_SM2_PROV_W, container, rsa ? KeyAlgorithm::kRsa : KeyAlgorithm::kSm2,
                                            &provider)),
        "the request container opens");
  HCRYPTKEY key = 0;
  const BOOL imported = CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, flags, &key);
  if (imported) (void)CryptDestroyKey(key);
  (void)CryptReleaseContext(provider, 0);
  if (!imported) {
    Check(fuzz::InstalledState() == before, "a refused blob changes nothing");
    return 0;
  }
  const crypt::StoredKey stored = fuzz::StoredKeyOf(Utf16ToUtf8(TL_SM2_PROV_W), Utf16ToUtf8(container), AT_KEYEXCHANGE);
  const ALG_ID algorithm = rsa ? CALG_RSA_KEYX : CALG_SM2_KEYX;
  Check(stored.algorithm == algorithm && OfAlgorithm(stored.private_key, algorithm) &&
            fuzz::SoundKeyPair(stored.private_key),
        "the imported key is a sound pair of the blob's algorithm");
  Check(stored.exportable == (flags == CRYPT_EXPORTABLE), "the key is exportable only when asked");
  PutContainers();
  return 0;
}
