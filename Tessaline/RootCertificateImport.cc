// Root entries of a CA chain document: each serialized certificate blob is
// written as it stands into the machine's trusted-root registry key, so the
// platform's ROOT store sees the same properties it would itself have saved.

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/Trace.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/ByteView.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

namespace tessaline {
namespace {

constexpr DWORD kCertificatePropertyId = 32;  // CERT_CERT_PROP_ID
constexpr uint32_t kLow24Bits = 0x00FFFFFF;

}  // namespace

HRESULT ParseRootCACertificateNode(const xml::XmlNode* node) {
  TL_TRACE_SCOPE("ParseRootCACertificateNode");
  if (node == nullptr || node->IsNull()) return E_INVALIDARG;
  const std::vector<xml::XmlNode> children = node->Children();
  TL_TRACE_INFO("%zu root entries", children.size());
  FILETIME now;
  TL_RETURN_IF_STEP_FAILED(GetMachineTime(&now));
  for (const xml::XmlNode& child : children) {
    // One bad or unwritable entry does not stop the others.
    (void)TL_STEP(ParseCertificateNode(&now, &child));
  }
  return S_OK;
}

HRESULT ParseCertificateNode(const FILETIME* now, const xml::XmlNode* node) {
  TL_TRACE_SCOPE("ParseCertificateNode");
  if (node == nullptr || node->IsNull()) return E_INVALIDARG;
  RegeditInfo info;
  TL_RETURN_IF_STEP_FAILED(GetRegisteredCertificateInfoNode(node, &info));

  std::vector<uint8_t> der;
  DWORD length = 0;
  TL_RETURN_IF_STEP_FAILED(GetCertFromCertificateBlobProperties(&der, &length, info.content.c_str()));

  const CertContextHandle cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), length));
  if (cert.p == nullptr) {
    return TL_STEP_RESULT(LastErrorResult(), "CertCreateCertificateContext");
  }
  // A certificate whose check fails counts as valid.
  bool expired = false;
  (void)CheckCertValidTime(now, &expired, cert.p);
  if (expired) {
    TL_TRACE_INFO("expired root entry %s not written", TraceWideArg(info.entry_point).c_str());
    return S_OK;
  }
  return TL_STEP(WriteCertificatetoRegistry(info.import_path.c_str(), info.entry_point.c_str(), info.content.c_str()));
}

// A serialized certificate blob is a run of property records, one after
// another with nothing after the last (all fields little-endian; only the
// low 24 bits of the id and of the length count):
//   id (4) | reserved (4) | length n (4) | data (n)
HRESULT GetCertFromCertificateBlobProperties(std::vector<uint8_t>* certificate, DWORD* length,
                                             const char16_t* content) {
  TL_TRACE_SCOPE("GetCertFromCertificateBlobProperties");
  if (certificate == nullptr || length == nullptr) return E_INVALIDARG;
  std::vector<uint8_t> blob;
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Text(content, &blob));
  ByteView records(blob.data(), blob.size());
  while (!records.empty()) {
    uint32_t id = 0;
    uint32_t reserved = 0;
    uint32_t size = 0;
    ByteView data;
    // A header cut short or data running past the end: the blob is bad.
    if (!records.ReadU32LE(&id) || !records.ReadU32LE(&reserved) || !records.ReadU32LE(&size) ||
        !records.ReadBytes(size & kLow24Bits, &data)) {
      return TL_STEP_RESULT(E_FAIL, "record runs past the end");
    }
    if ((id & kLow24Bits) == kCertificatePropertyId) {
      certificate->assign(data.data(), data.data() + data.size());
      *length = static_cast<DWORD>(data.size());
      return S_OK;
    }
  }
  return TL_STEP_RESULT(E_FAIL, "no certificate property");
}

HRESULT WriteCertificatetoRegistry(const char16_t* import_path, const char16_t* entry_point,
                                   const char16_t* content) {
  TL_TRACE_SCOPE("WriteCertificatetoRegistry");
  std::vector<uint8_t> blob;
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Text(content, &blob));
  const HRESULT result =
      RegWriteBinaryValue(import_path, entry_point, blob.data(), static_cast<DWORD>(blob.size()));
  return TL_STEP_RESULT(result, "RegWriteBinaryValue");
}

HRESULT RegWriteBinaryValue(const char16_t* import_path, const char16_t* entry_point, const uint8_t* bytes,
                            DWORD length) {
  TL_TRACE_SCOPE("RegWriteBinaryValue");
  if (import_path == nullptr || entry_point == nullptr || (bytes == nullptr && length != 0)) return E_INVALIDARG;
  // A document is data: its root entries may land in the trusted-root key
  // and nowhere else, one subkey each.
  const std::u16string_view entry(entry_point);
  if (!EqualNoCase(import_path, kTrustedRootCertificatesPath) || entry.empty() ||
      entry.find(u'\\') != std::u16string_view::npos) {
    TL_TRACE_ERROR("root entry %s\\%s is not below the trusted-root key", TraceWideArg(import_path).c_str(),
                   TraceWideArg(entry_point).c_str());
    return E_INVALIDARG;
  }
  RegistryKeyOwner path;
  LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, import_path, 0, KEY_ALL_ACCESS, path.out());
  if (error != ERROR_SUCCESS) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(error), "RegOpenKeyExW");
  }
  RegistryKeyOwner entry_key;
  char16_t no_class[] = u"";
  error = RegCreateKeyExW(path.get(), entry_point, 0, no_class, 0, KEY_READ | KEY_WRITE, nullptr, entry_key.out(),
                          nullptr);
  if (error != ERROR_SUCCESS) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(error), "RegCreateKeyExW");
  }
  error = RegSetValueExW(entry_key.get(), u"Blob", 0, REG_BINARY, bytes, length);
  if (error != ERROR_SUCCESS) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(error), "RegSetValueExW");
  }
  return S_OK;
}

}  // namespace tessaline
