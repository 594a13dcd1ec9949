/*
 * Maps the thread's last error to a result that always fails, E_FAIL when the mapped code is not a
 * failure.
 */
#include "Tessaline/ProviderHandles.h"

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"

namespace tessaline {

HRESULT ProviderErrorResult() {
  const HRESULT hr = ErrorCodeToHResult(GetLastError());
  return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace tessaline
