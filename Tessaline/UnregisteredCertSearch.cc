// The search of providers and their containers for container-only
// certificates.
#include <algorithm>
#include <string_view>

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderEnumeration.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UnregisteredCertificates.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {
namespace {

// Must be called straight after the failing platform call, before anything else can change the
// thread's last error.
HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

HRESULT GetUnregisteredCertfromContainer(const char16_t* provider, const char16_t* container, DWORD key_spec,
                                         UnregisteredCertPtr* record) {
  if (provider == nullptr || *provider == u'\0' || container == nullptr || *container == u'\0' ||
      record == nullptr) {
    return E_INVALIDARG;
  }
  ProviderHandle opened;
  // The named container itself is opened, not a verify context, because its key pair must be
  // reached.
  if (!CryptAcquireContextW(&opened.h, container, provider, PROV_RSA_FULL, 0)) return LastErrorResult();
  KeyHandle key;
  if (!CryptGetUserKey(opened.h, key_spec, &key.h)) return LastErrorResult();
  // A call that reports success but hands back no key handle is still a failure.
  if (key.h == 0) return E_FAIL;
  DWORD size = 0;
  // The first call only asks for the certificate's size; the second fills a buffer of that size.
  if (!CryptGetKeyParam(key.h, KP_CERTIFICATE, nullptr, &size, 0)) return LastErrorResult();
  if (size == 0) return E_FAIL;
  std::vector<BYTE> der;
  der.assign(size + 1, 0);
  if (!CryptGetKeyParam(key.h, KP_CERTIFICATE, der.data(), &size, 0)) return LastErrorResult();
  // The second call rewrites SIZE to the number of bytes written, and that count bounds the
  // certificate decoding below.
  if (size == 0) return E_FAIL;
  CertContextHandle cert;
  cert.p = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size);
  if (cert.p == nullptr) return LastErrorResult();

  ProviderHandle through_certificate;
  // If the platform can already open the private key from the certificate, the certificate is not
  // container-only, so it is not listed.
  if (CryptAcquireCertificatePrivateKey(cert.p, 0, nullptr, &through_certificate.h, nullptr, nullptr)) {
    return TL_E_NOT_CONTAINER_ONLY;
  }
  return CertCreateUnregisteredCertContext(provider, container, cert.p, key_spec, record);
}

HRESULT CheckUnregisteredCertficate(PCCERT_CONTEXT cert, const CERT_FILTER* filter) {
  const CERT_FILTER all{};
  // A null filter is replaced by a value-initialised one, with every field zero or null.
  if (filter == nullptr) filter = &all;
  std::vector<std::u16string> subjects, issuers;
  ParseFilters(filter->pwszSubjectFilters, &subjects);
  ParseFilters(filter->pwszIssuerFilters, &issuers);
  // The && chain stops at the first failing condition. The condition's own code is discarded and
  // only E_FAIL is reported.
  const bool passes = SUCCEEDED(CheckCertSubjectName(cert, subjects)) && SUCCEEDED(CheckCertIssuer(cert, issuers)) &&
                      SUCCEEDED(CheckCertKeyUsage(cert, filter->dwKeyUsage)) &&
                      SUCCEEDED(CheckCertSubjectKeyID(cert, filter->pbySubjectKeyID)) &&
                      SUCCEEDED(CheckCertSerialNumber(cert, filter->pbySerialNumber)) &&
                      SUCCEEDED(CheckCertTimeValidity(cert, filter->pftTime)) &&
                      SUCCEEDED(CheckCertSignatureAlg(cert, filter->pszSignatureAlgPrefix));
  return passes ? S_OK : E_FAIL;
}

HRESULT FilterUnregisteredCertificatesfromSpecifiedCSP(const char16_t* provider, const CERT_FILTER* filter,
                                                       UnregisteredCertList* list) {
  TL_TRACE_SCOPE("FilterUnregisteredCertificatesfromSpecifiedCSP");
  if (provider == nullptr || *provider == u'\0' || list == nullptr) return E_INVALIDARG;
  ProviderHandle opened;
  // A verify context needs no container; here it serves only to enumerate the provider's
  // containers.
  if (!CryptAcquireContextW(&opened.h, nullptr, provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return TL_STEP_RESULT(LastErrorResult(), "CryptAcquireContextW");
  }
  DWORD size = 0;
  if (!CryptGetProvParam(opened.h, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST)) {
    return TL_STEP_RESULT(LastErrorResult(), "CryptGetProvParam(size)");
  }
  std::vector<BYTE> name;
  // Every name is read into a buffer sized from the first call's answer plus one byte, and the
  // buffer is cleared before each read.
  name.assign(static_cast<size_t>(size) + 1, 0);
  const DWORD capacity = static_cast<DWORD>(name.size());
  // The first pass uses CRYPT_FIRST and every later pass uses CRYPT_NEXT. The walk stops at the
  // first failing call, whatever its cause, and still returns S_OK.
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    // LENGTH is reset on each pass because the call overwrites it with the name's length.
    DWORD length = capacity;
    std::fill(name.begin(), name.end(), 0);
    if (!CryptGetProvParam(opened.h, PP_ENUMCONTAINERS, name.data(), &length, flags)) break;
    std::u16string container;
    size_t count = 0;
    const HRESULT converted = UTF8ToUTF16(reinterpret_cast<const char*>(name.data()), &container, &count);
    // A name that cannot be converted ends the whole walk, and the records already appended stay
    // in LIST.
    if (FAILED(converted)) return converted;
    // A container that holds both keys adds up to two records, exchange key first.
    for (const DWORD key_spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
      UnregisteredCertPtr record;
      // Any failure only skips this key, including TL_E_NOT_CONTAINER_ONLY or a container that
      // lacks the key.
      if (FAILED(GetUnregisteredCertfromContainer(provider, container.c_str(), key_spec, &record))) continue;
      if (FAILED(CheckUnregisteredCertficate(record->pCertContext, filter))) continue;
      list->push_back(std::move(record));
    }
  }
  return S_OK;
}

HRESULT FilterUnregisteredCertificatesfromCSP(const char16_t* providers, const CERT_FILTER* filter,
                                              UnregisteredCertList* list) {
  TL_TRACE_SCOPE("FilterUnregisteredCertificatesfromCSP");
  if (list == nullptr) return E_INVALIDARG;
  std::u16string installed;
  // PROVIDERS then points into INSTALLED, which stays alive through the loop below.
  if (providers == nullptr || *providers == u'\0') {
    const HRESULT hr = TL_STEP(GetAllCSPName(&installed));
    if (FAILED(hr)) {
      // Records left from earlier calls are dropped as well, so this failure leaves LIST empty.
      RemoveAllUnregisteredCertificates(list);
      return hr;
    }
    providers = installed.c_str();
  }
  std::vector<std::u16string> names;
  SplitStrings(providers, &names);
  for (const std::u16string& name : names) {
    // Microsoft's providers keep their certificates in the stores.
    if (std::u16string_view(name).find(u"Microsoft") != std::u16string_view::npos) continue;
    (void)TL_STEP(FilterUnregisteredCertificatesfromSpecifiedCSP(name.c_str(), filter, list));
  }
  return S_OK;
}

}  // namespace tessaline
