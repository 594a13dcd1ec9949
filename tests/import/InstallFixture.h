// What the installation tests share: an agent set up for a provider, the
// test authority's issuance for the agent's requests, and readers of what
// was installed (the MY store, a container's keys) that check it against
// OpenSSL's reading of the certificates.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "Tessaline/CryptoAgent.h"
#include "tests/import/InspectableAgent.h"
#include "platform/cert/Cert.h"
#include "tests/request/RequestFixture.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::test {

using Bytes = std::vector<uint8_t>;

inline std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// TEXT with a comma after every EVERY characters.
inline std::u16string Commas(std::string_view text, size_t every) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += static_cast<char16_t>(text[i]);
    if ((i + 1) % every == 0) out += u',';
  }
  return out;
}

inline DWORD ProviderType(const char16_t* provider) {
  return std::u16string_view(provider) == MS_ENH_RSA_AES_PROV_W ? PROV_RSA_AES : PROV_RSA_FULL;
}

// One certificate of the user's MY store and its key-provider property.
struct StoreEntry {
  Bytes der;
  bool has_key_provider = false;
  std::u16string container, provider;
  DWORD provider_type = 0, key_spec = 0;
};

inline std::vector<StoreEntry> MyStore() {
  std::vector<StoreEntry> entries;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  if (store == nullptr) return entries;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    StoreEntry entry;
    entry.der.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    DWORD size = 0;
    if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      Bytes buffer(size);
      if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        entry.has_key_provider = true;
        entry.container = info->pwszContainerName;
        entry.provider = info->pwszProvName;
        entry.provider_type = info->dwProvType;
        entry.key_spec = info->dwKeySpec;
      }
    }
    entries.push_back(std::move(entry));
  }
  (void)CertCloseStore(store, 0);
  return entries;
}

inline Bytes Base64Der(std::string_view base64) { return testca::Base64Decode(base64); }

// The subjectPublicKey bits of the DER certificate, as OpenSSL reads them.
inline Bytes CertifiedPublicKey(const Bytes& der) {
  const unsigned char* cursor = der.data();
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (cert == nullptr) return {};
  const unsigned char* bits = nullptr;
  int size = 0;
  Bytes out;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &size, nullptr, X509_get_X509_PUBKEY(cert)) == 1) {
    out.assign(bits, bits + size);
  }
  X509_free(cert);
  return out;
}

// The public key of the container's KEY_SPEC as the provider exports it:
// RSA as the DER RSAPublicKey, SM2 as the uncompressed point.
inline Bytes ContainerPublicKey(const std::u16string& container, const char16_t* provider, DWORD key_spec) {
  ProviderHandle prov;
  if (!CryptAcquireContextW(&prov.h, container.c_str(), provider, ProviderType(provider), 0)) return {};
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(prov.h, key_spec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr, &size)) return {};
  Bytes buffer(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
  if (!CryptExportPublicKeyInfo(prov.h, key_spec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info, &size)) return {};
  return Bytes(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
}

// The certificate attached to the container's KEY_SPEC (empty: none).
inline Bytes KeyCertificate(const std::u16string& container, const char16_t* provider, DWORD key_spec) {
  ProviderHandle prov;
  if (!CryptAcquireContextW(&prov.h, container.c_str(), provider, ProviderType(provider), 0)) return {};
  KeyHandle key;
  if (!CryptGetUserKey(prov.h, key_spec, &key.h)) return {};
  DWORD size = 0;
  Bytes out;
  if (CryptGetKeyParam(key.h, KP_CERTIFICATE, nullptr, &size, 0)) {
    out.resize(size);
    if (!CryptGetKeyParam(key.h, KP_CERTIFICATE, out.data(), &size, 0)) out.clear();
  }
  return out;
}

// Whether the container's exchange key decrypts what OpenSSL encrypts to
// the RSA certificate: the installed key is the certificate's and works.
inline bool DecryptsForCertificate(const std::u16string& container, const char16_t* provider, const Bytes& der) {
  const unsigned char* cursor = der.data();
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (cert == nullptr) return false;
  const Bytes message = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'f', 'o', 'r', ' ', 'y', 'o', 'u'};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
  size_t size = 0;
  Bytes ciphertext;
  const bool encrypted = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
                         EVP_PKEY_encrypt(ctx, nullptr, &size, message.data(), message.size()) == 1 &&
                         (ciphertext.resize(size), true) &&
                         EVP_PKEY_encrypt(ctx, ciphertext.data(), &size, message.data(), message.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  X509_free(cert);
  if (!encrypted) return false;
  ciphertext.resize(size);
  ProviderHandle prov;
  if (!CryptAcquireContextW(&prov.h, container.c_str(), provider, ProviderType(provider), 0)) return false;
  KeyHandle key;
  if (!CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &key.h)) return false;
  Bytes data(ciphertext.rbegin(), ciphertext.rend());
  DWORD length = static_cast<DWORD>(data.size());
  const bool decrypted = CryptDecrypt(key.h, 0, TRUE, 0, data.data(), &length) != FALSE;
  return decrypted && Bytes(data.begin(), data.begin() + length) == message;
}

