// The certificate record, the key-provider property it ends with, and the
// local-time text of its dates.
#include <cstdio>

#include "Tessaline/CertificateInfo.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"

namespace tessaline {
namespace {

// Appends TIME (UTC) as local-time text and ";". A failed conversion to
// local time leaves the UTC value to be shown.
HRESULT AppendLocalTime(SYSTEMTIME time, std::u16string* record) {
  (void)TL_STEP(ConvertUTCtimetoLocalTime(&time));
  // TIME is a by-value copy, so converting it leaves the caller's value alone.
  std::u16string text;
  RETURN_IF_FAILED(GetTimeString(&time, &text));
  *record += text;
  *record += u';';
  return S_OK;
}

}  // namespace

HRESULT GetCertificateContextProperty(PCCERT_CONTEXT cert, std::vector<BYTE>* buffer, DWORD* size) {
  if (cert == nullptr || buffer == nullptr) return E_INVALIDARG;
  DWORD needed = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &needed)) {
    // HRESULT_FROM_WIN32 leaves an error that is already an HRESULT unchanged, so a missing
    // property returns CRYPT_E_NOT_FOUND, the code GetAllCertificatesInfoinStore recognises.
    return HRESULT_FROM_WIN32(GetLastError());
  }
  std::vector<BYTE> data(needed, 0);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, data.data(), &needed)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  // The second call reports the bytes actually written, which may be fewer than the size from the
  // first call.
  data.resize(needed);
  *buffer = std::move(data);
  if (size != nullptr) *size = needed;
  return S_OK;
}

HRESULT ConvertUTCtimetoLocalTime(SYSTEMTIME* time) {
  if (time == nullptr) return E_INVALIDARG;
  FILETIME utc, local;
  SYSTEMTIME converted;
  // The UTC system time is converted to a FILETIME, then to a local FILETIME, and back. The first
  // step to fail returns its last error, and *TIME is left untouched.
  if (!SystemTimeToFileTime(time, &utc) || !FileTimeToLocalFileTime(&utc, &local) ||
      !FileTimeToSystemTime(&local, &converted)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  *time = converted;
  return S_OK;
}

HRESULT GetTimeString(const SYSTEMTIME* time, std::u16string* text) {
  if (time == nullptr || text == nullptr) return E_INVALIDARG;
  char buffer[64];
  const int written = std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", time->wYear,
                                    time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond);
  // The widths are minimums, so a larger field prints more digits. A negative result, or one that
  // would not fit in 64 characters, fails instead of returning cut text.
  if (written < 0 || static_cast<size_t>(written) >= sizeof(buffer)) return E_FAIL;
  // Each char widens to one char16_t, which holds for the digits, dashes, spaces and colons
  // written.
  text->assign(buffer, buffer + written);
  return S_OK;
}

HRESULT AppendCertificateRecordFields(PCCERT_CONTEXT cert, std::u16string* record) {
  if (cert == nullptr || record == nullptr) return E_INVALIDARG;
  // VALUE is reused: each query overwrites only the member it reads back.
  CertQueryValue value;
  TL_RETURN_IF_STEP_FAILED(QueryCertContextInfo(cert, QUERYID_SUBJECT_FULL, &value, nullptr));
  std::u16string serial;
  *record += value.text;
  *record += u';';
  TL_RETURN_IF_STEP_FAILED(QueryCertContextInfo(cert, QUERYID_SERIALNUMBER, &value, nullptr));
  RETURN_IF_FAILED(ConvertBinaryDataToString(&serial, value.bytes.size(), value.bytes.data()));
  *record += serial;
  *record += u';';
  TL_RETURN_IF_STEP_FAILED(QueryCertContextInfo(cert, QUERYID_FROMDATE, &value, nullptr));
  RETURN_IF_FAILED(AppendLocalTime(value.time, record));
  TL_RETURN_IF_STEP_FAILED(QueryCertContextInfo(cert, QUERYID_TODATE, &value, nullptr));
  return AppendLocalTime(value.time, record);
}

HRESULT GetCertificateInfo(PCCERT_CONTEXT cert, std::u16string* record) {
  if (cert == nullptr || record == nullptr) return E_INVALIDARG;
  // Clearing first means that a failure leaves only this certificate's partial record.
  record->clear();
  RETURN_IF_FAILED(AppendCertificateRecordFields(cert, record));
  std::vector<BYTE> property;
  TL_RETURN_IF_STEP_FAILED(GetCertificateContextProperty(cert, &property, nullptr));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(property.data());
  // A property too short to hold the structure, or one without a provider name, is reported as
  // CRYPT_E_NOT_FOUND, the code that list building skips.
  if (property.size() < sizeof(CRYPT_KEY_PROV_INFO) || info->pwszProvName == nullptr) return CRYPT_E_NOT_FOUND;
  *record += info->pwszProvName;
  return S_OK;
}

}  // namespace tessaline
