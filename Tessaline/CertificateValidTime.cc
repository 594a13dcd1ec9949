// The clock and the expiry test of the CA chain import.
#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/CertificateInfo.h"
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
  // A certificate whose subject cannot be read fails the check.
  std::u16string subject;
  TL_RETURN_IF_STEP_FAILED(GetCertSubject(cert, CERT_X500_NAME_STR, &subject, nullptr));
  *expired = CompareFileTime(&cert->pCertInfo->NotAfter, now) == -1;
  return S_OK;
}

}  // namespace tessaline
