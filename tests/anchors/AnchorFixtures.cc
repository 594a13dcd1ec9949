/*
 * Builds and reads certificate fixtures for the anchor tests. It mints P-256 CA certificates with
 * OpenSSL, wraps certificates in the serialized property blob and in the XML chain document layout
 * kept under resources, and parses such documents back into thumbprint sets. It also reads the
 * machine root entries in the registry, and reads or adds certificates in the system stores.
 * ChainDocument and ReadChainDocument mirror each other: one writes paired EntryPoint and Content
 * elements plus a single P7bContent, and the other requires exactly that shape. Any setup failure
 * aborts the whole test process through Require.
 */
#include "tests/anchors/AnchorFixtures.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/md5.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/base/OpenSsl.h"
#include "platform/base/Utf.h"
#include "platform/cert/Cert.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

void Require(bool condition) {
  // std::abort ends the whole test binary, so a broken fixture cannot let a test pass.
  if (!condition) std::abort();
}

Bytes Der(X509* x509) {
  // The first call, with a null cursor, only measures. The second writes the bytes and advances
  // the cursor.
  const int length = i2d_X509(x509, nullptr);
  Require(length > 0);
  Bytes der(static_cast<size_t>(length));
  uint8_t* cursor = der.data();
  i2d_X509(x509, &cursor);
  return der;
}

UniquePtr<X509> Parse(const Bytes& der) {
  const unsigned char* cursor = der.data();
  // Null when the bytes are not a DER certificate, so callers check the result.
  return UniquePtr<X509>(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

void AddExtension(X509* subject, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(extension != nullptr);
  // X509_add_ext keeps its own copy, so the local extension is freed right after.
  X509_add_ext(subject, extension, -1);
  X509_EXTENSION_free(extension);
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  // Little-endian: 0x20 becomes the bytes 20 00 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

}  // namespace

TestCa MakeCa(const std::string& common_name, long seconds, const TestCa* issuer) {
  UniquePtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Require(key != nullptr);
  UniquePtr<X509> x509(X509_new());
  X509_set_version(x509.get(), 2);
  // The static counter gives each certificate made in this process a distinct serial, the first
  // being 0x1001.
  static uint64_t serial = 0x1000;
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x509.get()), ++serial);
  // Valid from an hour ago, so a new certificate is already current. SECONDS counts from now, and
  // a negative value yields a certificate that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), seconds);
  X509_NAME* name = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Anchor Test"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_pubkey(x509.get(), key.get());
  UniquePtr<X509> issuer_cert;
  UniquePtr<EVP_PKEY> issuer_key;
  // With an issuer, that issuer's certificate and PEM key are parsed back and the issuer signs.
  // Without one, the certificate names itself as issuer and signs itself.
  if (issuer != nullptr) {
    issuer_cert = Parse(issuer->der);
    UniquePtr<BIO> bio(BIO_new_mem_buf(issuer->key_pem.data(), static_cast<int>(issuer->key_pem.size())));
    issuer_key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Require(issuer_cert && issuer_key);
    X509_set_issuer_name(x509.get(), X509_get_subject_name(issuer_cert.get()));
  } else {
    X509_set_issuer_name(x509.get(), name);
  }
  // The extension context's issuer is the issuing certificate, or the new certificate itself when
  // it is self-signed.
  X509* signer = issuer_cert ? issuer_cert.get() : x509.get();
  AddExtension(x509.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(x509.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  Require(X509_sign(x509.get(), issuer_key ? issuer_key.get() : key.get(), EVP_sha256()) > 0);
  UniquePtr<BIO> out(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  // The key is returned as unencrypted PEM text, which a later MakeCa call can parse when this CA
  // issues.
  return TestCa{Der(x509.get()), std::string(data, static_cast<size_t>(size))};
}

// The header is three little-endian words: the id, 1, and LENGTH_FIELD. This overload lets a
// length be given that differs from the data's size, while the other overload always uses the true
// size.
Bytes PropertyRecord(uint32_t id, const Bytes& data, uint32_t length_field) {
  const std::string header = Le32(id) + Le32(1) + Le32(length_field);
  // Sized once and filled: growing a 12-byte vector by insert() draws a
  // false -Warray-bounds from GCC 12 at -O3.
  Bytes record(header.size() + data.size());
  // The inner copy writes the 12-byte header and returns where it ends, and the outer copy puts
  // the data there.
  std::copy(data.begin(), data.end(), std::copy(header.begin(), header.end(), record.begin()));
  return record;
}

Bytes PropertyRecord(uint32_t id, const Bytes& data) {
  return PropertyRecord(id, data, static_cast<uint32_t>(data.size()));
}

Bytes SerializedBlob(const Bytes& der) {
  Bytes sha1(SHA_DIGEST_LENGTH);
  Bytes md5(16);
  unsigned int size = 0;
  Require(EVP_Digest(der.data(), der.size(), sha1.data(), &size, EVP_sha1(), nullptr) == 1);
  Require(EVP_Digest(der.data(), der.size(), md5.data(), &size, EVP_md5(), nullptr) == 1);
  // The blob holds three records in order: id 3 with the certificate's SHA-1, id 4 with its MD5,
  // and id 32 with the DER itself.
  Bytes blob = PropertyRecord(3, sha1);
  const Bytes second = PropertyRecord(4, md5);
  const Bytes third = PropertyRecord(32, der);
  blob.insert(blob.end(), second.begin(), second.end());
  blob.insert(blob.end(), third.begin(), third.end());
  return blob;
}

Bytes CertsOnlyPkcs7(const std::vector<Bytes>& certificates) {
  UniquePtr<PKCS7> p7(PKCS7_new());
  Require(PKCS7_set_type(p7.get(), NID_pkcs7_signed) == 1);
  // Signed data with an empty data content and no signers, so the bundle carries only the
  // certificates added below.
  Require(PKCS7_content_new(p7.get(), NID_pkcs7_data) == 1);
  for (const Bytes& der : certificates) {
    UniquePtr<X509> x509 = Parse(der);
    Require(x509 != nullptr);
    Require(PKCS7_add_certificate(p7.get(), x509.get()) == 1);
  }
  const int length = i2d_PKCS7(p7.get(), nullptr);
  Require(length > 0);
  Bytes out(static_cast<size_t>(length));
  uint8_t* cursor = out.data();
  i2d_PKCS7(p7.get(), &cursor);
  return out;
}

std::string Base64Lines(const Bytes& bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, plus a NUL. For example, 4 bytes
  // need 8 characters and a buffer of 9.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  std::string lines;
  // Lines are up to 64 characters, each preceded by CRLF and eight spaces. The tail puts the
  // closing tag at six spaces.
  for (size_t i = 0; i < text.size(); i += 64) lines += "\r\n        " + text.substr(i, 64);
  return lines + "\r\n      ";
}

Bytes DecodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text) {
    // Drops the line breaks and indentation, keeping only Base64 characters.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
  }
  // Leaves room for three bytes per four characters, plus three bytes more.
  Bytes out(clean.size() / 4 * 3 + 3);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                     static_cast<int>(clean.size()));
  Require(length >= 0);
  // EVP_DecodeBlock counts the padding's zero bytes too.
  const size_t padding = clean.size() - clean.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(length) - std::min<size_t>(padding, 2));
  return out;
}

