// Single properties of a certificate as values or text, and the certificate
// record that describes one certificate in the certificate list:
//
//   subject;serial;notBefore;notAfter;provider
//
// the subject in X.500 form (relative names in reverse encoded order,
// ", "-separated, never quoted), the serial as lower-case hexadecimal of the
// DER INTEGER's content octets, both dates in local time as
// "YYYY-MM-DD HH:MM:SS", and the provider name of the certificate's
// key-provider property. Fields are not escaped.
//
// Out values are written only on success; a length out pointer may be null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/FileTime.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"

namespace tessaline {

// The query ids of QueryCertContextInfo.
inline constexpr DWORD QUERYID_SUBJECT_FULL = 1;
inline constexpr DWORD QUERYID_SUBJECT_SIMPLE = 2;
inline constexpr DWORD QUERYID_ISSUER = 3;
inline constexpr DWORD QUERYID_SERIALNUMBER = 4;
inline constexpr DWORD QUERYID_PROVIDERNAME = 5;
inline constexpr DWORD QUERYID_TODATE = 6;
inline constexpr DWORD QUERYID_FROMDATE = 7;
inline constexpr DWORD QUERYID_SUBJECTKEYID = 8;
inline constexpr DWORD QUERYID_KEYUSAGE = 9;
inline constexpr DWORD QUERYID_CONTAINERNAME = 10;
inline constexpr DWORD QUERYID_CN = 11;

// What a query hands out: text for ids 1-3, 5, 10 and 11, bytes for 4 and
// 8, a UTC time for 6 and 7, the key usage byte for 9.
struct CertQueryValue {
  std::u16string text;
  std::vector<BYTE> bytes;
  SYSTEMTIME time{};
  DWORD number = 0;
};

// Runs the getter of QUERY_ID into *VALUE, its length into *LENGTH (the
// getter's own length rule). TL_E_QUERY_TYPE_NOT_SUPPORTED for any other id.
HRESULT QueryCertContextInfo(PCCERT_CONTEXT cert, DWORD query_id, CertQueryValue* value, DWORD* length);

// The subject as text of STR_TYPE (CERT_X500_NAME_STR or
// CERT_SIMPLE_NAME_STR), reversed and unquoted; *LENGTH counts the NUL.
HRESULT GetCertSubject(PCCERT_CONTEXT cert, DWORD str_type, std::u16string* text, DWORD* length);
// The issuer in X.500 form; *LENGTH counts the NUL.
HRESULT GetCertIssuer(PCCERT_CONTEXT cert, std::u16string* text, DWORD* length);
// The serial-number bytes as stored, least significant first.
HRESULT GetCertSerialNumber(PCCERT_CONTEXT cert, std::vector<BYTE>* bytes, DWORD* length);
// The name of the provider that opens the certificate's private key, as the
// provider reports it; *LENGTH excludes the NUL.
HRESULT GetCertProviderName(PCCERT_CONTEXT cert, std::u16string* name, DWORD* length);
// notAfter / notBefore in UTC; *LENGTH is 16.
HRESULT GetCertToDate(PCCERT_CONTEXT cert, SYSTEMTIME* time, DWORD* length);
HRESULT GetCertFromDate(PCCERT_CONTEXT cert, SYSTEMTIME* time, DWORD* length);
// The key identifier of the subject key identifier extension;
// TL_E_NO_SUBJECT_KEY_ID without one.
HRESULT GetCertSubjectKeyID(PCCERT_CONTEXT cert, std::vector<BYTE>* bytes, DWORD* length);
// The first octet of the key usage bit string (0 when the string has no
// octet); TL_E_NO_KEY_USAGE without the extension. *LENGTH is 4.
HRESULT GetCertKeyUsage(PCCERT_CONTEXT cert, DWORD* usage, DWORD* length);
// The key container holding the private key; *LENGTH excludes the NUL.
HRESULT GetCertContainerName(PCCERT_CONTEXT cert, std::u16string* name, DWORD* length);
// The subject's simple display name; *LENGTH counts the NUL.
HRESULT GetCertCN(PCCERT_CONTEXT cert, std::u16string* name, DWORD* length);

// The certificate's CERT_KEY_PROV_INFO_PROP_ID property: a
// CRYPT_KEY_PROV_INFO with its strings behind it. CRYPT_E_NOT_FOUND when the
// certificate has none.
HRESULT GetCertificateContextProperty(PCCERT_CONTEXT cert, std::vector<BYTE>* buffer, DWORD* size);

// Overwrites the UTC *TIME with local time (the zone's offset in force now).
HRESULT ConvertUTCtimetoLocalTime(SYSTEMTIME* time);
// "%04d-%02d-%02d %02d:%02d:%02d"; E_INVALIDARG for a null time.
HRESULT GetTimeString(const SYSTEMTIME* time, std::u16string* text);

// Clears *RECORD and writes the certificate record of CERT into it. A
// certificate without key-provider property fails with CRYPT_E_NOT_FOUND.
// On failure *RECORD holds what was built so far.
HRESULT GetCertificateInfo(PCCERT_CONTEXT cert, std::u16string* record);

// Appends the first four fields of CERT's record, each followed by ";".
HRESULT AppendCertificateRecordFields(PCCERT_CONTEXT cert, std::u16string* record);

}  // namespace tessaline
