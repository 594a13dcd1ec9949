/*
 * Formats certificate fields for one-line, tab-separated output: Printable escapes control
 * characters and backslashes, Hex spells bytes as two digits each, and SubjectText and Thumbprint
 * read CryptoAPI data and pass it through them.
 */
#include "tools/tessaline/CertText.h"

#include <cstdio>
#include <string>

#include "platform/base/Utf.h"

namespace tessaline::admin {

std::string Printable(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    // The backslash is escaped as well, so every "\x" in output is an escape; e.g. a tab shows as
    // "\x09". Bytes from 0x80 up pass unchanged, keeping UTF-8 intact.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string Hex(const uint8_t* data, size_t size, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    // e.g. {0x0A, 0xFF} with upper set gives "0AFF".
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string SubjectText(PCCERT_CONTEXT cert) {
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
  const CERT_NAME_BLOB* name = &cert->pCertInfo->Subject;
  // The first call returns the size in characters, terminating null included; that null is cut off
  // after the second call.
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, name, type, nullptr, 0);
  if (size == 0) return "?";
  std::u16string text(size, u'\0');
  const DWORD written = CertNameToStrW(X509_ASN_ENCODING, name, type, text.data(), size);
  text.resize(written == 0 ? 0 : written - 1);
  return Printable(Utf16ToUtf8(text));
}

std::string Thumbprint(PCCERT_CONTEXT cert) {
  BYTE sha1[20];
  DWORD size = sizeof(sha1);
  // size goes in as the buffer size and comes back as the hash length.
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size)) return "?";
  return Hex(sha1, size, true);
}

}  // namespace tessaline::admin
