#include "Tessaline/ProviderHandles.h"

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"

namespace tessaline {

HRESULT LastErrorResult(const char* function, const char* step) {
  HRESULT hr = ErrorCodeToHResult(GetLastError());
  if (!FAILED(hr)) hr = E_FAIL;
  TL_TRACE_STEP(hr, function, step);
  return hr;
}

}  // namespace tessaline
