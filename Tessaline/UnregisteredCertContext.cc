// Container-only certificate records and their text.
#include <cstring>

#include "Tessaline/CertificateInfo.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UnregisteredCertificates.h"

namespace tessaline {
namespace {

// Copies NAME with its NUL into FIELD; false when it is empty or does not
// fit.
bool CopyName(const char16_t* name, char16_t (&field)[kUnregisteredNameChars]) {
  if (name == nullptr) return false;
  const size_t length = std::char_traits<char16_t>::length(name);
  // Accepts 1 to 259 characters: a name of kUnregisteredNameChars (260) would leave no room for
  // its NUL, and copying length + 1 units brings the terminator along.
  if (length == 0 || length >= kUnregisteredNameChars) return false;
  std::memcpy(field, name, (length + 1) * sizeof(char16_t));
  return true;
}

}  // namespace

void CertFreeUnregisteredCertContext(UNREGISTERED_CERT_CONTEXT* record) {
  if (record == nullptr) return;
  // The struct is deleted when the function returns, which is after the certificate reference
  // below has been released.
  const std::unique_ptr<UNREGISTERED_CERT_CONTEXT> owned(record);
  (void)CertFreeCertificateContext(record->pCertContext);
}

HRESULT CertCreateUnregisteredCertContext(const char16_t* provider, const char16_t* container, PCCERT_CONTEXT cert,
                                          DWORD key_spec, UnregisteredCertPtr* record) {
  if (cert == nullptr || record == nullptr) return E_INVALIDARG;
  std::unique_ptr<UNREGISTERED_CERT_CONTEXT> made;
  // Because pCertContext starts null, a failed name copy or duplication below frees only the
  // struct and releases no certificate.
  made = std::make_unique<UNREGISTERED_CERT_CONTEXT>();  // zeroed
  if (!CopyName(provider, made->wszProvName) || !CopyName(container, made->wszContainerName)) {
    TL_TRACE_INFO("provider or container name empty or of %zu characters or more", kUnregisteredNameChars);
    return E_INVALIDARG;
  }
  made->dwKeySpec = key_spec;
  // The record holds its own reference, released by CertFreeUnregisteredCertContext; the caller
  // still owns and releases its own CERT reference.
  made->pCertContext = CertDuplicateCertificateContext(cert);
  if (made->pCertContext == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  // Ownership passes to the record's deleter only once every field is set.
  record->reset(made.release());
  return S_OK;
}

void RemoveAllUnregisteredCertificates(UnregisteredCertList* list) {
  if (list != nullptr) list->clear();
}

HRESULT GetCertificateInfoUnregisteredCert(const UNREGISTERED_CERT_CONTEXT* record, std::u16string* text) {
  if (record == nullptr || text == nullptr) return E_INVALIDARG;
  text->clear();
  // The store record's fields come first, and the provider name is appended as the last field.
  RETURN_IF_FAILED(AppendCertificateRecordFields(record->pCertContext, text));
  *text += record->wszProvName;
  return S_OK;
}

HRESULT GetAllCertificatesInfoUnregisteredCertSet(const UnregisteredCertList& list, std::u16string* text) {
  TL_TRACE_SCOPE("GetAllCertificatesInfoUnregisteredCertSet");
  if (list.empty() || text == nullptr) return E_INVALIDARG;
  text->clear();
  std::u16string record;
  bool any = false;
  for (const UnregisteredCertPtr& found : list) {
    const HRESULT hr = GetCertificateInfoUnregisteredCert(found.get(), &record);
    // A record reporting CRYPT_E_NOT_FOUND is skipped without ending the listing; any other
    // failure ends it and is traced.
    if (hr == CRYPT_E_NOT_FOUND) continue;
    if (FAILED(hr)) {
      return TL_STEP_RESULT(hr, "GetCertificateInfoUnregisteredCert");
    }
    // The separator goes only between records that were kept. For records A, skipped, B, the text
    // is A, the separator, then B.
    if (any) *text += kListSeparator;
    *text += record;
    any = true;
  }
  // Returns S_OK even when every record was skipped, in which case the text is empty.
  return S_OK;
}

}  // namespace tessaline
