// The whole encryption certificate import on arbitrary envelope and
// certificate text against request containers that hold a fixed temporary
// key. Input: one byte choosing the route (SM2 and RSA on the vendor
// provider, RSA on a Microsoft provider), the envelope up to the first
// '\n', then the certificate text (one byte is one character). The rule: a
// refused import changes nothing that is installed, and an accepted one
// leaves the container's exchange key certified by the certificate bound
// to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Tessaline/CertificateImport.h"
#include "Tessaline/EncryptCertImport.h"
#include "fuzz/support/FixedKeys.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/base/Utf.h"
#include "platform/crypt/Crypt.h"

namespace {

using namespace tessaline;
using tessaline::fuzz::Check;

struct Route {
  const char16_t* provider;
  const char16_t* container;
  KeyAlgorithm algorithm;
  int32_t key_length;
  ALG_ID temporary_algorithm;
  DWORD temporary_bits;
  const std::vector<uint8_t>* temporary_key;
};

const Route kRoutes[] = {
    {TL_SM2_PROV_W, u"fuzz-sm2-request", KeyAlgorithm::kSm2, 256, CALG_SM2_KEYX, 256, &fuzz::kSm2Pkcs8},
    {TL_SM2_PROV_W, u"fuzz-rsa-request", KeyAlgorithm::kRsa, 2048, CALG_RSA_KEYX, 1024, &fuzz::kRsaPkcs8},
    {MS_ENHANCED_PROV_W, u"fuzz-rsa-request", KeyAlgorithm::kRsa, 1024, CALG_RSA_KEYX, 1024, &fuzz::kRsaPkcs8},
};

void PutRequestContainer(const Route& route) {
  fuzz::PutFixedContainer(Utf16ToUtf8(route.provider), Utf16ToUtf8(route.container), AT_KEYEXCHANGE, route.temporary_algorithm,
                          route.temporary_bits, *route.temporary_key);
}

// Whether the certificate bound to the exchange key (attached on the vendor
// provider, in the MY store on Microsoft ones) certifies that key.
bool BoundCertificateCertifiesKey(const Route& route) {
  const crypt::StoredKey key = fuzz::StoredKeyOf(Utf16ToUtf8(route.provider), Utf16ToUtf8(route.container), AT_KEYEXCHANGE);
  Check(fuzz::SoundKeyPair(key.private_key), "the installed key is a sound pair");
  if (!IsMicrosoftProvider(route.provider)) return fuzz::CertifiesKey(key.certificate, key.private_key);
  bool found = false;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  for (PCCERT_CONTEXT cert = store == nullptr ? nullptr : CertEnumCertificatesInStore(store, nullptr);
       cert != nullptr; cert = CertEnumCertificatesInStore(store, cert)) {
    found = found || fuzz::CertifiesKey(std::vector<uint8_t>(cert->pbCertEncoded,
                                                             cert->pbCertEncoded + cert->cbCertEncoded),
                                        key.private_key);
  }
  if (store != nullptr) (void)CertCloseStore(store, 0);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UsePrivateScopes();
  if (size == 0) return 0;
  static bool prepared = false;
  if (!prepared) {
    for (const auto& route : kRoutes) PutRequestContainer(route);
    prepared = true;
  }
  const Route& route = kRoutes[data[0] % std::size(kRoutes)];
  const std::u16string text(data + 1, data + size);
  const size_t newline = text.find(u'\n');

  EncryptCertImport request;
  request.provider_name = route.provider;
  request.container_name = route.container;
  request.key_algorithm = route.algorithm;
  request.key_length = route.key_length;
  request.envelope = text.substr(0, newline);
  request.certificate = newline == std::u16string::npos ? u"" : text.substr(newline + 1);

  const std::vector<uint8_t> before = fuzz::InstalledState();
  const HRESULT hr = ImportEncryptCertEx(request);
  fuzz::EmptyTemporaryDirectory();
  if (FAILED(hr)) {
    Check(fuzz::InstalledState() == before, "a refused import changes nothing");
    return 0;
  }
  Check(BoundCertificateCertifiesKey(route), "the installed key is the certificate's");
  if (IsMicrosoftProvider(route.provider)) fuzz::EmptyMyStore();
  PutRequestContainer(route);
  return 0;
}
