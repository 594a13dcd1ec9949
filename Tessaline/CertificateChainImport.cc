// A CA chain document from the program's resources to the machine: loading,
// parsing and walking the document. The root entries and the bundle are
// written by RootCertificateImport.cc and CABundleImport.cc.
#include "Tessaline/CertificateChainImport.h"

#include <new>

#include "Tessaline/CertificateFilter.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/ErrorDescription.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ResourceIds.h"
#include "Tessaline/Trace.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/Errors.h"

namespace tessaline {
HRESULT ImportCertificateChainfromResoure(int resource_id) {
  TL_TRACE_SCOPE("ImportCertificateChainfromResoure");
  TL_TRACE_INFO("resource %d", resource_id);
  std::vector<uint8_t> data;
  DWORD size = 0;
  // The running deliverable's own module (recorded at start or load).
  HMODULE module = g_hInstance != nullptr ? g_hInstance : GetModuleHandleW(nullptr);
  HRESULT result = LoadModuleResource(module, resource_id, &data, &size);
  TL_TRACE_STEP(result, "ImportCertificateChainfromResoure", "LoadModuleResource");
  if (FAILED(result)) return result;
  result = ImportCertificateChainfromBlobData(data.data(), size);
  TL_TRACE_STEP(result, "ImportCertificateChainfromResoure", "ImportCertificateChainfromBlobData");
  return result;
}

HRESULT LoadModuleResource(HMODULE module, int resource_id, std::vector<uint8_t>* data, DWORD* size) {
  TL_TRACE_SCOPE("LoadModuleResource");
  if (data == nullptr || size == nullptr || resource_id < 0 || resource_id > 0xFFFF) return E_INVALIDARG;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(resource_id)), kCertificateResourceType);
  if (resource == nullptr) {
    const HRESULT result = LastErrorResult();
    TL_TRACE_STEP(result, "LoadModuleResource", "FindResourceW");
    return result;
  }
  const DWORD bytes = SizeofResource(module, resource);
  if (bytes == 0) {
    const HRESULT result = LastErrorResult();
    TL_TRACE_STEP(result, "LoadModuleResource", "SizeofResource");
    return result;
  }
  HGLOBAL handle = LoadResource(module, resource);
  const void* locked = handle == nullptr ? nullptr : LockResource(handle);
  if (locked == nullptr) {
    const HRESULT result = LastErrorResult();
    TL_TRACE_STEP(result, "LoadModuleResource", "LoadResource");
    return result;
  }
  try {
    const auto* begin = static_cast<const uint8_t*>(locked);
    data->assign(begin, begin + bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *size = bytes;
  return S_OK;
}

HRESULT ImportCertificateChainfromBlobData(const uint8_t* data, size_t size) {
  TL_TRACE_SCOPE("ImportCertificateChainfromBlobData");
  std::unique_ptr<xml::XmlDocument> document;
  HRESULT result = LoadXMLDom(data, size, &document);
  TL_TRACE_STEP(result, "ImportCertificateChainfromBlobData", "LoadXMLDom");
  if (FAILED(result)) return result;
  result = ImportCertChainfromXMLDOMDoc(document.get());
  TL_TRACE_STEP(result, "ImportCertificateChainfromBlobData", "ImportCertChainfromXMLDOMDoc");
  return result;
}

HRESULT LoadXMLDom(const uint8_t* data, size_t size, std::unique_ptr<xml::XmlDocument>* document) {
  TL_TRACE_SCOPE("LoadXMLDom");
  if (data == nullptr || document == nullptr) return E_INVALIDARG;
  try {
    // The text ends at its first NUL, as a C string does.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::u16string wide;
    size_t count = 0;
    HRESULT result = UTF8ToUTF16(text.c_str(), &wide, &count);
    TL_TRACE_STEP(result, "LoadXMLDom", "UTF8ToUTF16");
    if (FAILED(result)) return result;
    auto parsed = std::make_unique<xml::XmlDocument>();
    if (!parsed->LoadXml(wide)) {
      TL_TRACE_STEP(TL_E_XML_PARSE, "LoadXMLDom", "loadXML");
      return TL_E_XML_PARSE;
    }
    *document = std::move(parsed);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ImportCertChainfromXMLDOMDoc(const xml::XmlDocument* document) {
  TL_TRACE_SCOPE("ImportCertChainfromXMLDOMDoc");
  xml::XmlNode root;
  HRESULT result = GetXMLRootNode(document, &root);
  TL_TRACE_STEP(result, "ImportCertChainfromXMLDOMDoc", "GetXMLRootNode");
  if (FAILED(result)) return result;

  xml::XmlNode roots;
  result = FindChildNode(&roots, &root, u"RootCACertificate");
  TL_TRACE_STEP(result, "ImportCertChainfromXMLDOMDoc", "FindChildNode(RootCACertificate)");
  if (FAILED(result)) return result;
  result = ParseRootCACertificateNode(&roots);
  TL_TRACE_STEP(result, "ImportCertChainfromXMLDOMDoc", "ParseRootCACertificateNode");
  if (FAILED(result)) return result;

  xml::XmlNode bundle;
  result = FindChildNode(&bundle, &root, u"P7bContent");
  TL_TRACE_STEP(result, "ImportCertChainfromXMLDOMDoc", "FindChildNode(P7bContent)");
  if (FAILED(result)) return result;
  result = ParseP7bContentNode(&bundle);
  TL_TRACE_STEP(result, "ImportCertChainfromXMLDOMDoc", "ParseP7bContentNode");
  return FAILED(result) ? result : S_OK;
}

HRESULT GetXMLRootNode(const xml::XmlDocument* document, xml::XmlNode* root) {
  if (document == nullptr || root == nullptr) return E_INVALIDARG;
  *root = document->LastChild();
  return S_OK;
}

HRESULT FindChildNode(xml::XmlNode* found, const xml::XmlNode* parent, const char16_t* name) {
  TL_TRACE_SCOPE("FindChildNode");
  if (found == nullptr || parent == nullptr || parent->IsNull() || name == nullptr) return E_INVALIDARG;
  try {
    for (const xml::XmlNode& child : parent->Children()) {
      if (ContainsIgnoringCase(child.Name(), name)) {
        *found = child;
        return S_OK;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *found = xml::XmlNode();
  return MakeResult(TL_ERROR_XML_NODE_NOT_FOUND);
}

HRESULT GetNodeValue(const xml::XmlNode* node, std::u16string* value) {
  if (node == nullptr || node->IsNull() || value == nullptr) return E_INVALIDARG;
  try {
    *value = node->Text();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT GetRegisteredCertificateInfoNode(const xml::XmlNode* certificate, RegeditInfo* info) {
  TL_TRACE_SCOPE("GetRegisteredCertificateInfoNode");
  if (certificate == nullptr || certificate->IsNull() || info == nullptr) return E_INVALIDARG;
  try {
    const std::vector<xml::XmlNode> children = certificate->Children();
    if (children.size() <= 2) {
      TL_TRACE_STEP(TL_E_XML_PARSE, "GetRegisteredCertificateInfoNode", "get_length");
      return TL_E_XML_PARSE;
    }
    RegeditInfo texts;
    RETURN_IF_FAILED(GetNodeValue(&children[0], &texts.import_path));
    RETURN_IF_FAILED(GetNodeValue(&children[1], &texts.entry_point));
    RETURN_IF_FAILED(GetNodeValue(&children[2], &texts.content));
    *info = std::move(texts);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace tessaline
