// Reading a chain resource's certificates without installing them.
#include <new>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/ErrorDescription.h"
#include "Tessaline/Trace.h"
#include "Tessaline/TrustAnchorSupport.h"

namespace tessaline {

HRESULT ReadCertificateChainResource(int resource_id, CertificateChainContents* contents) {
  if (contents == nullptr) return E_INVALIDARG;
  try {
    std::vector<uint8_t> data;
    DWORD size = 0;
    RETURN_IF_FAILED(LoadModuleResource(g_hInstance != nullptr ? g_hInstance : GetModuleHandleW(nullptr),
                                        resource_id, &data, &size));
    std::unique_ptr<xml::XmlDocument> document;
    RETURN_IF_FAILED(LoadXMLDom(data.data(), size, &document));
    xml::XmlNode root;
    RETURN_IF_FAILED(GetXMLRootNode(document.get(), &root));
    CertificateChainContents read;

    xml::XmlNode roots;
    RETURN_IF_FAILED(FindChildNode(&roots, &root, u"RootCACertificate"));
    if (roots.IsNull()) return E_INVALIDARG;
    for (const xml::XmlNode& entry : roots.Children()) {
      RegeditInfo info;
      RETURN_IF_FAILED(GetRegisteredCertificateInfoNode(&entry, &info));
      std::vector<uint8_t> der;
      DWORD length = 0;
      RETURN_IF_FAILED(GetCertFromCertificateBlobProperties(&der, &length, info.content.c_str()));
      read.roots.push_back(std::move(der));
    }

    xml::XmlNode bundle_node;
    RETURN_IF_FAILED(FindChildNode(&bundle_node, &root, u"P7bContent"));
    std::u16string text;
    RETURN_IF_FAILED(GetNodeValue(&bundle_node, &text));
    std::vector<uint8_t> bundle;
    TL_RETURN_IF_STEP_FAILED(DecodeBase64Text(text.c_str(), &bundle));
    CertStoreOwner store;
    RETURN_IF_FAILED(ImportP7bCertificatestoStore(bundle.data(), store.out(), static_cast<DWORD>(bundle.size())));
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store.get(), cert)) {
      read.bundle.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    }
    *contents = std::move(read);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace tessaline
