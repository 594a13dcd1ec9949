// A CA chain document from the program's resources to the machine: loading,
// parsing and walking the document. The root entries and the bundle are
// written by RootCertificateImport.cc and CABundleImport.cc.
#include "Tessaline/CertificateChainImport.h"

#include "Tessaline/CertificateFilter.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/ErrorDescription.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ResourceIds.h"
#include "Tessaline/Trace.h"
#include "Tessaline/TrustAnchorSupport.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/Errors.h"

namespace tessaline {
// The two entry points from the deliverables run through the one exception
// boundary: running out of memory is E_OUTOFMEMORY, anything else thrown
// E_FAIL, as the plug-in reports it.
HRESULT ImportCertificateChainfromResoure(int resource_id) {
  TL_TRACE_SCOPE("ImportCertificateChainfromResoure");
  TL_TRACE_INFO("resource %d", resource_id);
  return ExceptionBoundary<HRESULT>(
      [&] {
        std::vector<uint8_t> data;
        DWORD size = 0;
        // The running deliverable's own module (recorded at start or load).
        HMODULE module = g_hInstance != nullptr ? g_hInstance : GetModuleHandleW(nullptr);
        TL_RETURN_IF_STEP_FAILED(LoadModuleResource(module, resource_id, &data, &size));
        return TL_STEP(ImportCertificateChainfromBlobData(data.data(), size));
      },
      E_OUTOFMEMORY, E_FAIL);
}

HRESULT LoadModuleResource(HMODULE module, int resource_id, std::vector<uint8_t>* data, DWORD* size) {
  TL_TRACE_SCOPE("LoadModuleResource");
  // MAKEINTRESOURCEW carries a WORD, so ids outside 0..0xFFFF are refused rather than truncated.
  if (data == nullptr || size == nullptr || resource_id < 0 || resource_id > 0xFFFF) return E_INVALIDARG;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(resource_id)), kCertificateResourceType);
  if (resource == nullptr) {
    return TL_STEP_RESULT(LastErrorResult(), "FindResourceW");
  }
  const DWORD bytes = SizeofResource(module, resource);
  // An empty resource is treated as a failure.
  if (bytes == 0) {
    return TL_STEP_RESULT(LastErrorResult(), "SizeofResource");
  }
  HGLOBAL handle = LoadResource(module, resource);
  // LockResource is called only when LoadResource gave a handle; either null result is reported
  // under LoadResource.
  const void* locked = handle == nullptr ? nullptr : LockResource(handle);
  if (locked == nullptr) {
    return TL_STEP_RESULT(LastErrorResult(), "LoadResource");
  }
  const auto* begin = static_cast<const uint8_t*>(locked);
  // The bytes are copied out of the module's resource into DATA, which the caller owns.
  data->assign(begin, begin + bytes);
  *size = bytes;
  return S_OK;
}

HRESULT ImportCertificateChainfromBlobData(const uint8_t* data, size_t size) {
  TL_TRACE_SCOPE("ImportCertificateChainfromBlobData");
  return ExceptionBoundary<HRESULT>(
      [&] {
        std::unique_ptr<xml::XmlDocument> document;
        TL_RETURN_IF_STEP_FAILED(LoadXMLDom(data, size, &document));
        return TL_STEP(ImportCertChainfromXMLDOMDoc(document.get()));
      },
      E_OUTOFMEMORY, E_FAIL);
}

HRESULT LoadXMLDom(const uint8_t* data, size_t size, std::unique_ptr<xml::XmlDocument>* document) {
  TL_TRACE_SCOPE("LoadXMLDom");
  if (data == nullptr || document == nullptr) return E_INVALIDARG;
  // The text ends at its first NUL, as a C string does.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::u16string wide;
  size_t count = 0;
  TL_RETURN_IF_STEP_FAILED(UTF8ToUTF16(text.c_str(), &wide, &count));
  auto parsed = std::make_unique<xml::XmlDocument>();
  // *document is set only after a successful parse, so on failure it keeps its earlier value.
  if (!parsed->LoadXml(wide)) {
    return TL_STEP_RESULT(TL_E_XML_PARSE, "loadXML");
  }
  *document = std::move(parsed);
  return S_OK;
}

HRESULT ImportCertChainfromXMLDOMDoc(const xml::XmlDocument* document) {
  TL_TRACE_SCOPE("ImportCertChainfromXMLDOMDoc");
  xml::XmlNode root;
  TL_RETURN_IF_STEP_FAILED(GetXMLRootNode(document, &root));

  xml::XmlNode roots;
  // FindChildNode's not-found code is not a failure, so a document without RootCACertificate
  // reaches ParseRootCACertificateNode with a null node.
  TL_RETURN_IF_STEP_FAILED(FindChildNode(&roots, &root, u"RootCACertificate"));
  TL_RETURN_IF_STEP_FAILED(ParseRootCACertificateNode(&roots));

  xml::XmlNode bundle;
  TL_RETURN_IF_STEP_FAILED(FindChildNode(&bundle, &root, u"P7bContent"));
  const HRESULT result = TL_STEP(ParseP7bContentNode(&bundle));
  // Any success code from the bundle step is reported as plain S_OK.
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
  for (const xml::XmlNode& child : parent->Children()) {
    // This is a substring match without regard to case, so "Certificate" also matches
    // "RootCACertificate"; the first match in document order wins.
    if (ContainsIgnoringCase(child.Name(), name)) {
      *found = child;
      return S_OK;
    }
  }
  *found = xml::XmlNode();
  return MakeResult(TL_ERROR_XML_NODE_NOT_FOUND);
}

HRESULT GetNodeValue(const xml::XmlNode* node, std::u16string* value) {
  if (node == nullptr || node->IsNull() || value == nullptr) return E_INVALIDARG;
  *value = node->Text();
  return S_OK;
}

HRESULT GetRegisteredCertificateInfoNode(const xml::XmlNode* certificate, RegeditInfo* info) {
  TL_TRACE_SCOPE("GetRegisteredCertificateInfoNode");
  if (certificate == nullptr || certificate->IsNull() || info == nullptr) return E_INVALIDARG;
  const std::vector<xml::XmlNode> children = certificate->Children();
  // At least three children are needed; any after the third are ignored.
  if (children.size() <= 2) {
    return TL_STEP_RESULT(TL_E_XML_PARSE, "get_length");
  }
  RegeditInfo texts;
  // Read by position: child 0 is the import path, 1 the entry point, 2 the Base64 content.
  RETURN_IF_FAILED(GetNodeValue(&children[0], &texts.import_path));
  RETURN_IF_FAILED(GetNodeValue(&children[1], &texts.entry_point));
  RETURN_IF_FAILED(GetNodeValue(&children[2], &texts.content));
  *info = std::move(texts);
  return S_OK;
}

}  // namespace tessaline