// Whether the container's exchange key may leave the provider.
inline bool ExchangeKeyExportable(const std::u16string& container, const char16_t* provider) {
  ProviderHandle prov;
  if (!CryptAcquireContextW(&prov.h, container.c_str(), provider, ProviderType(provider), 0)) return false;
  KeyHandle key;
  if (!CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &key.h)) return false;
  DWORD size = 0;
  const bool exportable = CryptExportKey(key.h, 0, PRIVATEKEYBLOB, 0, nullptr, &size) != FALSE;
  return exportable;
}

// The names of PROVIDER's containers that look like GUIDs.
inline std::vector<std::string> GuidContainers(const char16_t* provider) {
  std::vector<std::string> names, guids;
  EXPECT_EQ(crypt::ContainerStore::List(Narrow(provider), &names), 0u);
  for (const auto& name : names) {
    if (IsGuidName(name)) guids.push_back(name);
  }
  return guids;
}

// An agent set up for PROVIDER, KEY_BITS and ALGORITHM, and the requests it
// generates.
class Enrolment {
 public:
  Enrolment(const char16_t* provider, int32_t key_bits, const char16_t* algorithm) {
    Use(provider, key_bits, algorithm);
  }
  // The page's settings for the next calls.
  void Use(const char16_t* provider, int32_t key_bits, const char16_t* algorithm) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(agent.VEXA_SetCSPInfo(key_bits, provider, &ok), S_OK);
    EXPECT_EQ(agent.VEXA_SetKeyAlgorithm(algorithm, &ok), S_OK);
  }
  // A request of CERT_TYPE; *CONTAINER receives its container.
  std::string Request(int32_t cert_type, std::u16string* container, int32_t flags = 0) {
    std::u16string request;
    EXPECT_EQ(agent.VEXA_PKCS10CertRequisition(u"CN=Alice Zhang,O=Example Bank,C=CN", cert_type, flags, &request),
              S_OK);
    EXPECT_EQ(agent.VEXA_GetContainer(container), S_OK);
    return Narrow(request);
  }
  HRESULT ImportSign(int32_t cert_type, const std::u16string& certificate, const std::u16string& container) {
    VARIANT_BOOL done = VARIANT_FALSE;
    const HRESULT hr = agent.VEXA_ImportSignCert(cert_type, certificate.c_str(), container.c_str(), &done);
    EXPECT_EQ(done, FAILED(hr) ? VARIANT_FALSE : VARIANT_TRUE);
    return hr;
  }
  HRESULT ImportEncrypt(const std::string& envelope, const std::string& certificate, const std::u16string& container,
                        int32_t flags = 0) {
    VARIANT_BOOL done = VARIANT_FALSE;
    const HRESULT hr = agent.VEXA_ImportEncryptCert(Wide(envelope).c_str(), Commas(certificate, 11).c_str(),
                                                    container.c_str(), flags, &done);
    EXPECT_EQ(done, FAILED(hr) ? VARIANT_FALSE : VARIANT_TRUE);
    return hr;
  }
  InspectableAgent agent;
};

}  // namespace tessaline::test
