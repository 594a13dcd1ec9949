// Installing a CA chain document: its root certificates are written straight
// into the machine's trusted-root registry key (one subkey per certificate,
// named by its thumbprint, value "Blob" the serialized certificate), its
// bundle's CA certificates are added to the machine's "CA" store.
//
// A document:
//   <root>                              the document's last child
//     <RootCACertificate>
//       <Certificate SerialNum=".." SubjectDN="..">   (attributes not read)
//         <ImportPath>  registry path below HKEY_LOCAL_MACHINE
//         <EntryPoint>  the subkey: the certificate's SHA-1 thumbprint
//         <Content>     Base64 of the serialized certificate blob
//       ...
//     <P7bContent>      Base64 of a certs-only PKCS#7 SignedData
// Children of a Certificate are read by position, not by name.
//
// Writing the machine scope needs root: as an ordinary user every write
// fails with access denied and is traced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/CryptTypes.h"
#include "platform/base/Result.h"
#include "platform/base/Types.h"
#include "platform/cert/Cert.h"
#include "platform/resources/Resources.h"
#include "platform/xml/XmlDocument.h"

namespace tessaline {

// The one registry path root entries may name.
inline constexpr char16_t kTrustedRootCertificatesPath[] = u"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";

// The three texts of one Certificate element, in document order.
struct RegeditInfo {
  std::u16string import_path;
  std::u16string entry_point;
  std::u16string content;
};

// Loads the "CERTIFICATE" resource RESOURCE_ID of this program and imports
// it (ids in Tessaline/ResourceIds.h).
HRESULT ImportCertificateChainfromResoure(int resource_id);

// A copy of the "CERTIFICATE" resource RESOURCE_ID of MODULE; *size is its
// byte count. A missing or empty resource gives the Windows error.
HRESULT LoadModuleResource(HMODULE module, int resource_id, std::vector<uint8_t>* data, DWORD* size);

// Parses SIZE bytes of UTF-8 XML and imports the document.
HRESULT ImportCertificateChainfromBlobData(const uint8_t* data, size_t size);

// The parsed document. E_INVALIDARG for null data; TL_E_XML_PARSE
// (0xA0071402) when the text is not well-formed XML.
HRESULT LoadXMLDom(const uint8_t* data, size_t size, std::unique_ptr<xml::XmlDocument>* document);

// Roots first, then the bundle; the first failing step ends the import.
HRESULT ImportCertChainfromXMLDOMDoc(const xml::XmlDocument* document);

// DOM helpers. FindChildNode hands out the first child whose name contains
// NAME, compared without regard to case; when none does it answers the
// non-failure code 0x20001402 and a null node.
HRESULT GetXMLRootNode(const xml::XmlDocument* document, xml::XmlNode* root);
HRESULT FindChildNode(xml::XmlNode* found, const xml::XmlNode* parent, const char16_t* name);
HRESULT GetNodeValue(const xml::XmlNode* node, std::u16string* value);
// TL_E_XML_PARSE when the element has two children or fewer.
HRESULT GetRegisteredCertificateInfoNode(const xml::XmlNode* certificate, RegeditInfo* info);

// Writes every Certificate child that has not expired; one bad entry does
// not stop the others.
HRESULT ParseRootCACertificateNode(const xml::XmlNode* node);
HRESULT ParseCertificateNode(const FILETIME* now, const xml::XmlNode* node);

// The DER certificate (property 32) of the Base64 serialized blob CONTENT.
// E_FAIL when there is none or a record runs past the end of the blob.
HRESULT GetCertFromCertificateBlobProperties(std::vector<uint8_t>* certificate, DWORD* length,
                                             const char16_t* content);
// Stores the decoded CONTENT as HKEY_LOCAL_MACHINE\IMPORT_PATH\ENTRY_POINT,
// value "Blob".
HRESULT WriteCertificatetoRegistry(const char16_t* import_path, const char16_t* entry_point,
                                   const char16_t* content);
// IMPORT_PATH must exist (it is not created) and must be the trusted-root
// certificates path; ENTRY_POINT is one subkey name, created when missing.
HRESULT RegWriteBinaryValue(const char16_t* import_path, const char16_t* entry_point, const uint8_t* bytes,
                            DWORD length);

// Adds the bundle's CA certificates to the machine's "CA" store: expired and
// self-issued ones are skipped, one already there is not an error.
HRESULT ParseP7bContentNode(const xml::XmlNode* node);
HRESULT ImportP7bCertificatestoStore(const uint8_t* data, HCERTSTORE* store, DWORD size);
HRESULT AddCACertficatetoStore(HCERTSTORE store);

// What a chain resource holds, without installing anything: the DER of each
// root entry's certificate and of each certificate of the bundle, in
// document order (for the admin command).
struct CertificateChainContents {
  std::vector<std::vector<uint8_t>> roots;
  std::vector<std::vector<uint8_t>> bundle;
};
HRESULT ReadCertificateChainResource(int resource_id, CertificateChainContents* contents);

// Now, in UTC.
HRESULT GetMachineTime(FILETIME* now);
// *expired when the certificate's notAfter is before *NOW (notBefore is not
// examined). The flag is cleared first.
HRESULT CheckCertValidTime(const FILETIME* now, bool* expired, PCCERT_CONTEXT cert);

}  // namespace tessaline