std::string Sha1Hex(const Bytes& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int size = 0;
  Require(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) == 1);
  // Uppercase hex, two digits per byte, 40 in all: the form in which EntryPoint names are
  // compared.
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string ImportPathElement() {
  // Every generated certificate element carries this same import path.
  return "<ImportPath>SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates</ImportPath>";
}
std::string EntryPointElement(const Bytes& der) { return "<EntryPoint>" + Sha1Hex(der) + "</EntryPoint>"; }
std::string ContentElement(const Bytes& blob) { return "<Content>" + Base64Lines(blob) + "</Content>"; }

std::string CertificateElement(const std::string& first, const std::string& second, const std::string& third) {
  // Every element gets the same serial and subject attributes, so only the three child elements
  // differ between certificates.
  return "\r\n    <Certificate SerialNum=\"01\" SubjectDN=\"CN=Test\">\r\n      " + first + "\r\n      " + second +
         "\r\n      " + third + "\r\n    </Certificate>";
}

std::string ChainDocument(const std::vector<Bytes>& roots, const Bytes& bundle) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- test chain -->\r\n<root>\r\n  <RootCACertificate>";
  for (const Bytes& der : roots) {
    text += CertificateElement(ImportPathElement(), EntryPointElement(der), ContentElement(SerializedBlob(der)));
  }
  text += "\r\n  </RootCACertificate>\r\n  <P7bContent>" + Base64Lines(bundle) + "</P7bContent>\r\n</root>\r\n";
  return text;
}

namespace {

// The texts of every <TAG> element of TEXT, in order.
std::vector<std::string> Elements(const std::string& text, const std::string& tag) {
  std::vector<std::string> found;
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  // The search resumes at the closing tag, so elements are found in order and never overlap.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t end = text.find(close, at);
    Require(end != std::string::npos);
    // Keeps the text between the tags as it stands, line breaks and indentation included, and
    // DecodeBase64 strips them later.
    found.push_back(text.substr(at + open.size(), end - at - open.size()));
    at = end;
  }
  return found;
}

}  // namespace

