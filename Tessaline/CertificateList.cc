#include "Tessaline/CertificateList.h"

#include <new>

#include "Tessaline/CertificateInfo.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"

namespace tessaline {

HRESULT ExtractCertificatesFromStore(HCERTSTORE store, CertContextList* list) {
  TL_TRACE_SCOPE("ExtractCertificatesFromStore");
  if (store == nullptr || list == nullptr) return E_INVALIDARG;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    const HRESULT hr = list->AppendDuplicate(cert);
    if (FAILED(hr)) {
      (void)TL_STEP_RESULT(hr, "CertDuplicateCertificateContext");
      (void)CertFreeCertificateContext(cert);
      list->Clear();
      return hr;
    }
  }
  return S_OK;
}

HRESULT ExtractCertificatesFromLocalStore(CertContextList* list) {
  TL_TRACE_SCOPE("ExtractCertificatesFromLocalStore");
  if (list == nullptr) return E_INVALIDARG;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
  if (store == nullptr) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CertOpenStore");
  }
  const HRESULT hr = TL_STEP(ExtractCertificatesFromStore(store, list));
  (void)CertCloseStore(store, 0);
  return hr;
}

HRESULT FilterCertificatesfromLocalStore(const CERT_FILTER* filter, CertContextList* list) {
  TL_TRACE_SCOPE("FilterCertificatesfromLocalStore");
  if (list == nullptr) return E_INVALIDARG;
  CertContextList all;
  HRESULT hr = TL_STEP(ExtractCertificatesFromLocalStore(&all));
  if (SUCCEEDED(hr)) {
    hr = TL_STEP(FilterCertificates(filter, list, all));
  }
  if (FAILED(hr)) list->Clear();
  return hr;
}

HRESULT GetAllCertificatesInfoinStore(HCERTSTORE store, std::u16string* text) {
  TL_TRACE_SCOPE("GetAllCertificatesInfoinStore");
  if (store == nullptr || text == nullptr) return E_INVALIDARG;
  text->clear();
  std::u16string record;
  bool any = false;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    const HRESULT hr = GetCertificateInfo(cert, &record);
    if (hr == CRYPT_E_NOT_FOUND) continue;  // no key-provider property: not listed
    if (FAILED(hr)) {
      (void)TL_STEP_RESULT(hr, "GetCertificateInfo");
      (void)CertFreeCertificateContext(cert);
      return hr;
    }
    // Caught here: the enumerated context is freed on this path too.
    try {
      if (any) *text += kListSeparator;
      *text += record;
    } catch (const std::bad_alloc&) {
      (void)CertFreeCertificateContext(cert);
      return E_OUTOFMEMORY;
    }
    any = true;
  }
  return S_OK;
}

}  // namespace tessaline
