// The four compiled-in CA chains: their shapes, and every certificate they
// install chaining to one of their roots (RSA checked by openssl verify in
// InstallMode_test; SM2 checked here through OpenSSL's API with the default
// identifier, which the openssl command line of this OpenSSL does not use).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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
  return UniquePtr<X509>(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// The DER certificate of a serialized blob: the first property 32 record.
Bytes CertificateOfBlob(const Bytes& blob) {
  size_t at = 0;
  while (at + 12 <= blob.size()) {
    auto le32 = [&](size_t o) {
      return uint32_t(blob[o]) | uint32_t(blob[o + 1]) << 8 | uint32_t(blob[o + 2]) << 16 | uint32_t(blob[o + 3]) << 24;
    };
    const uint32_t id = le32(at);
    const uint32_t length = le32(at + 8);
    if (at + 12 + length > blob.size()) break;
    if (id == 32) return Bytes(blob.begin() + at + 12, blob.begin() + at + 12 + length);
    at += 12 + length;
  }
  return {};
}

// An SM2 signature over the certificate's to-be-signed part, checked with
// the default identifier "1234567812345678".
bool Sm2SignedBy(X509* cert, X509* issuer) {
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (key == nullptr) return false;
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, cert);
  unsigned char* tbs = nullptr;
  const int tbs_length = i2d_re_X509_tbs(cert, &tbs);
  if (tbs_length <= 0) return false;
  UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  UniquePtr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key, nullptr));
  static const char kId[] = "1234567812345678";
  bool ok = pctx && EVP_PKEY_CTX_set1_id(pctx.get(), kId, 16) == 1;
  if (ok) {
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    ok = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), signature->data, static_cast<size_t>(signature->length), tbs,
                          static_cast<size_t>(tbs_length)) == 1;
  }
  OPENSSL_free(tbs);
  return ok;
}

struct Shape {
  int id;
  size_t roots;
  size_t bundle;
  const char* signature;  // long name of the signature algorithm
};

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
        EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert.get()), const_cast<time_t*>(&year_2046)), 0) << shape.id;
        EXPECT_EQ(X509_check_ca(cert.get()), 1) << shape.id;
      }
    }
  }
  CertificateChainContents none;
  EXPECT_FALSE(SUCCEEDED(ReadCertificateChainResource(212, &none)));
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
    for (int depth = 0; depth < 5 && !reached_root; ++depth) {
      X509* issuer = find_issuer(cert);
      ASSERT_NE(issuer, nullptr);
      ASSERT_TRUE(Sm2SignedBy(cert, issuer));
      for (const auto& root : roots) reached_root = reached_root || root.get() == issuer;
      cert = issuer;
    }
    EXPECT_TRUE(reached_root);
  }
}

}  // namespace
}  // namespace tessaline::test
