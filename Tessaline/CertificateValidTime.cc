// The clock and the expiry test of the CA chain import.
#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/Trace.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/FileTime.h"

namespace tessaline {

HRESULT GetMachineTime(FILETIME* now) {
  if (now == nullptr) return E_INVALIDARG;
  SYSTEMTIME local;
  GetLocalTime(&local);
  SYSTEMTIME universal;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal)) return LastErrorResult();
  FILETIME converted;
  if (!SystemTimeToFileTime(&universal, &converted)) return LastErrorResult();
  *now = converted;
  return S_OK;
}

HRESULT CheckCertValidTime(const FILETIME* now, bool* expired, PCCERT_CONTEXT cert) {
  TL_TRACE_SCOPE("CheckCertValidTime");
  if (now == nullptr || expired == nullptr || cert == nullptr) return E_INVALIDARG;
  *expired = false;
  // The subject text, as the certificate details give it, must be readable.
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
  if (CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &cert->pCertInfo->Subject, type, nullptr, 0) == 0) {
    const HRESULT result = LastErrorResult();
    TL_TRACE_STEP(result, "CheckCertValidTime", "GetCertSubject");
    return result;
  }
  *expired = CompareFileTime(&cert->pCertInfo->NotAfter, now) == -1;
  return S_OK;
}

}  // namespace tessaline
