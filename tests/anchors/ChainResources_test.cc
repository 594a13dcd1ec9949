// The four compiled-in CA chains: their shapes, and every certificate they
// install chaining to one of their roots (RSA checked by openssl verify in
// InstallMode_test; SM2 checked here through OpenSSL's API with the default
// identifier, which the openssl command line of this OpenSSL does not use).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/ResourceIds.h"
#include "platform/base/OpenSsl.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

UniquePtr<X509> Parse(const Bytes& der) {
  const unsigned char* cursor = der.data();
  // d2i_X509 advances a local copy of the pointer and returns null on bad DER, which callers check
  // with ASSERT_TRUE.
  return UniquePtr<X509>(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// The DER certificate of a serialized blob: the first property 32 record.
Bytes CertificateOfBlob(const Bytes& blob) {
  size_t at = 0;
  // Each record has a 12-byte header with the id at offset 0 and the data length at offset 8,
  // followed by the data. The scan stops when fewer than 12 bytes remain.
  while (at + 12 <= blob.size()) {
    auto le32 = [&](size_t o) {
      return uint32_t(blob[o]) | uint32_t(blob[o + 1]) << 8 | uint32_t(blob[o + 2]) << 16 | uint32_t(blob[o + 3]) << 24;
    };
    const uint32_t id = le32(at);
    const uint32_t length = le32(at + 8);
    // A record that runs past the end stops the scan, so a truncated blob gives an empty result,
    // which Parse then rejects.
    if (at + 12 + length > blob.size()) break;
    if (id == 32) return Bytes(blob.begin() + at + 12, blob.begin() + at + 12 + length);
    at += 12 + length;
  }
  return {};
}

// An SM2 signature over the certificate's to-be-signed part, checked with
// the default identifier "1234567812345678".
bool Sm2SignedBy(X509* cert, X509* issuer) {
  // The issuer's key is only borrowed (get0), so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (key == nullptr) return false;
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, cert);
  unsigned char* tbs = nullptr;
  // Re-encodes the to-be-signed part into a buffer that OpenSSL allocates; it is freed below on
  // every path after this check.
  const int tbs_length = i2d_re_X509_tbs(cert, &tbs);
  if (tbs_length <= 0) return false;
  UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  UniquePtr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key, nullptr));
  static const char kId[] = "1234567812345678";
  // An SM2 digest includes a value derived from this identifier, so checking under a different
  // identifier would reject a valid signature.
  bool ok = pctx && EVP_PKEY_CTX_set1_id(pctx.get(), kId, 16) == 1;
  if (ok) {
    // The digest context takes this key context, which carries the identifier, and
    // EVP_DigestVerifyInit then uses it instead of creating a fresh one.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    ok = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), signature->data, static_cast<size_t>(signature->length), tbs,
                          static_cast<size_t>(tbs_length)) == 1;
  }
  OPENSSL_free(tbs);
  return ok;
}

