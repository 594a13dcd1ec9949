#include "Tessaline/UserTransaction.h"

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/storage/Database.h"

namespace tessaline {

HRESULT RunAsOneUserTransaction(const std::function<HRESULT()>& steps) {
  storage::Database* db = storage::Database::Get(storage::Scope::kUser);
  if (db == nullptr) {
    // A file that is not a database: the keys' own code, not the registry's.
    const DWORD error = GetLastError();
    HRESULT hr = ErrorCodeToHResult(error == ERROR_BADDB ? ERROR_DATABASE_FAILURE : error);
    if (!FAILED(hr)) hr = E_FAIL;
    return TL_STEP_RESULT(hr, "open the user scope");
  }
  HRESULT result = S_OK;
  const Win32Error error = db->Transaction([&]() -> Win32Error {
    // What the steps throw fails them as their own code would, and rolls
    // back what they changed.
    result = ExceptionBoundary<HRESULT>(steps, E_OUTOFMEMORY, ErrorCodeToHResult(ERROR_INTERNAL_ERROR));
    // Any non-zero answer rolls back; the steps' own code is kept above.
    return FAILED(result) ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
  });
  if (FAILED(result)) return result;
  if (error != ERROR_SUCCESS) {
    HRESULT hr = ErrorCodeToHResult(error);
    if (!FAILED(hr)) hr = E_FAIL;
    return TL_STEP_RESULT(hr, "commit");
  }
  return result;
}

}  // namespace tessaline
