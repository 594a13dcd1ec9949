// The filter predicates and the filtering of a certificate list.
#include "Tessaline/CertificateFilter.h"

#include <cstring>

#include "Tessaline/CertificateInfo.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"

namespace tessaline {
namespace {

// Simple lower-case mapping of the letters provider names and names in
// certificates commonly use.
char16_t FoldCase(char16_t c) {
  // ASCII capitals move up by 0x20, so 'Q' (0x51) folds to 'q' (0x71); anything else below 0xC0 is
  // returned unchanged.
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c < 0xC0) return c;
  // Latin-1 capitals other than the multiplication sign 0xD7, Greek capitals other than the
  // unassigned 0x3A2, and the basic Cyrillic capitals 0x410-0x42F each sit 0x20 below their
  // lower-case letters.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F)) {
    return static_cast<char16_t>(c + 0x20);
  }
  // These Cyrillic capitals sit 0x50 below their lower-case forms, so 0x401 folds to 0x451.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

// Pass when a pattern is empty or occurs in TEXT; else E_FAIL.
HRESULT MatchAny(std::u16string_view text, const std::vector<std::u16string>& patterns) {
  for (const std::u16string& pattern : patterns) {
    if (ContainsIgnoringCase(text, pattern)) return S_OK;
  }
  return E_FAIL;
}

// The certificate's N bytes against the first N of WANTED, which reads as
// 0 past its end.
HRESULT MatchBytes(const std::vector<BYTE>& have, std::span<const BYTE> wanted) {
  // Only the certificate's length is walked, so wanted bytes past it are ignored and a certificate
  // with no bytes passes. With have {1,2} and wanted {1}, the second byte is compared with 0 and
  // fails.
  for (size_t i = 0; i < have.size(); ++i) {
    const BYTE expected = i < wanted.size() ? wanted[i] : 0;
    if (have[i] != expected) return E_FAIL;
  }
  return S_OK;
}

}  // namespace

bool ContainsIgnoringCase(std::u16string_view text, std::u16string_view pattern) {
  if (pattern.empty()) return true;
  if (pattern.size() > text.size()) return false;
  for (size_t start = 0; start + pattern.size() <= text.size(); ++start) {
    size_t i = 0;
    while (i < pattern.size() && FoldCase(text[start + i]) == FoldCase(pattern[i])) ++i;
    if (i == pattern.size()) return true;
  }
  return false;
}

void ParseFilters(const char16_t* text, std::vector<std::u16string>* patterns) {
  if (text == nullptr || patterns == nullptr) return;
  const std::u16string_view all(text);
  size_t cursor = 0;
  while (true) {
    // Every '#' splits, and empty pieces are kept: "a##b#" gives "a", "", "b" and "". An empty
    // pattern later matches every text.
    const size_t hash = all.find(u'#', cursor);
    const size_t end = hash == std::u16string_view::npos ? all.size() : hash;
    const std::u16string_view piece = all.substr(cursor, end - cursor);
    // A piece longer than kMaxFilterPatternChars keeps only its leading characters, so it is
    // matched by that prefix.
    patterns->emplace_back(piece.substr(0, kMaxFilterPatternChars));
    if (hash == std::u16string_view::npos) return;
    cursor = hash + 1;
  }
}

HRESULT CheckCertSubjectName(PCCERT_CONTEXT cert, const std::vector<std::u16string>& patterns) {
  if (patterns.empty()) return S_OK;
  std::u16string subject;
  RETURN_IF_FAILED(GetCertSubject(cert, CERT_X500_NAME_STR, &subject, nullptr));
  return MatchAny(subject, patterns);
}

HRESULT CheckCertIssuer(PCCERT_CONTEXT cert, const std::vector<std::u16string>& patterns) {
  if (patterns.empty()) return S_OK;
  std::u16string issuer;
  RETURN_IF_FAILED(GetCertIssuer(cert, &issuer, nullptr));
  return MatchAny(issuer, patterns);
}

HRESULT CheckCSPName(PCCERT_CONTEXT cert, const std::vector<std::u16string>& patterns) {
  if (patterns.empty()) return S_OK;
  std::vector<BYTE> property;
  RETURN_IF_FAILED(GetCertificateContextProperty(cert, &property, nullptr));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(property.data());
  // The size check stops the cast from being read past a short buffer. A missing provider name is
  // matched as empty text, which only an empty pattern accepts.
  const std::u16string_view name =
      property.size() >= sizeof(CRYPT_KEY_PROV_INFO) && info->pwszProvName != nullptr ? info->pwszProvName : u"";
  return MatchAny(name, patterns);
}