// A name as the documents write it: the most specific part first, parts
// joined by ", ".
std::string ReadableName(const X509_NAME* name) {
  UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  // RFC 2253 order puts the most specific part first, the separator is replaced by ", ", and
  // clearing ESC_MSB leaves non-ASCII bytes unescaped.
  const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so the returned length bounds the string.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string SerialHex(const X509* cert) {
  UniquePtr<BIGNUM> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  // BN_bn2hex gives upper-case hex without a prefix, e.g. a serial of 255 becomes "FF".
  char* hex = BN_bn2hex(serial.get());
  const std::string text = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  return text;
}

std::vector<std::string> ChildNames(const pugi::xml_node& node) {
  std::vector<std::string> names;
  // Documents are loaded with parse_comments, so a comment child appears as an empty name and
  // fails an exact comparison of names.
  for (const pugi::xml_node& child : node.children()) names.emplace_back(child.name());
  return names;
}

struct Shape {
  int id;
  size_t roots;
  size_t bundle;
  const char* signature;  // long name of the signature algorithm
};

// Per resource: the expected number of root entries, the number of certificates in the bundle, and
// the one signature algorithm all of them use.
const Shape kShapes[] = {
    {IDR_RSA_CERTIFICATE_CHAIN, 3, 11, "sha256WithRSAEncryption"},
    {IDR_SM2_CERTIFICATE_CHAIN, 4, 18, "SM2-with-SM3"},
    {IDR_TEST_RSA_CERTIFICATE_CHAIN, 3, 10, "sha256WithRSAEncryption"},
    {IDR_TEST_SM2_CERTIFICATE_CHAIN, 3, 10, "SM2-with-SM3"},
};

TEST(ChainResources, ShapesAlgorithmsAndValidity) {
  // 2046-01-01T00:00:00Z: "well past 2045".
  const time_t year_2046 = 2398291200;
  for (const Shape& shape : kShapes) {
    CertificateChainContents contents;
    ASSERT_EQ(ReadCertificateChainResource(shape.id, &contents), S_OK) << shape.id;
    EXPECT_EQ(contents.roots.size(), shape.roots) << shape.id;
    EXPECT_EQ(contents.bundle.size(), shape.bundle) << shape.id;
    for (const auto* list : {&contents.roots, &contents.bundle}) {
      for (const Bytes& der : *list) {
        UniquePtr<X509> cert = Parse(der);
        ASSERT_TRUE(cert) << shape.id;
        EXPECT_STREQ(OBJ_nid2ln(X509_get_signature_nid(cert.get())), shape.signature) << shape.id;
        // A positive result means NotAfter is later than the given time; the const_cast is there
        // only because this OpenSSL call takes a non-const pointer.
        EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert.get()), const_cast<time_t*>(&year_2046)), 0) << shape.id;
        // X509_check_ca returns 1 only for a certificate marked as a CA in its basic constraints.
        EXPECT_EQ(X509_check_ca(cert.get()), 1) << shape.id;
      }
    }
  }
  CertificateChainContents none;
  // 212 names no carried resource: the reader fails, and the import below passes on the loader's
  // own error code.
  EXPECT_FALSE(SUCCEEDED(ReadCertificateChainResource(212, &none)));
  // A resource the program does not carry: the loader's error, nothing installed.
  FreshScopes();
  EXPECT_EQ(ImportCertificateChainfromResoure(212), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_TRUE(MachineRootEntries().empty());
}

// The committed documents as the generator must write them, read with
// pugixml and OpenSSL: a declaration and a comment before `root`, CR LF
// line breaks throughout, each root entry the blob a platform saves (SHA-1
// hash, MD5 hash, certificate) under the certificate's thumbprint and with
// its serial number and subject as attributes, the bundle a certs-only
// PKCS#7; and no retired CA certificate anywhere.
TEST(ChainResources, DocumentsCarryPlatformBlobsUnderTheirThumbprintsAndNoRetiredCertificate) {
  std::set<std::string> retired;
  for (const auto& file :
       std::filesystem::directory_iterator(std::string(TESSALINE_SOURCE_DIR) + "/tests/anchors/retired")) {
    retired.insert(Sha1Hex(PemToDer(file.path().string())));
  }
  // Retired files are counted by distinct thumbprint, so two files holding the same certificate
  // would fail this count.
  ASSERT_EQ(retired.size(), 19u);

  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.id);
    const Bytes bytes = ReadFileBytes(std::string(TESSALINE_SOURCE_DIR) + "/resources/CERTIFICATE/" +
                                      std::to_string(shape.id) + ".xml");
    // Every LF must be preceded by a CR; a bare LF anywhere fails the test.
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
      }
    }
    pugi::xml_document document;
    // Without parse_declaration and parse_comments, pugixml would drop the declaration and the
    // leading comment that the next checks look for.
    ASSERT_TRUE(document.load_buffer(bytes.data(), bytes.size(),
                                     pugi::parse_default | pugi::parse_declaration | pugi::parse_comments));
    const pugi::xml_node declaration = document.first_child();
    EXPECT_EQ(declaration.type(), pugi::node_declaration);
    EXPECT_STREQ(declaration.attribute("encoding").value(), "UTF-8");
    EXPECT_EQ(declaration.next_sibling().type(), pugi::node_comment);
    const pugi::xml_node root = document.last_child();
    EXPECT_STREQ(root.name(), "root");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"RootCACertificate", "P7bContent"}));

    const pugi::xml_node entries = root.child("RootCACertificate");
    // Only Certificate children, exactly one per expected root.
    EXPECT_EQ(ChildNames(entries), std::vector<std::string>(shape.roots, "Certificate"));
    for (const pugi::xml_node& entry : entries.children()) {
      ASSERT_EQ(ChildNames(entry), (std::vector<std::string>{"ImportPath", "EntryPoint", "Content"}));
      EXPECT_EQ(std::string(entry.child_value("ImportPath")),
                "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates");
      const Bytes blob = DecodeBase64(entry.child_value("Content"));
      const Bytes der = CertificateOfBlob(blob);
      // Rebuilding the blob from its certificate and requiring equal bytes also fixes the SHA-1
      // and MD5 records and their order.
      EXPECT_EQ(blob, SerializedBlob(der));
      EXPECT_EQ(std::string(entry.child_value("EntryPoint")), Sha1Hex(der));
      EXPECT_EQ(retired.count(Sha1Hex(der)), 0u);
      const UniquePtr<X509> cert = Parse(der);
      ASSERT_TRUE(cert);
      EXPECT_EQ(std::string(entry.attribute("SerialNum").value()), SerialHex(cert.get()));
      EXPECT_EQ(std::string(entry.attribute("SubjectDN").value()), ReadableName(X509_get_subject_name(cert.get())));
    }

    const Bytes p7b = DecodeBase64(root.child_value("P7bContent"));
    const unsigned char* cursor = p7b.data();
    const UniquePtr<PKCS7> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(p7b.size())));
    // A certs-only bundle is signedData with no signer infos and no digest algorithms.
    ASSERT_TRUE(p7 && PKCS7_type_is_signed(p7.get()));
    EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info), 0);
    EXPECT_EQ(sk_X509_ALGOR_num(p7->d.sign->md_algs), 0);
    EXPECT_EQ(static_cast<size_t>(sk_X509_num(p7->d.sign->cert)), shape.bundle);
    // The all set also covers the bundle's certificates, so the retired check reaches beyond the
    // root entries.
    for (const std::string& thumbprint : ReadChainDocument(shape.id).all) {
      EXPECT_EQ(retired.count(thumbprint), 0u) << thumbprint;
    }
  }
}

