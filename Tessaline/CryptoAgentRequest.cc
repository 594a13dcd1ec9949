// The agent's request operations: key pair permission and PKCS#10 requests.
#include "Tessaline/CertificateRequisition.h"
#include "Tessaline/CryptoAgent.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {

HRESULT CCryptoAgent::VEXA_HavePermissiontoGenerateKeyPair(VARIANT_BOOL* pbResult) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_HavePermissiontoGenerateKeyPair");
  return HavePermissiontoGenerateKeyPair(pbResult);  // records nothing
}

HRESULT CCryptoAgent::VEXA_PKCS10CertRequisition(const char16_t* bstrSubjectDN, int32_t lCertType,
                                                 int32_t nSignPrivateKeyGenerateFlags, std::u16string* pbstrRequest) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_PKCS10CertRequisition");
  return Record(RequestCertificate({KeyAlgorithmNamed(key_algorithm_), provider_name_, key_length_}, bstrSubjectDN,
                                   static_cast<CertificateType>(lCertType), nSignPrivateKeyGenerateFlags, false,
                                   pbstrRequest, &container_name_));
}

HRESULT CCryptoAgent::VEXA_PKCS10CertRequisitionwithMD5(const char16_t* bstrSubjectDN, int32_t lCertType,
                                                        int32_t nSignPrivateKeyGenerateFlags,
                                                        std::u16string* pbstrRequest) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_PKCS10CertRequisitionwithMD5");
  return Record(RequestCertificate({KeyAlgorithmNamed(key_algorithm_), provider_name_, key_length_}, bstrSubjectDN,
                                   static_cast<CertificateType>(lCertType), nSignPrivateKeyGenerateFlags, true,
                                   pbstrRequest, &container_name_));
}

void CCryptoAgent::DiscardUndeliveredRequest() {
  TL_TRACE_SCOPE("CCryptoAgent::DiscardUndeliveredRequest");
  if (container_name_.empty()) return;
  HCRYPTPROV deleted = 0;
  const BOOL ok = CryptAcquireContextW(&deleted, container_name_.c_str(), provider_name_.c_str(),
                                       ProviderTypeOf(provider_name_), CRYPT_DELETEKEYSET);
  TL_TRACE_STEP(ok ? S_OK : ErrorCodeToHResult(GetLastError()), "CCryptoAgent::DiscardUndeliveredRequest",
                "CryptAcquireContextW(CRYPT_DELETEKEYSET)");
  if (ok && deleted != 0) (void)CryptReleaseContext(deleted, 0);
  container_name_.clear();
}

}  // namespace tessaline
