// Reading a chain resource's certificates without installing them.

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/ErrorDescription.h"
#include "Tessaline/Trace.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/TrustAnchorSupport.h"

namespace tessaline {

HRESULT ReadCertificateChainResource(int resource_id, CertificateChainContents* contents) {
  if (contents == nullptr) return E_INVALIDARG;
  std::vector<uint8_t> data;
  DWORD size = 0;
  // The module recorded in g_hInstance, or the process's main module when that is null.
  RETURN_IF_FAILED(LoadModuleResource(g_hInstance != nullptr ? g_hInstance : GetModuleHandleW(nullptr),
                                      resource_id, &data, &size));
  std::unique_ptr<xml::XmlDocument> document;
  RETURN_IF_FAILED(LoadXMLDom(data.data(), size, &document));
  xml::XmlNode root;
  RETURN_IF_FAILED(GetXMLRootNode(document.get(), &root));
  CertificateChainContents read;

  xml::XmlNode roots;
  RETURN_IF_FAILED(FindChildNode(&roots, &root, u"RootCACertificate"));
  // A missing RootCACertificate gives a non-failure code and a null node, so it is caught here as
  // E_INVALIDARG.
  if (roots.IsNull()) return E_INVALIDARG;
  for (const xml::XmlNode& entry : roots.Children()) {
    RegeditInfo info;
    RETURN_IF_FAILED(GetRegisteredCertificateInfoNode(&entry, &info));
    std::vector<uint8_t> der;
    DWORD length = 0;
    // Only the Content text is used; the import path and entry point are read but ignored.
    RETURN_IF_FAILED(GetCertFromCertificateBlobProperties(&der, &length, info.content.c_str()));
    read.roots.push_back(std::move(der));
  }

  xml::XmlNode bundle_node;
  RETURN_IF_FAILED(FindChildNode(&bundle_node, &root, u"P7bContent"));
  std::u16string text;
  // A missing P7bContent leaves a null node, which GetNodeValue refuses with E_INVALIDARG.
  RETURN_IF_FAILED(GetNodeValue(&bundle_node, &text));
  std::vector<uint8_t> bundle;
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Text(text.c_str(), &bundle));
  CertStoreHandle store;
  RETURN_IF_FAILED(ImportP7bCertificatestoStore(bundle.data(), &store.h, static_cast<DWORD>(bundle.size())));
  CertContextHandle cert;
  // CertEnumCertificatesInStore frees the previous context it is given, so the handle holds only
  // the current one.
  while ((cert.p = CertEnumCertificatesInStore(store.h, cert.p)) != nullptr) {
    // Each encoded certificate is copied out; the store is read-only in memory and no system store
    // is touched.
    read.bundle.emplace_back(cert.p->pbCertEncoded, cert.p->pbCertEncoded + cert.p->cbCertEncoded);
  }
  *contents = std::move(read);
  return S_OK;
}

}  // namespace tessaline
