// The bundle of a CA chain document: a certs-only PKCS#7 whose CA
// certificates go to the machine's "CA" store. Roots never do: they reach
// the machine only through the registry entries of the same document.
#include <cstring>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/Trace.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/Errors.h"

namespace tessaline {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Issuer and subject encoded byte for byte alike.
bool IsSelfIssued(PCCERT_CONTEXT cert) {
  const CERT_NAME_BLOB& issuer = cert->pCertInfo->Issuer;
  const CERT_NAME_BLOB& subject = cert->pCertInfo->Subject;
  return issuer.cbData == subject.cbData && std::memcmp(issuer.pbData, subject.pbData, issuer.cbData) == 0;
}

}  // namespace

HRESULT ParseP7bContentNode(const xml::XmlNode* node) {
  TL_TRACE_SCOPE("ParseP7bContentNode");
  if (node == nullptr || node->IsNull()) return E_INVALIDARG;
  std::u16string text;
  TL_RETURN_IF_STEP_FAILED(GetNodeValue(node, &text));
  std::vector<uint8_t> bundle;
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Text(text.c_str(), &bundle));
  CertStoreHandle store;
  TL_RETURN_IF_STEP_FAILED(
      ImportP7bCertificatestoStore(bundle.data(), &store.h, static_cast<DWORD>(bundle.size())));
  return TL_STEP(AddCACertficatetoStore(store.h));
}

HRESULT ImportP7bCertificatestoStore(const uint8_t* data, HCERTSTORE* store, DWORD size) {
  TL_TRACE_SCOPE("ImportP7bCertificatestoStore");
  if (data == nullptr || size == 0 || store == nullptr) return E_INVALIDARG;
  CRYPT_DATA_BLOB blob{size, const_cast<BYTE*>(data)};
  HCERTSTORE opened = CertOpenStore(CERT_STORE_PROV_PKCS7, kEncoding, 0, CERT_STORE_READONLY_FLAG, &blob);
  if (opened == nullptr) {
    return TL_STEP_RESULT(LastErrorResult(), "CertOpenStore");
  }
  *store = opened;
  return S_OK;
}

HRESULT AddCACertficatetoStore(HCERTSTORE store) {
  TL_TRACE_SCOPE("AddCACertficatetoStore");
  if (store == nullptr) return E_INVALIDARG;
  const CertStoreHandle ca(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA"));
  if (ca.h == nullptr) {
    return TL_STEP_RESULT(LastErrorResult(), "CertOpenStore");
  }
  // Without the time no certificate counts as expired.
  FILETIME now{0, 0};
  (void)TL_STEP_RESULT(GetMachineTime(&now), "GetMachineTime");

  HRESULT result = S_OK;
  CertContextHandle cert;
  while ((cert.p = CertEnumCertificatesInStore(store, cert.p)) != nullptr) {
    bool expired = false;
    (void)CheckCertValidTime(&now, &expired, cert.p);
    if (expired || IsSelfIssued(cert.p)) continue;
    if (!CertAddCertificateContextToStore(ca.h, cert.p, CERT_STORE_ADD_NEW, nullptr)) {
      const HRESULT added = LastErrorResult();
      if (added == CRYPT_E_EXISTS) continue;
      (void)TL_STEP_RESULT(added, "CertAddCertificateContextToStore");
      result = added;
      break;
    }
  }
  return result;
}

}  // namespace tessaline
