/*
 * Removes the authority's retired CA certificates listed in the RSA and SM2 tables, and tells
 * whether a given certificate is one of them. Each row becomes a filter on subject, issuer and
 * serial number. An intermediate row deletes its matches from the machine's "CA" store and then
 * the current user's. A root row deletes from the machine's "CA" store and then the thumbprint
 * subkey of the trusted-root registry key. The table routines walk the rows in table order and
 * only trace each row's result, so a failing row does not stop the rows after it.
 */
#include "Tessaline/DiscardedCertificateRemoval.h"

#include <new>
#include <string>
#include <vector>

#include "Tessaline/CertContextList.h"
#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/CertificateList.h"
#include "Tessaline/DiscardedCertificateTables.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/cert/Cert.h"
#include "platform/registry/Registry.h"

namespace tessaline {
namespace {

// The system store is opened with both X509 and PKCS#7 encodings.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A row's filter: subject, issuer and serial number, every other member
// empty. It points into the row and into SERIAL, which must outlive it.
HRESULT BuildFilter(const char16_t* subject, const char16_t* issuer, const char16_t* serial,
                    std::vector<uint8_t>* serial_bytes, CERT_FILTER* filter) {
  size_t count = 0;
  // The hex serial text becomes bytes. If the conversion fails, the filter is left untouched and
  // the failure is returned.
  TL_RETURN_IF_STEP_FAILED(ConvertStringToBinaryData(&count, serial, serial_bytes));
  *filter = CERT_FILTER{};
  filter->pwszSubjectFilters = subject;
  filter->pwszIssuerFilters = issuer;
  // The span points into the vector's buffer, so the vector must neither be resized nor destroyed
  // while the filter is in use.
  filter->pbySerialNumber = std::span<const BYTE>(serial_bytes->data(), serial_bytes->size());
  return S_OK;
}

void DeleteRows(const DiscardedCertificate* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const DiscardedCertificate& row = rows[i];
    // Every row is tried and its result is dropped after tracing. A missing certificate or
    // registry key in one row therefore never stops the later rows.
    if (row.kind == DiscardedKind::kIntermediate) {
      (void)TL_STEP(DeleteIntermediateCert(row.issuer, row.serial, row.subject));
    } else {
      (void)TL_STEP(DeleteTrustedRootCert(row.issuer, row.thumbprint, row.serial, row.subject));
    }
  }
}

}  // namespace

HRESULT DeleteCertificateFromStore(DWORD location, const CERT_FILTER* filter) {
  TL_TRACE_SCOPE("DeleteCertificateFromStore");
  // Any other location is refused before a store is opened.
  if (location != CERT_SYSTEM_STORE_LOCAL_MACHINE && location != CERT_SYSTEM_STORE_CURRENT_USER) {
    return E_INVALIDARG;
  }
  const CertStoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, location, u"CA"));
  if (store.h == nullptr) {
    const HRESULT result = TL_STEP_RESULT(ErrorCodeToHResult(GetLastError()), "CertOpenStore");
    // If the last error reads as zero, it would map to S_OK and look like success, so E_FAIL is
    // returned instead.
    return result == S_OK ? E_FAIL : result;
  }
  CertContextList all;
  // All certificates are copied out first and filtered afterwards, so deleting does not disturb
  // the enumeration.
  TL_RETURN_IF_STEP_FAILED(ExtractCertificatesFromStore(store.h, &all));
  CertContextList kept;
  TL_RETURN_IF_STEP_FAILED(FilterCertificates(filter, &kept, all));
  for (PCCERT_CONTEXT cert : kept) {
    // The delete consumes one reference; the list keeps its own.
    if (!CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert))) {
      (void)TL_STEP_RESULT(LastErrorResult(), "CertDeleteCertificateFromStore");
    }
  }
  // The result is S_OK even when some deletes failed or nothing matched.
  return S_OK;
}

// The entry points from the deliverables run through the one exception
// boundary: running out of memory is E_OUTOFMEMORY, anything else thrown
// E_FAIL, as the plug-in reports it.
HRESULT DeleteRSADiscardCert() {
  TL_TRACE_SCOPE("DeleteRSADiscardCert");
  // The lambda always returns S_OK, so the result differs only when something is thrown.
  return ExceptionBoundary<HRESULT>(
      [] {
        DeleteRows(kRSADiscardedCertificates, kRSADiscardedCertificateCount);
        return S_OK;
      },
      E_OUTOFMEMORY, E_FAIL);
}

