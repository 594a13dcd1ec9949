// Binding a signing certificate on arbitrary certificate text to
// containers that hold a fixed key pair. Input: one byte choosing the
// container (SM2 signing key and RSA key on the vendor provider, RSA key on
// a Microsoft provider), then the certificate text (one byte is one
// character). The rule: a certificate is bound only when it certifies the
// container's key, the key itself never changes, and a refused certificate
// changes nothing that is installed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Tessaline/CertificateImport.h"
#include "fuzz/support/FixedKeys.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/base/Utf.h"
#include "platform/crypt/Crypt.h"

namespace {

using namespace tessaline;
using tessaline::fuzz::Check;

struct Target {
  const char16_t* provider;
  const char16_t* container;
  KeyAlgorithm algorithm;
  DWORD key_spec;
  ALG_ID key_algorithm;
  DWORD bits;
  const std::vector<uint8_t>* key;
};

const Target kTargets[] = {
    {TL_SM2_PROV_W, u"fuzz-sm2-signing", KeyAlgorithm::kSm2, AT_SIGNATURE, CALG_SM2_SIGN, 256, &fuzz::kSm2Pkcs8},
    {TL_SM2_PROV_W, u"fuzz-rsa-signing", KeyAlgorithm::kRsa, AT_KEYEXCHANGE, CALG_RSA_KEYX, 1024, &fuzz::kRsaPkcs8},
    {MS_ENHANCED_PROV_W, u"fuzz-rsa-signing", KeyAlgorithm::kRsa, AT_KEYEXCHANGE, CALG_RSA_KEYX, 1024,
     &fuzz::kRsaPkcs8},
};

void PutContainer(const Target& target) {
  fuzz::PutFixedContainer(Utf16ToUtf8(target.provider), Utf16ToUtf8(target.container), target.key_spec,
                          target.key_algorithm, target.bits, *target.key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UsePrivateScopes();
  if (size == 0) return 0;
  static bool prepared = false;
  if (!prepared) {
    for (const auto& target : kTargets) PutContainer(target);
    prepared = true;
  }
  const Target& target = kTargets[data[0] % std::size(kTargets)];
  std::u16string certificate(data + 1, data + size);

  const std::vector<uint8_t> before = fuzz::InstalledState();
  const HRESULT hr = ImportSignCert(target.algorithm, &certificate, target.key_spec, target.provider, target.container);
  fuzz::EmptyTemporaryDirectory();
  if (FAILED(hr)) {
    Check(fuzz::InstalledState() == before, "a refused certificate changes nothing");
    return 0;
  }
  const crypt::StoredKey key = fuzz::StoredKeyOf(Utf16ToUtf8(target.provider), Utf16ToUtf8(target.container), target.key_spec);
  Check(key.private_key == crypt::ToPkcs8(crypt::FromPkcs8(*target.key).get()), "binding a certificate keeps the key");
  if (!IsMicrosoftProvider(target.provider)) {
    Check(fuzz::CertifiesKey(key.certificate, key.private_key), "the attached certificate certifies the key");
  } else {
    // The one certificate the import added or replaced in the MY store.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    bool certified = store != nullptr;
    for (PCCERT_CONTEXT cert = store == nullptr ? nullptr : CertEnumCertificatesInStore(store, nullptr);
         cert != nullptr; cert = CertEnumCertificatesInStore(store, cert)) {
      certified = certified && fuzz::CertifiesKey({cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded},
                                                  key.private_key);
    }
    if (store != nullptr) (void)CertCloseStore(store, 0);
    Check(certified, "every certificate in the MY store certifies the key");
    fuzz::EmptyMyStore();
  }
  PutContainer(target);
  return 0;
}