// Reads ID.xml from resources/CERTIFICATE in the source tree.
DocumentAnchors ReadChainDocument(int id) {
  const Bytes bytes =
      ReadFileBytes(std::string(TESSALINE_SOURCE_DIR) + "/resources/CERTIFICATE/" + std::to_string(id) + ".xml");
  const std::string text(bytes.begin(), bytes.end());
  DocumentAnchors anchors;
  const std::vector<std::string> names = Elements(text, "EntryPoint");
  const std::vector<std::string> contents = Elements(text, "Content");
  // EntryPoint and Content must pair one to one: the i-th name keys the i-th decoded blob.
  Require(names.size() == contents.size());
  for (size_t i = 0; i < names.size(); ++i) {
    anchors.roots[names[i]] = DecodeBase64(contents[i]);
    // all gathers every thumbprint in the document, root entry names and bundle certificates
    // alike.
    anchors.all.insert(names[i]);
  }
  // Counts entries, not distinct names. A repeated EntryPoint adds to root_entries but overwrites
  // its slot in roots.
  anchors.root_entries = names.size();
  const std::vector<std::string> bundles = Elements(text, "P7bContent");
  Require(bundles.size() == 1);
  const Bytes p7b = DecodeBase64(bundles[0]);
  const unsigned char* cursor = p7b.data();
  UniquePtr<PKCS7> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(p7b.size())));
  Require(p7 && PKCS7_type_is_signed(p7.get()));
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    const std::string thumbprint = Sha1Hex(Der(cert));
    anchors.all.insert(thumbprint);
    const bool self_issued = X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
    const bool expired = X509_cmp_current_time(X509_get0_notAfter(cert)) < 0;
    // ca keeps only the bundle certificates that are not self-issued and whose end date is not yet
    // past by the current clock.
    if (!self_issued && !expired) anchors.ca.insert(thumbprint);
  }
  return anchors;
}

DocumentAnchors ReadChainDocuments(std::initializer_list<int> ids) {
  DocumentAnchors anchors;
  for (const int id : ids) {
    const DocumentAnchors document = ReadChainDocument(id);
    // For a thumbprint already present, map insert keeps the earlier document's blob, while
    // root_entries still sums every entry.
    anchors.roots.insert(document.roots.begin(), document.roots.end());
    anchors.root_entries += document.root_entries;
    anchors.ca.insert(document.ca.begin(), document.ca.end());
    anchors.all.insert(document.all.begin(), document.all.end());
  }
  return anchors;
}

std::map<std::string, Bytes> MachineRootEntries() {
  std::map<std::string, Bytes> entries;
  HKEY key = nullptr;
  // A key that cannot be opened gives an empty map.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return entries;
  }
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD chars = 256;
    // Stops at the first failing index, which includes running past the last subkey and any name
    // too long for the buffer.
    if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    Bytes blob;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
      DWORD type = 0;
      DWORD size = 0;
      // The first call, with a null buffer, only gets the size; the second reads the value. An
      // entry without a readable Blob keeps an empty blob but is still listed.
      if (RegQueryValueExW(entry, u"Blob", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        blob.resize(size);
        if (RegQueryValueExW(entry, u"Blob", nullptr, &type, blob.data(), &size) != ERROR_SUCCESS) blob.clear();
      }
      (void)RegCloseKey(entry);
    }
    // After the call, chars holds the name's length without its NUL.
    entries[Utf16ToUtf8(std::u16string(name, chars))] = blob;
  }
  (void)RegCloseKey(key);
  return entries;
}

std::set<std::string> StoreThumbprints(bool machine, const char16_t* store_name) {
  std::set<std::string> thumbprints;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                    (machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER) |
                        CERT_STORE_READONLY_FLAG,
                    store_name);
  // A store that cannot be opened gives an empty set.
  if (store == nullptr) return thumbprints;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    // Thumbprints use the same Sha1Hex form as ReadChainDocument's names, so the two sets compare
    // directly.
    thumbprints.insert(Sha1Hex(Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded)));
  }
  (void)CertCloseStore(store, 0);
  return thumbprints;
}

void AddToStore(bool machine, const char16_t* store_name, const Bytes& der) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                                   store_name);
  Require(store != nullptr);
  Require(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                           CERT_STORE_ADD_USE_EXISTING, nullptr));
  (void)CertCloseStore(store, 0);
}

Bytes PemToDer(const std::string& pem_path) {
  TempDir dir;
  // Runs the openssl command-line tool in a temporary folder, and Require stops the run if it
  // fails.
  const CommandResult r = RunCommand("openssl x509 -in '" + pem_path + "' -outform DER -out cert.der", dir.path());
  Require(r.exit_code == 0);
  return ReadFileBytes(dir.File("cert.der"));
}

Bytes RetiredCertificate(const std::string& name) {
  // Reads NAME.pem from tests/anchors/retired in the source tree.
  return PemToDer(std::string(TESSALINE_SOURCE_DIR) + "/tests/anchors/retired/" + name + ".pem");
}

}  // namespace tessaline::test