TEST(ChainResources, Sm2ChainsChainToTheirProvisionedRootsUnderTheDefaultIdentifier) {
  FreshScopes();
  ASSERT_EQ(ImportCertificateChainfromResoure(IDR_SM2_CERTIFICATE_CHAIN), S_OK);
  ASSERT_EQ(ImportCertificateChainfromResoure(IDR_TEST_SM2_CERTIFICATE_CHAIN), S_OK);

  std::vector<UniquePtr<X509>> roots;
  for (const auto& [name, blob] : MachineRootEntries()) {
    roots.push_back(Parse(CertificateOfBlob(blob)));
    ASSERT_TRUE(roots.back()) << name;
    EXPECT_TRUE(Sm2SignedBy(roots.back().get(), roots.back().get())) << name;
  }
  // Four roots from the SM2 chain plus three from the test SM2 chain, so the two chains share no
  // root.
  EXPECT_EQ(roots.size(), 7u);

  // The machine's CA store.
  std::vector<UniquePtr<X509>> intermediates;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"CA");
  ASSERT_NE(store, nullptr);
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    intermediates.push_back(Parse(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded)));
  }
  (void)CertCloseStore(store, 0);
  // This equals each bundle minus its root count (18 − 4 and 10 − 3), since self-issued
  // certificates are skipped and none of them expire before 2046.
  EXPECT_EQ(intermediates.size(), 14u + 7u);

  // Walk each certificate up to a root, checking every signature.
  auto find_issuer = [&](X509* cert) -> X509* {
    for (const auto* list : {&roots, &intermediates}) {
      for (const auto& candidate : *list) {
        if (candidate.get() != cert && X509_check_issued(candidate.get(), cert) == X509_V_OK) return candidate.get();
      }
    }
    return nullptr;
  };
  for (const auto& start : intermediates) {
    X509* cert = start.get();
    bool reached_root = false;
    // Five steps bound the walk, so an issuer cycle ends instead of looping, and a chain longer
    // than five fails the check.
    for (int depth = 0; depth < 5 && !reached_root; ++depth) {
      X509* issuer = find_issuer(cert);
      ASSERT_NE(issuer, nullptr);
      ASSERT_TRUE(Sm2SignedBy(cert, issuer));
      // Reaching a root is decided by pointer identity with one of the parsed roots, since roots
      // are not in the CA store.
      for (const auto& root : roots) reached_root = reached_root || root.get() == issuer;
      cert = issuer;
    }
    EXPECT_TRUE(reached_root);
  }
}

}  // namespace
}  // namespace tessaline::test
