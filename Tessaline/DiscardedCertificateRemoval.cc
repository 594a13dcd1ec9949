#include "Tessaline/DiscardedCertificateRemoval.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/DiscardedCertificateTables.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/Errors.h"
#include "platform/cert/Cert.h"
#include "platform/registry/Registry.h"

namespace tessaline {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// What a row selects: subject and issuer patterns (matched as substrings of
// the names in X.500 form, without regard to case) and the serial number,
// least significant byte first.
struct RowFilter {
  const char16_t* subject;
  const char16_t* issuer;
  std::vector<uint8_t> serial;
};

std::u16string NameText(const CERT_NAME_BLOB* name) {
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
  const DWORD size = CertNameToStrW(kEncoding, name, type, nullptr, 0);
  if (size == 0) return {};
  std::u16string text(size, u'\0');
  const DWORD written = CertNameToStrW(kEncoding, name, type, text.data(), size);
  text.resize(written == 0 ? 0 : written - 1);
  return text;
}

// The certificate's serial bytes against the row's, the row's padded with
// zero bytes.
bool SameSerial(const CRYPT_INTEGER_BLOB& serial, const std::vector<uint8_t>& wanted) {
  for (DWORD i = 0; i < serial.cbData; ++i) {
    const uint8_t expected = i < wanted.size() ? wanted[i] : 0;
    if (serial.pbData[i] != expected) return false;
  }
  return true;
}

bool Matches(PCCERT_CONTEXT cert, const RowFilter& filter) {
  const CERT_INFO* info = cert->pCertInfo;
  return ContainsNoCase(NameText(&info->Subject), filter.subject) &&
         ContainsNoCase(NameText(&info->Issuer), filter.issuer) && SameSerial(info->SerialNumber, filter.serial);
}

HRESULT DeleteCertificateFromStore(DWORD location, const RowFilter& filter) {
  TL_TRACE_SCOPE("DeleteCertificateFromStore");
  if (location != CERT_SYSTEM_STORE_LOCAL_MACHINE && location != CERT_SYSTEM_STORE_CURRENT_USER) {
    return E_INVALIDARG;
  }
  const CertStoreOwner store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, location, u"CA"));
  if (store.get() == nullptr) {
    const HRESULT result = ErrorCodeToHResult(GetLastError());
    TL_TRACE_STEP(result, "DeleteCertificateFromStore", "CertOpenStore");
    return result == S_OK ? E_FAIL : result;
  }
  try {
    std::vector<PCCERT_CONTEXT> kept;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store.get(), cert)) {
      if (Matches(cert, filter)) kept.push_back(CertDuplicateCertificateContext(cert));
    }
    for (PCCERT_CONTEXT cert : kept) {
      TL_TRACE_INFO("deleting %s", TraceWideArg(NameText(&cert->pCertInfo->Subject)).c_str());
      // The delete consumes one reference; the list keeps its own.
      if (!CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert))) {
        TL_TRACE_STEP(LastErrorResult(), "DeleteCertificateFromStore", "CertDeleteCertificateFromStore");
      }
      (void)CertFreeCertificateContext(cert);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT BuildFilter(const char16_t* subject, const char16_t* issuer, const char16_t* serial, RowFilter* filter) {
  size_t count = 0;
  std::vector<uint8_t> bytes;
  const HRESULT result = ConvertStringToBinaryData(&count, serial, &bytes);
  TL_TRACE_STEP(result, "BuildFilter", "ConvertStringToBinaryData");
  if (FAILED(result)) return result;
  *filter = RowFilter{subject, issuer, std::move(bytes)};
  return S_OK;
}

void DeleteRows(const DiscardedCertificate* rows, size_t count, const char* function) {
  for (size_t i = 0; i < count; ++i) {
    const DiscardedCertificate& row = rows[i];
    if (row.kind == DiscardedKind::kIntermediate) {
      TL_TRACE_STEP(DeleteIntermediateCert(row.issuer, row.serial, row.subject), function, "DeleteIntermediateCert");
    } else {
      TL_TRACE_STEP(DeleteTrustedRootCert(row.issuer, row.thumbprint, row.serial, row.subject), function,
                    "DeleteTrustedRootCert");
    }
  }
}

}  // namespace

HRESULT DeleteRSADiscardCert() {
  TL_TRACE_SCOPE("DeleteRSADiscardCert");
  DeleteRows(kRSADiscardedCertificates, kRSADiscardedCertificateCount, "DeleteRSADiscardCert");
  return S_OK;
}

HRESULT DeleteSM2DiscardCert() {
  TL_TRACE_SCOPE("DeleteSM2DiscardCert");
  DeleteRows(kSM2DiscardedCertificates, kSM2DiscardedCertificateCount, "DeleteSM2DiscardCert");
  return S_OK;
}

HRESULT DeleteIntermediateCert(const char16_t* issuer, const char16_t* serial, const char16_t* subject) {
  TL_TRACE_SCOPE("DeleteIntermediateCert");
  if (issuer == nullptr || subject == nullptr) return E_INVALIDARG;
  RowFilter filter;
  RETURN_IF_FAILED(BuildFilter(subject, issuer, serial, &filter));
  HRESULT result = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, filter);
  TL_TRACE_STEP(result, "DeleteIntermediateCert", "DeleteCertificateFromStore(machine)");
  if (FAILED(result)) return result;
  result = DeleteCertificateFromStore(CERT_SYSTEM_STORE_CURRENT_USER, filter);
  TL_TRACE_STEP(result, "DeleteIntermediateCert", "DeleteCertificateFromStore(user)");
  return result;
}

HRESULT DeleteTrustedRootCert(const char16_t* issuer, const char16_t* thumbprint, const char16_t* serial,
                              const char16_t* subject) {
  TL_TRACE_SCOPE("DeleteTrustedRootCert");
  if (issuer == nullptr || subject == nullptr) return E_INVALIDARG;
  RowFilter filter;
  RETURN_IF_FAILED(BuildFilter(subject, issuer, serial, &filter));
  HRESULT result = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, filter);
  TL_TRACE_STEP(result, "DeleteTrustedRootCert", "DeleteCertificateFromStore(machine)");
  if (FAILED(result)) return result;
  result = DeleteRegistryKey(thumbprint);
  TL_TRACE_STEP(result, "DeleteTrustedRootCert", "DeleteRegistryKey");
  return result;
}

HRESULT DeleteRegistryKey(const char16_t* thumbprint) {
  TL_TRACE_SCOPE("DeleteRegistryKey");
  // An empty name would name the key itself.
  if (thumbprint == nullptr || *thumbprint == u'\0') return E_INVALIDARG;
  RegistryKeyOwner key;
  LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrustedRootCertificatesPath, 0, KEY_ALL_ACCESS, key.out());
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  error = RegDeleteKeyW(key.get(), thumbprint);
  return HRESULT_FROM_WIN32(error);
}

bool IsDiscardedCertificate(PCCERT_CONTEXT cert) {
  if (cert == nullptr) return false;
  struct Table {
    const DiscardedCertificate* rows;
    size_t count;
  };
  const Table tables[] = {{kRSADiscardedCertificates, kRSADiscardedCertificateCount},
                          {kSM2DiscardedCertificates, kSM2DiscardedCertificateCount}};
  for (const auto& [rows, count] : tables) {
    for (size_t i = 0; i < count; ++i) {
      RowFilter filter;
      if (SUCCEEDED(BuildFilter(rows[i].subject, rows[i].issuer, rows[i].serial, &filter)) && Matches(cert, filter)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace tessaline
