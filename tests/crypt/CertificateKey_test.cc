// A certificate's key-provider property leads to its container and key:
// acquiring the certificate's private key succeeds only when that key
// exists in the container the property names.
#include <gtest/gtest.h>

#include "platform/cert/Cert.h"
#include "tests/crypt/CryptFixture.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::test {
namespace {

TEST(CertificateKey, ResolvesThePropertyToItsContainerAndKey) {
  TempDir dir;
  ASSERT_EQ(MakeCertificateFile(dir), 0);
  const std::vector<uint8_t> der = ReadFileBytes(dir.File("c.der"));
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()));
  ASSERT_NE(cert, nullptr);
  // The name is unique per call, so no container left behind by another test can already hold a
  // key.
  std::u16string container = UniqueName(u"{cert-key}");
  std::u16string provider = MS_ENH_RSA_AES_PROV_W;
  // The property names AT_SIGNATURE, so only a signature key in this container can satisfy it.
  CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), PROV_RSA_AES, 0, 0, nullptr, AT_SIGNATURE};
  ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));

  HCRYPTPROV prov = 0;
  DWORD key_spec = 0;
  BOOL free_prov = FALSE;
  // Each call fails until the named container exists and holds a key of the named spec, and the
  // error codes below tell those two cases apart.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &key_spec, &free_prov));
  EXPECT_EQ(LastError(), Code(NTE_BAD_KEYSET));  // no container yet

  ProviderHandle owner;
  ASSERT_TRUE(
      CryptAcquireContextW(&owner.h, container.c_str(), provider.c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &key_spec, &free_prov));
  EXPECT_EQ(LastError(), Code(NTE_NO_KEY));  // the container lacks the key

  KeyHandle other;
  ASSERT_TRUE(CryptGenKey(owner.h, AT_KEYEXCHANGE, KeyLengthFlags(512), &other.h));
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &key_spec, &free_prov));
  EXPECT_EQ(LastError(), Code(NTE_NO_KEY));  // only the other key specification

  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(owner.h, AT_SIGNATURE, KeyLengthFlags(512), &key.h));
  // Without the compare flag, any AT_SIGNATURE key in the container is accepted.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &key_spec, &free_prov));
  EXPECT_EQ(key_spec, AT_SIGNATURE);
  DWORD size = 0;
  // Asks for the size first, then for the name, which starts with the prefix given to UniqueName.
  ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, nullptr, &size, 0));
  std::vector<char> name(size);
  ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(name.data()), &size, 0));
  EXPECT_EQ(std::string(name.data()).rfind("{cert-key}", 0), 0u);
  // The acquisition succeeded, so the test releases the context itself.
  EXPECT_TRUE(CryptReleaseContext(prov, 0));

  // The certificate's own key is not the one generated here.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &key_spec,
                                                 &free_prov));
  EXPECT_TRUE(CertFreeCertificateContext(cert));
}

TEST(CertificateKey, ComparingKeysHoldsTheCertificateToItsExactKeyBits) {
  TempDir dir;
  ASSERT_EQ(MakeCertificateFile(dir), 0);
  // Converts the certificate's own private key into the MSBLOB form that CryptImportKey reads, so
  // the container holds exactly the key the certificate carries.
  ASSERT_EQ(RunCommand("openssl rsa -in k.pem -outform MSBLOB -out k.blob 2>/dev/null", dir.path()).exit_code, 0);
  const std::vector<uint8_t> der = ReadFileBytes(dir.File("c.der"));
  const std::vector<uint8_t> blob = ReadFileBytes(dir.File("k.blob"));
  std::u16string container = UniqueName(u"{cert-key}");
  std::u16string provider = MS_ENHANCED_PROV_W;
  ProviderHandle owner;
  ASSERT_TRUE(CryptAcquireContextW(&owner.h, container.c_str(), provider.c_str(), PROV_RSA_FULL, CRYPT_NEWKEYSET));
  KeyHandle key;
  ASSERT_TRUE(CryptImportKey(owner.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key.h));

  const struct {
    const char* what;
    std::vector<uint8_t> der;
    bool matches;
  } cases[] = {
      {"as issued", der, true},
      // OpenSSL reads this key with its last bit cleared: another key.
      {"claiming a padding bit", testca::WithPaddedKeyBits(der), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, c.der.data(),
                                                       static_cast<DWORD>(c.der.size()));
    ASSERT_NE(cert, nullptr);
    // Both copies of the certificate get the same property, so the only difference between them is
    // their encoded public key.
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), PROV_RSA_FULL, 0, 0, nullptr, AT_KEYEXCHANGE};
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    HCRYPTPROV prov = 0;
    DWORD key_spec = 0;
    BOOL free_prov = FALSE;
    // With CRYPT_ACQUIRE_COMPARE_KEY_FLAG, the call succeeds only when the certificate's public
    // key matches the container's key.
    EXPECT_EQ(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &key_spec,
                                                &free_prov) == TRUE,
              c.matches);
    // PROV holds a context only after a success, so that is the only case with something to
    // release.
    if (c.matches) {
      EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }
    EXPECT_TRUE(CertFreeCertificateContext(cert));
  }
}

}  // namespace
}  // namespace tessaline::test
