/*
 * Supplies the helpers shared by the CA chain import and the retired-certificate removal: the
 * thread's last error as a result code, Base64 element text decoded through UTF-8, and
 * case-insensitive name equality.
 */
#include "Tessaline/TrustAnchorSupport.h"

#include "Tessaline/CertificateFilter.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"

namespace tessaline {
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT DecodeBase64Text(const char16_t* text, std::vector<uint8_t>* bytes) {
  std::string utf8;
  size_t chars = 0;
  // The text is decoded from its UTF-8 form, with the converted character count passed as the
  // input length.
  TL_RETURN_IF_STEP_FAILED(UTF16ToUTF8(text, &utf8, &chars));
  size_t count = 0;
  return TL_STEP(Base64DecodeEx(static_cast<int64_t>(chars), bytes, utf8.c_str(), &count));
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && ContainsIgnoringCase(a, b);
}

}  // namespace tessaline
