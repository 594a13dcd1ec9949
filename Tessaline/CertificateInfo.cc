// The certificate getters and their dispatcher.
#include "Tessaline/CertificateInfo.h"

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderEnumeration.h"
#include "Tessaline/Trace.h"
#include "platform/asn1/CryptDecodeObjectEx.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"

namespace tessaline {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Every name comes out with its relative names in reverse order, and values are never put in
// quotes.
constexpr DWORD kNameFlags = CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;

HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

// A name as text in the two-call pattern; *LENGTH counts the NUL.
HRESULT NameText(const CERT_NAME_BLOB& name, DWORD str_type, std::u16string* text, DWORD* length) {
  // The first call, made with no buffer, returns the size including the NUL. For "CN=A", needed is
  // 5, the string keeps 4 characters and *LENGTH is 5.
  const DWORD needed = CertNameToStrW(kEncoding, &name, str_type | kNameFlags, nullptr, 0);
  if (needed == 0) return LastErrorResult();
  std::u16string buffer(needed, u'\0');
  const DWORD written = CertNameToStrW(kEncoding, &name, str_type | kNameFlags, buffer.data(), needed);
  if (written == 0) return LastErrorResult();
  buffer.resize(written - 1);
  *text = std::move(buffer);
  if (length != nullptr) *length = written;
  return S_OK;
}

// PP_NAME or PP_CONTAINER of the provider that opens CERT's private key.
HRESULT KeyProviderParameter(PCCERT_CONTEXT cert, DWORD param, std::u16string* text, DWORD* length) {
  ProviderHandle provider;
  // The provider is found by opening the private key, so a certificate whose key cannot be opened
  // yields neither a provider name nor a container.
  if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &provider.h, nullptr, nullptr)) {
    return TL_STEP_RESULT(LastErrorResult(), "CryptAcquireCertificatePrivateKey");
  }
  std::vector<BYTE> bytes;
  HRESULT hr = GetProviderInfo(provider.h, param, &bytes, nullptr);
  (void)TL_STEP_RESULT(hr, "GetProviderInfo");
  if (FAILED(hr)) return hr;
  bytes.push_back(0);  // the provider's text need not end with its NUL
  std::u16string wide;
  size_t count = 0;
  hr = UTF8ToUTF16(reinterpret_cast<const char*>(bytes.data()), &wide, &count);
  if (FAILED(hr)) return hr;
  *text = std::move(wide);
  if (length != nullptr) *length = static_cast<DWORD>(count);
  return S_OK;
}

HRESULT ValidityTime(const FILETIME& when, SYSTEMTIME* time, DWORD* length) {
  SYSTEMTIME converted;
  // No time-zone conversion happens here, so the result stays in the certificate's UTC. *LENGTH is
  // sizeof(SYSTEMTIME): eight WORDs, or 16 bytes.
  if (!FileTimeToSystemTime(&when, &converted)) return LastErrorResult();
  *time = converted;
  if (length != nullptr) *length = sizeof(SYSTEMTIME);
  return S_OK;
}

// The extension OID of CERT decoded as its own structure type, with the
// decoded structure in *DECODED (two calls, no copy of the bytes).
HRESULT DecodeExtension(PCCERT_CONTEXT cert, const char* oid, HRESULT missing, std::vector<BYTE>* decoded) {
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
  // An absent extension returns MISSING, which lets each getter report its own code.
  if (extension == nullptr) return missing;
  DWORD size = 0;
  // The first call only sizes the decoded structure; the second fills a buffer allocated to that
  // size.
  if (!CryptDecodeObjectEx(kEncoding, oid, extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size)) {
    return LastErrorResult();
  }
  decoded->assign(size, 0);
  if (!CryptDecodeObjectEx(kEncoding, oid, extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_NOCOPY_FLAG, nullptr, decoded->data(), &size)) {
    return LastErrorResult();
  }
  return S_OK;
}

}  // namespace

HRESULT GetCertSubject(PCCERT_CONTEXT cert, DWORD str_type, std::u16string* text, DWORD* length) {
  if (cert == nullptr || text == nullptr) return E_INVALIDARG;
  // CERT is checked for null here, so the helpers can dereference it without checking.
  return TL_STEP(NameText(cert->pCertInfo->Subject, str_type, text, length));
}

HRESULT GetCertIssuer(PCCERT_CONTEXT cert, std::u16string* text, DWORD* length) {
  if (cert == nullptr || text == nullptr) return E_INVALIDARG;
  return TL_STEP(NameText(cert->pCertInfo->Issuer, CERT_X500_NAME_STR, text, length));
}

HRESULT GetCertSerialNumber(PCCERT_CONTEXT cert, std::vector<BYTE>* bytes, DWORD* length) {
  if (cert == nullptr || bytes == nullptr) return E_INVALIDARG;
  const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
  // CryptoAPI stores a serial number least significant byte first, and the bytes are copied in
  // that order.
  bytes->assign(serial.pbData, serial.pbData + serial.cbData);
  if (length != nullptr) *length = serial.cbData;
  return S_OK;
}

