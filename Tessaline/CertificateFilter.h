// Selecting certificates: the filter record, its pattern lists and the
// predicates, each returning S_OK when the certificate passes and a failure
// code when it does not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Tessaline/CertContextList.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"

namespace tessaline {

// Every member may be empty (null, 0 or an empty span): an empty member
// accepts every certificate. The filter owns nothing it points to.
struct CERT_FILTER {
  const char16_t* pwszSubjectFilters = nullptr;  // subject patterns separated by "#"
  const char16_t* pwszIssuerFilters = nullptr;   // issuer patterns separated by "#"
  const char16_t* pwszCSPNames = nullptr;        // provider names separated by "||"
  // The subject key identifier and the serial number (stored order, least
  // significant byte first) to match. The certificate's n bytes are compared
  // with the first n bytes here; bytes past the end of the span count as 0.
  std::span<const BYTE> pbySubjectKeyID;
  std::span<const BYTE> pbySerialNumber;
  DWORD dwKeyUsage = 0;                          // key usage bits, any one of them
  int32_t bNeedPrivateKey = 0;                   // exactly 1: the private key must open
  const char* pszSignatureAlgPrefix = nullptr;   // prefix of the signature algorithm OID
  const FILETIME* pftTime = nullptr;             // instant that must lie within the validity
};

// Patterns longer than this are cut to it.
inline constexpr size_t kMaxFilterPatternChars = 255;

// Appends the "#"-separated pieces of TEXT (null: none) to PATTERNS, each
// cut to 255 characters; empty pieces stay.
void ParseFilters(const char16_t* text, std::vector<std::u16string>* patterns);

// Pass when PATTERNS is empty or one of them is empty or occurs in the
// subject / issuer (X.500 form) / provider name of the key-provider
// property, compared without regard to case; else E_FAIL. A text that
// cannot be read fails with its code (CRYPT_E_NOT_FOUND for a certificate
// without key-provider property).
HRESULT CheckCertSubjectName(PCCERT_CONTEXT cert, const std::vector<std::u16string>& patterns);
HRESULT CheckCertIssuer(PCCERT_CONTEXT cert, const std::vector<std::u16string>& patterns);
HRESULT CheckCSPName(PCCERT_CONTEXT cert, const std::vector<std::u16string>& patterns);
// Mask 0 passes; otherwise the key usage must share a bit with MASK
// (TL_E_INVALID_CERT_USAGE), and a certificate without the extension fails
// with TL_E_NO_KEY_USAGE.
HRESULT CheckCertKeyUsage(PCCERT_CONTEXT cert, DWORD mask);
HRESULT CheckCertSubjectKeyID(PCCERT_CONTEXT cert, std::span<const BYTE> key_id);
HRESULT CheckCertSerialNumber(PCCERT_CONTEXT cert, std::span<const BYTE> serial);
// Null passes; otherwise *TIME must lie within the validity period.
HRESULT CheckCertTimeValidity(PCCERT_CONTEXT cert, const FILETIME* time);
// Null passes; otherwise the signature algorithm OID must start with PREFIX.
HRESULT CheckCertSignatureAlg(PCCERT_CONTEXT cert, const char* prefix);

// Appends to OUTPUT a new reference of each certificate of INPUT that
// passes FILTER (null: no condition), in input order. A failed predicate
// only leaves its certificate out; a reference that cannot be taken fails
// the call and empties OUTPUT.
HRESULT FilterCertificates(const CERT_FILTER* filter, CertContextList* output, const CertContextList& input);

// Case-insensitive search of PATTERN in TEXT (ASCII and Latin-1 letters
// fold); the empty pattern occurs everywhere.
bool ContainsIgnoringCase(std::u16string_view text, std::u16string_view pattern);

}  // namespace tessaline