HRESULT CheckCertKeyUsage(PCCERT_CONTEXT cert, DWORD mask) {
  if (mask == 0) return S_OK;
  DWORD usage = 0;
  RETURN_IF_FAILED(GetCertKeyUsage(cert, &usage, nullptr));
  // Any shared bit passes. Usage 0xC0 passes with mask 0x40 and fails with mask 0x20.
  return (usage & mask) != 0 ? S_OK : TL_E_INVALID_CERT_USAGE;
}

HRESULT CheckCertSubjectKeyID(PCCERT_CONTEXT cert, std::span<const BYTE> key_id) {
  if (key_id.empty()) return S_OK;
  std::vector<BYTE> have;
  RETURN_IF_FAILED(GetCertSubjectKeyID(cert, &have, nullptr));
  return MatchBytes(have, key_id);
}

HRESULT CheckCertSerialNumber(PCCERT_CONTEXT cert, std::span<const BYTE> serial) {
  if (serial.empty()) return S_OK;
  std::vector<BYTE> have;
  RETURN_IF_FAILED(GetCertSerialNumber(cert, &have, nullptr));
  return MatchBytes(have, serial);
}

HRESULT CheckCertTimeValidity(PCCERT_CONTEXT cert, const FILETIME* time) {
  if (time == nullptr) return S_OK;
  if (cert == nullptr) return E_INVALIDARG;
  // CertVerifyTimeValidity returns -1 before notBefore, 1 after notAfter and 0 within the period,
  // so only 0 passes.
  return CertVerifyTimeValidity(time, cert->pCertInfo) == 0 ? S_OK : E_FAIL;
}

HRESULT CheckCertSignatureAlg(PCCERT_CONTEXT cert, const char* prefix) {
  if (prefix == nullptr) return S_OK;
  if (cert == nullptr) return E_INVALIDARG;
  const char* oid = cert->pCertInfo->SignatureAlgorithm.pszObjId;
  if (oid == nullptr) oid = "";
  // Only strlen(prefix) characters are compared, so an empty prefix accepts every algorithm, while
  // a null prefix never reads the certificate.
  return std::strncmp(oid, prefix, std::strlen(prefix)) == 0 ? S_OK : E_FAIL;
}

HRESULT FilterCertificates(const CERT_FILTER* filter, CertContextList* output, const CertContextList& input) {
  TL_TRACE_SCOPE("FilterCertificates");
  if (output == nullptr) return E_INVALIDARG;
  // A value-initialised filter has every member empty, so a null filter copies every input
  // certificate.
  const CERT_FILTER all{};
  if (filter == nullptr) filter = &all;
  std::vector<std::u16string> subjects, issuers, providers;
  ParseFilters(filter->pwszSubjectFilters, &subjects);
  ParseFilters(filter->pwszIssuerFilters, &issuers);
  SplitStrings(filter->pwszCSPNames, &providers);

  for (PCCERT_CONTEXT cert : input) {
    // The checks short-circuit at the first one that fails. Any failure, including an error while
    // reading a property, only drops this certificate.
    if (FAILED(CheckCertSubjectName(cert, subjects)) || FAILED(CheckCertIssuer(cert, issuers)) ||
        FAILED(CheckCertKeyUsage(cert, filter->dwKeyUsage)) ||
        FAILED(CheckCertSubjectKeyID(cert, filter->pbySubjectKeyID)) ||
        FAILED(CheckCertSerialNumber(cert, filter->pbySerialNumber)) ||
        FAILED(CheckCertTimeValidity(cert, filter->pftTime)) ||
        FAILED(CheckCertSignatureAlg(cert, filter->pszSignatureAlgPrefix)) ||
        FAILED(CheckCSPName(cert, providers))) {
      continue;
    }
    // Only the exact value 1 asks for the key. The acquired handle lives just for this block and
    // serves to prove that the key opens.
    if (filter->bNeedPrivateKey == 1) {
      ProviderHandle provider;
      if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &provider.h, nullptr, nullptr)) continue;
    }
    const HRESULT hr = output->AppendDuplicate(cert);
    if (FAILED(hr)) {
      (void)TL_STEP_RESULT(hr, "CertDuplicateCertificateContext");
      // Clear drops every entry of OUTPUT, including any it held before the call, so a failed call
      // never hands back a partial result.
      output->Clear();
      return hr;
    }
  }
  return S_OK;
}

}  // namespace tessaline
