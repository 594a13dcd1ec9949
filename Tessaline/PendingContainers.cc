// DeleteMultiCertContainer: the containers of a dual-algorithm enrolment
// that failed are removed.
#include "Tessaline/CertificateImport.h"
#include "Tessaline/CertificateRequisition.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"

namespace tessaline {
namespace {

void DeleteContainerQuietly(const std::u16string& name, const std::u16string& provider_name) {
  if (name.empty()) return;
  ProviderHandle deleted;
  // The provider's own type: the AES provider refuses to be opened as
  // type 1, and its containers must go too.
  const BOOL ok = CryptAcquireContextW(&deleted.h, name.c_str(), provider_name.c_str(), ProviderTypeOf(provider_name),
                                       CRYPT_DELETEKEYSET);
  (void)TL_STEP_RESULT(ok ? S_OK : ErrorCodeToHResult(GetLastError()), "CryptAcquireContextW(CRYPT_DELETEKEYSET)");
}

}  // namespace

HRESULT DeleteMultiCertContainer(std::u16string rsa_container, std::u16string sm2_container,
                                 std::u16string provider_name) {
  TL_TRACE_SCOPE("DeleteMultiCertContainer");
  TL_TRACE_INFO("RSA container %s, SM2 container %s, provider %s", TraceWideArg(rsa_container).c_str(),
                TraceWideArg(sm2_container).c_str(), TraceWideArg(provider_name).c_str());
  DeleteContainerQuietly(rsa_container, provider_name);
  DeleteContainerQuietly(sm2_container, provider_name);
  return S_OK;
}

}  // namespace tessaline
