// Test material for the trust-anchor tests, made with OpenSSL's own API and
// shell tools, never with the product's encoders: CA certificates with a
// chosen expiry, serialized certificate blobs, certs-only PKCS#7 bundles and
// CA chain documents; and readers of the machine state the import leaves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaline::test {

using Bytes = std::vector<uint8_t>;

// A CA certificate (P-256, ecdsa-with-SHA256) valid from an hour ago until
// SECONDS from now (negative: already expired). ISSUER null: self-signed.
struct TestCa {
  Bytes der;
  std::string key_pem;  // PKCS#8
};
TestCa MakeCa(const std::string& common_name, long seconds, const TestCa* issuer = nullptr);

// One property record: id, reserved 1, length, data (little-endian).
Bytes PropertyRecord(uint32_t id, const Bytes& data, uint32_t length_field);
Bytes PropertyRecord(uint32_t id, const Bytes& data);
// The properties a platform saves: SHA-1 hash (3), MD5 hash (4), the
// certificate (32).
Bytes SerializedBlob(const Bytes& der);
Bytes CertsOnlyPkcs7(const std::vector<Bytes>& certificates);
// Base64 in lines of 64 characters separated by CR LF.
std::string Base64Lines(const Bytes& bytes);
// The bytes of Base64 TEXT, whitespace and line breaks ignored (OpenSSL's
// decoder).
Bytes DecodeBase64(const std::string& text);
std::string Sha1Hex(const Bytes& bytes);  // upper case

// A chain document in the resources' shape; each root entry carries the
// standard path, its thumbprint and its blob.
std::string ChainDocument(const std::vector<Bytes>& roots, const Bytes& bundle);
// A Certificate element of three children in the given order.
std::string CertificateElement(const std::string& first, const std::string& second, const std::string& third);
std::string ImportPathElement();
std::string EntryPointElement(const Bytes& der);
std::string ContentElement(const Bytes& blob);

// What a committed chain document (resources/CERTIFICATE/ID.xml) installs,
// read with OpenSSL: its root entries (name -> decoded Content), their
// count, the bundle's certificates that are neither self-issued nor expired,
// and the thumbprint of every certificate the document carries.
struct DocumentAnchors {
  std::map<std::string, Bytes> roots;
  size_t root_entries = 0;
  std::set<std::string> ca;
  std::set<std::string> all;
};
DocumentAnchors ReadChainDocument(int id);
// What the documents IDS install together.
DocumentAnchors ReadChainDocuments(std::initializer_list<int> ids);

// The machine's trusted-root registry entries: name -> value "Blob".
std::map<std::string, Bytes> MachineRootEntries();
// Thumbprints of the certificates of a "CA" store (machine or user) or of
// the user's "ROOT" store.
std::set<std::string> StoreThumbprints(bool machine, const char16_t* store);
// Adds DER to a system store (kept when already there).
void AddToStore(bool machine, const char16_t* store, const Bytes& der);

// The retired certificates kept under tests/anchors/retired.
Bytes RetiredCertificate(const std::string& name);  // "rsa-row1", ...

// The certificates of a PEM or DER file, as DER, read with openssl.
Bytes PemToDer(const std::string& pem_path);

}  // namespace tessaline::test
