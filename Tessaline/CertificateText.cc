// Base64 text from the authority, as the page passes it on.
#include <algorithm>
#include <new>

#include "Tessaline/CertificateImport.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"

namespace tessaline {

void EraseCommaInWstr(std::u16string* text) {
  if (text == nullptr) return;
  text->erase(std::remove(text->begin(), text->end(), u','), text->end());
}

HRESULT DecodeBase64Key(const std::u16string& text, std::vector<uint8_t>* bytes) {
  TL_TRACE_SCOPE("DecodeBase64Key");
  if (bytes == nullptr) return E_POINTER;
  std::string utf8;
  size_t count = 0;
  HRESULT hr = UTF16ToUTF8(text.c_str(), &utf8, &count);
  TL_TRACE_STEP(hr, "DecodeBase64Key", "UTF16ToUTF8");
  RETURN_IF_FAILED(hr);
  std::vector<uint8_t> decoded;
  size_t size = 0;
  hr = Base64DecodeEx(static_cast<int64_t>(count), &decoded, utf8.c_str(), &size);
  TL_TRACE_STEP(hr, "DecodeBase64Key", "Base64DecodeEx");
  RETURN_IF_FAILED(hr);
  *bytes = std::move(decoded);
  return S_OK;
}

}  // namespace tessaline
