// The agent's request operations: key pair permission and PKCS#10 requests.
#include "Tessaline/CertificateRequisition.h"
#include "Tessaline/CryptoAgent.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"

namespace tessaline {

HRESULT CCryptoAgent::VEXA_HavePermissiontoGenerateKeyPair(VARIANT_BOOL* pbResult) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_HavePermissiontoGenerateKeyPair");
  // Records nothing, not even running out of memory.
  return ExceptionBoundary<HRESULT>([&] { return HavePermissiontoGenerateKeyPair(pbResult); }, E_OUTOFMEMORY);
}

// Differs from VEXA_PKCS10CertRequisitionwithMD5 only in the false it passes before the output.
// The container used for the request is written to container_name_, which
// DiscardUndeliveredRequest later deletes.
HRESULT CCryptoAgent::VEXA_PKCS10CertRequisition(const char16_t* bstrSubjectDN, int32_t lCertType,
                                                 int32_t nSignPrivateKeyGenerateFlags, std::u16string* pbstrRequest) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_PKCS10CertRequisition");
  return RecordingBoundary([&] {
    return Record(RequestCertificate({KeyAlgorithmNamed(key_algorithm_), provider_name_, key_length_},
                                     bstrSubjectDN, static_cast<CertificateType>(lCertType),
                                     nSignPrivateKeyGenerateFlags, false, pbstrRequest, &container_name_));
  });
}

HRESULT CCryptoAgent::VEXA_PKCS10CertRequisitionwithMD5(const char16_t* bstrSubjectDN, int32_t lCertType,
                                                        int32_t nSignPrivateKeyGenerateFlags,
                                                        std::u16string* pbstrRequest) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_PKCS10CertRequisitionwithMD5");
  return RecordingBoundary([&] {
    return Record(RequestCertificate({KeyAlgorithmNamed(key_algorithm_), provider_name_, key_length_},
                                     bstrSubjectDN, static_cast<CertificateType>(lCertType),
                                     nSignPrivateKeyGenerateFlags, true, pbstrRequest, &container_name_));
  });
}

// container_name_ is also set by VEXA_ImportEncryptCert, so after an import this deletes that
// container too. When no name is held, it does nothing.
void CCryptoAgent::DiscardUndeliveredRequest() {
  TL_TRACE_SCOPE("CCryptoAgent::DiscardUndeliveredRequest");
  if (container_name_.empty()) return;
  ProviderHandle deleted;
  const BOOL ok = CryptAcquireContextW(&deleted.h, container_name_.c_str(), provider_name_.c_str(),
                                       ProviderTypeOf(provider_name_), CRYPT_DELETEKEYSET);
  (void)TL_STEP_RESULT(ok ? S_OK : ErrorCodeToHResult(GetLastError()), "CryptAcquireContextW(CRYPT_DELETEKEYSET)");
  container_name_.clear();
}

}  // namespace tessaline