HRESULT DeleteSM2DiscardCert() {
  TL_TRACE_SCOPE("DeleteSM2DiscardCert");
  return ExceptionBoundary<HRESULT>(
      [] {
        DeleteRows(kSM2DiscardedCertificates, kSM2DiscardedCertificateCount);
        return S_OK;
      },
      E_OUTOFMEMORY, E_FAIL);
}

HRESULT DeleteIntermediateCert(const char16_t* issuer, const char16_t* serial, const char16_t* subject) {
  TL_TRACE_SCOPE("DeleteIntermediateCert");
  // The serial is not checked here and goes straight to BuildFilter.
  if (issuer == nullptr || subject == nullptr) return E_INVALIDARG;
  std::vector<uint8_t> serial_bytes;
  CERT_FILTER filter;
  RETURN_IF_FAILED(BuildFilter(subject, issuer, serial, &serial_bytes, &filter));
  // The two stores are told apart in the trace.
  RETURN_IF_FAILED(TL_STEP_RESULT(DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter),
                                  "DeleteCertificateFromStore(machine)"));
  // The user store is reached only when the machine step succeeded, and its result becomes the
  // call's result.
  return TL_STEP_RESULT(DeleteCertificateFromStore(CERT_SYSTEM_STORE_CURRENT_USER, &filter),
                        "DeleteCertificateFromStore(user)");
}

HRESULT DeleteTrustedRootCert(const char16_t* issuer, const char16_t* thumbprint, const char16_t* serial,
                              const char16_t* subject) {
  TL_TRACE_SCOPE("DeleteTrustedRootCert");
  if (issuer == nullptr || subject == nullptr) return E_INVALIDARG;
  std::vector<uint8_t> serial_bytes;
  CERT_FILTER filter;
  RETURN_IF_FAILED(BuildFilter(subject, issuer, serial, &serial_bytes, &filter));
  RETURN_IF_FAILED(TL_STEP_RESULT(DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter),
                                  "DeleteCertificateFromStore(machine)"));
  // DeleteCertificateFromStore succeeds even when nothing matched, so the registry key is still
  // deleted when the certificate is already gone from the store.
  return TL_STEP(DeleteRegistryKey(thumbprint));
}

HRESULT DeleteRegistryKey(const char16_t* thumbprint) {
  TL_TRACE_SCOPE("DeleteRegistryKey");
  // An empty name would name the key itself.
  if (thumbprint == nullptr || *thumbprint == u'\0') return E_INVALIDARG;
  RegistryKeyOwner key;
  // The handle closes when RegistryKeyOwner goes out of scope. Failing to open the trusted-root
  // key returns before anything is deleted.
  LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrustedRootCertificatesPath, 0, KEY_ALL_ACCESS, key.out());
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  error = RegDeleteKeyW(key.get(), thumbprint);
  // ERROR_SUCCESS maps to S_OK. A missing subkey gives ERROR_FILE_NOT_FOUND, which maps to
  // 0x80070002.
  return HRESULT_FROM_WIN32(error);
}

// Runs every row's filter against a one-element list holding a duplicate of CERT and answers true
// on the first match. A row whose serial cannot be converted is skipped, and any filtering failure
// counts as no match.
bool IsDiscardedCertificate(PCCERT_CONTEXT cert) {
  if (cert == nullptr) return false;
  struct Table {
    const DiscardedCertificate* rows;
    size_t count;
  };
  const Table tables[] = {{kRSADiscardedCertificates, kRSADiscardedCertificateCount},
                          {kSM2DiscardedCertificates, kSM2DiscardedCertificateCount}};
  CertContextList input;
  CertContextList matched;
  for (const auto& [rows, count] : tables) {
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint8_t> serial_bytes;
      CERT_FILTER filter;
      if (FAILED(BuildFilter(rows[i].subject, rows[i].issuer, rows[i].serial, &serial_bytes, &filter))) continue;
      // The lists are emptied for each row so that an earlier row's certificate or matches cannot
      // carry over.
      input.Clear();
      matched.Clear();
      if (SUCCEEDED(input.AppendDuplicate(cert)) && SUCCEEDED(FilterCertificates(&filter, &matched, input)) &&
          !matched.empty()) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace tessaline
