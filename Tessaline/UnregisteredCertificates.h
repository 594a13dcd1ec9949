// Certificates held only inside provider key containers: attached to a key
// with KP_CERTIFICATE, with no store entry through which the platform could
// reach the key. They are found by walking the providers and their
// containers, exchange key before signature key, and listed in the same
// record layout as store certificates, with the provider that holds the
// container as the last field.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Tessaline/CertificateFilter.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"

namespace tessaline {

// Room for a name and its NUL; longer names are refused, not cut.
inline constexpr size_t kUnregisteredNameChars = 260;

// One container-only certificate. Made only by
// CertCreateUnregisteredCertContext, released only by
// CertFreeUnregisteredCertContext (through UnregisteredCertPtr).
struct UNREGISTERED_CERT_CONTEXT {
  char16_t wszProvName[kUnregisteredNameChars];
  char16_t wszContainerName[kUnregisteredNameChars];
  DWORD dwKeySpec;                // AT_KEYEXCHANGE or AT_SIGNATURE
  PCCERT_CONTEXT pCertContext;    // one reference, owned
};

void CertFreeUnregisteredCertContext(UNREGISTERED_CERT_CONTEXT* record);

struct UnregisteredCertDeleter {
  void operator()(UNREGISTERED_CERT_CONTEXT* record) const { CertFreeUnregisteredCertContext(record); }
};
using UnregisteredCertPtr = std::unique_ptr<UNREGISTERED_CERT_CONTEXT, UnregisteredCertDeleter>;
// An ordered list that owns its records.
using UnregisteredCertList = std::vector<UnregisteredCertPtr>;

// E_INVALIDARG for a null certificate, an empty or null name, or a name of
// kUnregisteredNameChars characters or more.
HRESULT CertCreateUnregisteredCertContext(const char16_t* provider, const char16_t* container, PCCERT_CONTEXT cert,
                                          DWORD key_spec, UnregisteredCertPtr* record);

void RemoveAllUnregisteredCertificates(UnregisteredCertList* list);

// Searches PROVIDERS ("||"-separated; null or empty: every installed one),
// skipping every provider whose name contains "Microsoft" (case-sensitive).
// A provider that cannot be opened or read contributes nothing. Fails only
// when the installed providers cannot be listed (the list is then emptied).
HRESULT FilterUnregisteredCertificatesfromCSP(const char16_t* providers, const CERT_FILTER* filter,
                                              UnregisteredCertList* list);

// Walks the containers of PROVIDER (opened as type PROV_RSA_FULL) and
// appends the container-only certificates that pass FILTER.
HRESULT FilterUnregisteredCertificatesfromSpecifiedCSP(const char16_t* provider, const CERT_FILTER* filter,
                                                       UnregisteredCertList* list);

// The certificate attached to key KEY_SPEC of CONTAINER, as a record;
// TL_E_NOT_CONTAINER_ONLY when the platform can already open its private
// key from the certificate.
HRESULT GetUnregisteredCertfromContainer(const char16_t* provider, const char16_t* container, DWORD key_spec,
                                         UnregisteredCertPtr* record);

// The filter's subject, issuer, key usage, key identifier, serial, time and
// signature algorithm conditions (not the provider names nor the private
// key); S_OK or E_FAIL.
HRESULT CheckUnregisteredCertficate(PCCERT_CONTEXT cert, const CERT_FILTER* filter);

// The record of one found certificate: that of GetCertificateInfo with the
// record's provider name as the last field.
HRESULT GetCertificateInfoUnregisteredCert(const UNREGISTERED_CERT_CONTEXT* record, std::u16string* text);

// The records of LIST joined by "||"; E_INVALIDARG for an empty list.
HRESULT GetAllCertificatesInfoUnregisteredCertSet(const UnregisteredCertList& list, std::u16string* text);

}  // namespace tessaline
