// Base64 text from the authority, as the page passes it on.
#include <algorithm>
#include <new>

#include "Tessaline/CertificateImport.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"

namespace tessaline {

// Removes every comma anywhere in the text, since commas are not Base64 characters; a null pointer
// is ignored.
void EraseCommaInWstr(std::u16string* text) {
  if (text == nullptr) return;
  text->erase(std::remove(text->begin(), text->end(), u','), text->end());
}

// Converts the UTF-16 text to UTF-8, then decodes it as Base64; *BYTES is written only when both
// steps succeed.
HRESULT DecodeBase64Key(const std::u16string& text, std::vector<uint8_t>* bytes) {
  TL_TRACE_SCOPE("DecodeBase64Key");
  if (bytes == nullptr) return E_POINTER;
  std::string utf8;
  size_t count = 0;
  TL_RETURN_IF_STEP_FAILED(UTF16ToUTF8(text.c_str(), &utf8, &count));
  std::vector<uint8_t> decoded;
  size_t size = 0;
  // Decodes as many characters as UTF16ToUTF8 reported through COUNT.
  TL_RETURN_IF_STEP_FAILED(Base64DecodeEx(static_cast<int64_t>(count), &decoded, utf8.c_str(), &size));
  *bytes = std::move(decoded);
  return S_OK;
}

HRESULT CheckCertificateEncoding(const std::vector<uint8_t>& der) {
  // The size bound keeps the DWORD cast below from truncating, and empty input fails before
  // parsing.
  if (der.empty() || der.size() > 0xFFFFFFFFu) {
    return TL_STEP_RESULT(CRYPT_E_ASN1_EOD, "check the length");
  }
  CertContextHandle context;
  // The parsed context only proves the bytes are a certificate; it is not kept.
  context.p = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                           static_cast<DWORD>(der.size()));
  if (context.p == nullptr) return TL_STEP_RESULT(ProviderErrorResult(), "CertCreateCertificateContext");
  return S_OK;
}

}  // namespace tessaline
