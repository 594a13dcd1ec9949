/*
 * Gathers every installed provider's name into one string joined by kListSeparator, and reads one
 * provider parameter into a byte buffer; each asks the platform for a size first, then fills a
 * buffer of that size.
 */
#include "Tessaline/ProviderEnumeration.h"

#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {

HRESULT GetAllCSPName(std::u16string* providers) {
  TL_TRACE_SCOPE("GetAllCSPName");
  std::u16string list;
  for (DWORD index = 0;; ++index) {
    DWORD type = 0;
    DWORD bytes = 0;
    // This first call only asks the byte size of this entry's name; ERROR_NO_MORE_ITEMS past the
    // last index ends the loop.
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &bytes)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) break;
      // One unreadable entry does not end the list.
      (void)TL_STEP_RESULT(HRESULT_FROM_WIN32(error), "CryptEnumProvidersW");
      continue;
    }
    // (bytes + 1) / 2 rounds an odd byte count up: 33 bytes gives 17 characters.
    std::u16string name((bytes + 1) / sizeof(char16_t), u'\0');
    DWORD filled = bytes;
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &filled)) {
      return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CryptEnumProvidersW");
    }
    // Cuts at the first terminator, so the list gets only the name's characters.
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    if (!list.empty()) list += kListSeparator;
    list += name;
  }
  *providers = std::move(list);
  return S_OK;
}

HRESULT GetProviderInfo(HCRYPTPROV hProv, DWORD dwParam, std::vector<BYTE>* data, DWORD* length) {
  TL_TRACE_SCOPE("GetProviderInfo");
  DWORD size = 0;
  if (!CryptGetProvParam(hProv, dwParam, nullptr, &size, 0)) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CryptGetProvParam");
  }
  if (size == 0) {
    return TL_STEP_RESULT(E_FAIL, "CryptGetProvParam");
  }
  std::vector<BYTE> buffer(size, 0);
  if (!CryptGetProvParam(hProv, dwParam, buffer.data(), &size, 0)) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CryptGetProvParam");
  }
  buffer.resize(size);
  *data = std::move(buffer);
  if (length != nullptr) *length = size;
  return S_OK;
}

}  // namespace tessaline
