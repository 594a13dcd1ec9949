// AddCertificateToSystemStore: a certificate in the user's MY store that
// names the container of its key.

#include "Tessaline/CertificateImport.h"
#include "Tessaline/CertificateRequisition.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UserTransaction.h"

namespace tessaline {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

HRESULT AddWithKeyProvider(const std::u16string& provider_name, HCRYPTPROV provider, const uint8_t* der,
                           size_t length, DWORD key_spec, const std::u16string& container_name) {
  CertStoreHandle store;
  // The user's MY store, opened over the caller's provider handle; the no-release flag leaves that
  // handle to the caller when the store closes.
  store.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, provider,
                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, u"MY");
  if (store.h == nullptr) return TL_STEP_RESULT(ProviderErrorResult(), "CertOpenStore");
  CertContextHandle added;
  // An equal certificate already in the store is replaced instead of failing the call.
  if (!CertAddEncodedCertificateToStore(store.h, kEncoding, der, static_cast<DWORD>(length),
                                        CERT_STORE_ADD_REPLACE_EXISTING, &added.p)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CertAddEncodedCertificateToStore");
  }
  // The copies supply the non-const pointers the property structure takes; they must stay alive
  // until the property is set.
  std::u16string container, name;
  container = container_name;
  name = provider_name;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = container.data();
  info.pwszProvName = name.data();
  // The provider type is derived from the provider name, not read from PROVIDER.
  info.dwProvType = ProviderTypeOf(provider_name);
  info.dwFlags = 0;
  info.cProvParam = 0;
  info.rgProvParam = nullptr;
  info.dwKeySpec = key_spec;
  // This property ties the store entry back to the container and key specification that hold its
  // key.
  if (!CertSetCertificateContextProperty(added.p, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CertSetCertificateContextProperty");
  }
  return S_OK;
}

}  // namespace

HRESULT AddCertificateToSystemStore(const std::u16string& provider_name, HCRYPTPROV provider, const uint8_t* der,
                                    size_t length, DWORD key_spec, const std::u16string& container_name) {
  TL_TRACE_SCOPE("AddCertificateToSystemStore");
  // The upper limit keeps LENGTH within the DWORD the store call takes.
  if (der == nullptr || length == 0 || length > 0xFFFFFFFFu) return E_INVALIDARG;
  // The certificate never stands in the store without the property that
  // names its key.
  return RunAsOneUserTransaction(
      [&] { return AddWithKeyProvider(provider_name, provider, der, length, key_spec, container_name); });
}

}  // namespace tessaline