HRESULT GetCertProviderName(PCCERT_CONTEXT cert, std::u16string* name, DWORD* length) {
  if (cert == nullptr || name == nullptr) return E_INVALIDARG;
  // The provider-name and container-name getters share KeyProviderParameter and differ only in the
  // provider parameter they ask for.
  return KeyProviderParameter(cert, PP_NAME, name, length);
}

HRESULT GetCertContainerName(PCCERT_CONTEXT cert, std::u16string* name, DWORD* length) {
  if (cert == nullptr || name == nullptr) return E_INVALIDARG;
  return KeyProviderParameter(cert, PP_CONTAINER, name, length);
}

HRESULT GetCertToDate(PCCERT_CONTEXT cert, SYSTEMTIME* time, DWORD* length) {
  if (cert == nullptr || time == nullptr) return E_INVALIDARG;
  return ValidityTime(cert->pCertInfo->NotAfter, time, length);
}

HRESULT GetCertFromDate(PCCERT_CONTEXT cert, SYSTEMTIME* time, DWORD* length) {
  if (cert == nullptr || time == nullptr) return E_INVALIDARG;
  return ValidityTime(cert->pCertInfo->NotBefore, time, length);
}

HRESULT GetCertSubjectKeyID(PCCERT_CONTEXT cert, std::vector<BYTE>* bytes, DWORD* length) {
  if (cert == nullptr || bytes == nullptr) return E_INVALIDARG;
  std::vector<BYTE> decoded;
  TL_RETURN_IF_STEP_FAILED(DecodeExtension(cert, szOID_SUBJECT_KEY_IDENTIFIER, TL_E_NO_SUBJECT_KEY_ID, &decoded));
  // The decoded buffer starts with a CRYPT_DATA_BLOB whose data lies either behind it or in the
  // certificate. The bytes are copied out before DECODED is freed.
  const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
  bytes->assign(blob->pbData, blob->pbData + blob->cbData);
  if (length != nullptr) *length = blob->cbData;
  return S_OK;
}

HRESULT GetCertKeyUsage(PCCERT_CONTEXT cert, DWORD* usage, DWORD* length) {
  if (cert == nullptr || usage == nullptr) return E_INVALIDARG;
  std::vector<BYTE> decoded;
  TL_RETURN_IF_STEP_FAILED(DecodeExtension(cert, szOID_KEY_USAGE, TL_E_NO_KEY_USAGE, &decoded));
  const auto* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(decoded.data());
  // A bit string without octets names no usage.
  *usage = bits->cbData == 0 ? 0 : bits->pbData[0];
  if (length != nullptr) *length = sizeof(DWORD);
  return S_OK;
}

HRESULT GetCertCN(PCCERT_CONTEXT cert, std::u16string* name, DWORD* length) {
  if (cert == nullptr || name == nullptr) return E_INVALIDARG;
  // CryptoAPI's simple display name is fetched with the same size-then-fill pattern as NameText,
  // and its NUL is dropped the same way.
  const DWORD needed = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (needed == 0) return LastErrorResult();
  std::u16string buffer(needed, u'\0');
  const DWORD written = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer.data(), needed);
  if (written == 0) return LastErrorResult();
  buffer.resize(written - 1);
  *name = std::move(buffer);
  if (length != nullptr) *length = written;
  return S_OK;
}

HRESULT QueryCertContextInfo(PCCERT_CONTEXT cert, DWORD query_id, CertQueryValue* value, DWORD* length) {
  // Only VALUE is checked here. A null CERT reaches the getter, which returns E_INVALIDARG.
  if (value == nullptr) return E_INVALIDARG;
  HRESULT hr;
  // Each id fills only its own member of VALUE and leaves the others untouched, so a reused
  // CertQueryValue keeps earlier results in unrelated members.
  switch (query_id) {
    case QUERYID_SUBJECT_FULL:
      hr = GetCertSubject(cert, CERT_X500_NAME_STR, &value->text, length);
      break;
    case QUERYID_SUBJECT_SIMPLE:
      hr = GetCertSubject(cert, CERT_SIMPLE_NAME_STR, &value->text, length);
      break;
    case QUERYID_ISSUER:
      hr = GetCertIssuer(cert, &value->text, length);
      break;
    case QUERYID_SERIALNUMBER:
      hr = GetCertSerialNumber(cert, &value->bytes, length);
      break;
    case QUERYID_PROVIDERNAME:
      hr = GetCertProviderName(cert, &value->text, length);
      break;
    case QUERYID_TODATE:
      hr = GetCertToDate(cert, &value->time, length);
      break;
    case QUERYID_FROMDATE:
      hr = GetCertFromDate(cert, &value->time, length);
      break;
    case QUERYID_SUBJECTKEYID:
      hr = GetCertSubjectKeyID(cert, &value->bytes, length);
      break;
    case QUERYID_KEYUSAGE:
      hr = GetCertKeyUsage(cert, &value->number, length);
      break;
    case QUERYID_CONTAINERNAME:
      hr = GetCertContainerName(cert, &value->text, length);
      break;
    case QUERYID_CN:
      hr = GetCertCN(cert, &value->text, length);
      break;
    default:
      // An unknown id never reads CERT.
      hr = TL_E_QUERY_TYPE_NOT_SUPPORTED;
      break;
  }
  return TL_STEP_RESULT(hr, "getter");
}

}  // namespace tessaline
