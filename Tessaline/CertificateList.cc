/*
 * Turns certificate stores into lists and into text. Store enumeration duplicates each certificate
 * into a CertContextList. The local-store variants open the current user's MY store read-only, and
 * filtering extracts that whole store before FilterCertificates copies the passing entries into
 * the caller's list. The record text walks a store directly, asking GetCertificateInfo for each
 * record and joining the records with kListSeparator.
 */
#include "Tessaline/CertificateList.h"

#include "Tessaline/CertificateInfo.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"

namespace tessaline {

HRESULT ExtractCertificatesFromStore(HCERTSTORE store, CertContextList* list) {
  TL_TRACE_SCOPE("ExtractCertificatesFromStore");
  if (store == nullptr || list == nullptr) return E_INVALIDARG;
  // Each step of the enumeration frees the context before it; the owner
  // frees the one in hand when the loop is left early.
  CertContextHandle cert;
  // Passing the previous context back lets the enumeration free it, and storing the return keeps
  // the handle owning the current one. When the loop ends, the pointer is null.
  while ((cert.p = CertEnumCertificatesInStore(store, cert.p)) != nullptr) {
    const HRESULT hr = list->AppendDuplicate(cert.p);
    if (FAILED(hr)) {
      (void)TL_STEP_RESULT(hr, "CertDuplicateCertificateContext");
      // Clear also drops any entries the list held before the call.
      list->Clear();
      return hr;
    }
  }
  return S_OK;
}

HRESULT ExtractCertificatesFromLocalStore(CertContextList* list) {
  TL_TRACE_SCOPE("ExtractCertificatesFromLocalStore");
  if (list == nullptr) return E_INVALIDARG;
  CertStoreHandle store;
  store.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
  if (store.h == nullptr) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CertOpenStore");
  }
  return TL_STEP(ExtractCertificatesFromStore(store.h, list));
}

HRESULT FilterCertificatesfromLocalStore(const CERT_FILTER* filter, CertContextList* list) {
  TL_TRACE_SCOPE("FilterCertificatesfromLocalStore");
  if (list == nullptr) return E_INVALIDARG;
  CertContextList all;
  HRESULT hr = TL_STEP(ExtractCertificatesFromLocalStore(&all));
  if (SUCCEEDED(hr)) {
    hr = TL_STEP(FilterCertificates(filter, list, all));
  }
  // LIST is emptied on any failure, including a failure to read the store, which happens before
  // anything is appended.
  if (FAILED(hr)) list->Clear();
  return hr;
}

HRESULT GetAllCertificatesInfoinStore(HCERTSTORE store, std::u16string* text) {
  TL_TRACE_SCOPE("GetAllCertificatesInfoinStore");
  if (store == nullptr || text == nullptr) return E_INVALIDARG;
  text->clear();
  std::u16string record;
  bool any = false;
  CertContextHandle cert;
  while ((cert.p = CertEnumCertificatesInStore(store, cert.p)) != nullptr) {
    const HRESULT hr = GetCertificateInfo(cert.p, &record);
    if (hr == CRYPT_E_NOT_FOUND) continue;  // no key-provider property: not listed
    if (FAILED(hr)) {
      (void)TL_STEP_RESULT(hr, "GetCertificateInfo");
      // Returning early leaves the records joined so far in TEXT.
      return hr;
    }
    // The separator goes only between records, so a store with no listed certificate yields empty
    // text.
    if (any) *text += kListSeparator;
    *text += record;
    any = true;
  }
  return S_OK;
}

}  // namespace tessaline
