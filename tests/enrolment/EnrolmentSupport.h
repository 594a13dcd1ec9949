// Whole enrolments through the built host: a request made by the host, the
// certificates issued by the test authority, the installation through the
// host, and the proof of what was installed with tools we did not write.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/DerTags.h"
#include "platform/cert/Cert.h"
#include "tests/crypt/CryptFixture.h"
#include "tests/request/HostSession.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::test {

using Bytes = std::vector<uint8_t>;

inline constexpr char kVendor[] = "Tessaline SM2 Cryptographic Service Provider v1.0";
inline constexpr char kEnhanced[] = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr char kAes[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr char kSubject[] = "CN=Alice Zhang,OU=Retail,O=Example Bank,C=CN";

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
inline DWORD ProviderType(const std::string& provider) { return provider == kAes ? PROV_RSA_AES : PROV_RSA_FULL; }

inline std::string ImportSignCert(int type, const std::string& certificate, const std::string& container) {
  return R"({"function":"VEXA_ImportSignCert","params":[)" + std::to_string(type) + ",\"" + certificate + "\",\"" +
         container + "\"]}";
}
inline std::string ImportEncryptCert(const std::string& envelope, const std::string& certificate,
                                     const std::string& container, int flags) {
  return R"({"function":"VEXA_ImportEncryptCert","params":[")" + envelope + "\",\"" + certificate + "\",\"" +
         container + "\"," + std::to_string(flags) + "]}";
}

// A request made through the host in a new container.
struct Generated {
  std::string request;    // Base64, 64 characters a line
  std::string container;  // the GUID name VEXA_GetContainer reports
};

inline Generated Generate(const std::string& provider, int bits, const std::string& algorithm, int type) {
  const std::vector<Response> responses = RunSession(
      {SetCspInfo(bits, provider), SetKeyAlgorithm(algorithm), Requisition(kSubject, type, 0), GetContainer()});
  EXPECT_EQ(responses.size(), 4u);
  if (responses.size() != 4) return {};
  EXPECT_EQ(responses[2].errorcode, 0) << provider << " " << algorithm;
  return {responses[2].text, responses[3].text};
}

// Sets the provider and algorithm, then sends CALLS; expects every call to
// succeed with true unless EXPECTED says otherwise.
inline std::vector<Response> Install(const std::string& provider, int bits, const std::string& algorithm,
                                     const std::vector<std::string>& calls) {
  std::vector<std::string> requests = {SetCspInfo(bits, provider), SetKeyAlgorithm(algorithm)};
  requests.insert(requests.end(), calls.begin(), calls.end());
  std::vector<Response> responses = RunSession(requests);
  EXPECT_EQ(responses.size(), requests.size());
  if (responses.size() >= 2) responses.erase(responses.begin(), responses.begin() + 2);
  return responses;
}

inline void ExpectSucceeded(const std::vector<Response>& responses) {
  for (const Response& response : responses) {
    EXPECT_EQ(response.errorcode, 0) << response.function;
    EXPECT_TRUE(response.boolean) << response.function;
  }
}

// The certificate in DIR as NAME.der and NAME.pem, and its public key as
// NAME.pub (PEM) and NAME.spki (DER), all through openssl.
inline void WriteCertificate(const TempDir& dir, const std::string& name, const std::string& base64) {
  WriteFileBytes(dir.File(name + ".der"), testca::Base64Decode(base64));
  const CommandResult result = RunCommand("openssl x509 -inform DER -in " + name + ".der -out " + name +
                                              ".pem && openssl x509 -in " + name + ".pem -noout -pubkey > " + name +
                                              ".pub && openssl pkey -pubin -in " + name + ".pub -outform DER -out " +
                                              name + ".spki",
                                          dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.output;
}

struct Container {
  ProviderHandle prov;
  Container(const std::string& provider, const std::string& name) {
    EXPECT_TRUE(CryptAcquireContextW(&prov.h, Wide(name).c_str(), Wide(provider).c_str(), ProviderType(provider), 0))
        << provider << " " << name << ": " << std::hex << GetLastError();
  }
};

inline bool ContainerExists(const std::string& provider, const std::string& name) {
  ProviderHandle prov;
  return CryptAcquireContextW(&prov.h, Wide(name).c_str(), Wide(provider).c_str(), ProviderType(provider), 0) != 0;
}

// A signature made through the provider with the key of KEY_SPEC verifies
// with openssl against the certificate NAME in DIR.
inline void ExpectSignatureVerifies(const std::string& provider, const std::string& container, DWORD key_spec,
                                    bool sm2, const TempDir& dir, const std::string& name) {
  Container c(provider, container);
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  WriteFileBytes(dir.File("data"), data);
  const Bytes raw = SignData(c.prov.h, sm2 ? CALG_SM3 : CALG_SHA1, key_spec, data);
  ASSERT_FALSE(raw.empty()) << std::hex << GetLastError();
  std::string command;
  if (sm2) {
    ASSERT_EQ(raw.size(), 64u);
    DerWriter der;
    const size_t sequence = der.Open(kTagSequence);
    der.AddUnsignedInteger(Reversed(Bytes(raw.begin(), raw.begin() + 32)));
    der.AddUnsignedInteger(Reversed(Bytes(raw.begin() + 32, raw.end())));
    der.Close(sequence);
    WriteFileBytes(dir.File("sig"), der.Finish());
    command = "openssl dgst -sm3 -verify " + name + ".pub -sigopt distid:1234567812345678 -signature sig data";
  } else {
    WriteFileBytes(dir.File("sig"), Reversed(raw));
    command = "openssl dgst -sha1 -verify " + name + ".pub -signature sig data";
  }
  const CommandResult verify = RunCommand(command, dir.path());
  EXPECT_EQ(verify.exit_code, 0) << container << " key " << key_spec << ": " << verify.output;
}

// Data openssl encrypts to the RSA certificate NAME decrypts through the
// provider with the container's exchange key.
inline void ExpectDecryptsThroughProvider(const std::string& provider, const std::string& container,
                                          const TempDir& dir, const std::string& name) {
  const Bytes plain = {'e', 'n', 'r', 'o', 'l', 'm', 'e', 'n', 't', 0, 1, 2, 3, 0xFE};
  WriteFileBytes(dir.File("plain"), plain);
  const CommandResult encrypt =
      RunCommand("openssl pkeyutl -encrypt -certin -inkey " + name + ".pem -in plain -out ct", dir.path());
  ASSERT_EQ(encrypt.exit_code, 0) << encrypt.output;
  Container c(provider, container);
  KeyHandle key;
  ASSERT_TRUE(CryptGetUserKey(c.prov.h, AT_KEYEXCHANGE, &key.h));
  Bytes data = Reversed(ReadFileBytes(dir.File("ct")));
  DWORD length = static_cast<DWORD>(data.size());
  ASSERT_TRUE(CryptDecrypt(key.h, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
  data.resize(length);
  EXPECT_EQ(data, plain);
}

// The public key the container holds under KEY_SPEC is the certificate's.
inline void ExpectPublicKeyIs(const std::string& provider, const std::string& container, DWORD key_spec,
                              const TempDir& dir, const std::string& name) {
  Container c(provider, container);
  EXPECT_EQ(PublicKeyInfoDer(c.prov.h, key_spec), ReadFileBytes(dir.File(name + ".spki"))) << container;
}

// The certificate the key of KEY_SPEC carries (KP_CERTIFICATE).
inline Bytes KeyCertificate(const std::string& provider, const std::string& container, DWORD key_spec) {
  Container c(provider, container);
  KeyHandle key;
  if (!CryptGetUserKey(c.prov.h, key_spec, &key.h)) return {};
  return GetKeyParam(key.h, KP_CERTIFICATE);
}

// The user's MY store: each certificate with its key-provider property.
struct StoredCertificate {
  Bytes der;
  bool has_key = false;
  std::u16string container, provider;
  DWORD provider_type = 0, key_spec = 0;
};

inline std::vector<StoredCertificate> MyStore() {
  std::vector<StoredCertificate> stored;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  if (store == nullptr) return stored;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
    StoredCertificate one;
    one.der.assign(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    DWORD size = 0;
    if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      std::vector<uint64_t> buffer(size / 8 + 1);
      if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        one.has_key = true;
        one.container = info->pwszContainerName;
        one.provider = info->pwszProvName;
        one.provider_type = info->dwProvType;
        one.key_spec = info->dwKeySpec;
      }
    }
    stored.push_back(std::move(one));
  }
  (void)CertCloseStore(store, 0);
  return stored;
}

// The certificate NAME of DIR is in MY exactly once, pointing at the key.
inline void ExpectInMyStore(const std::string& provider, const std::string& container, DWORD key_spec,
                            const TempDir& dir, const std::string& name) {
  const Bytes der = ReadFileBytes(dir.File(name + ".der"));
  int copies = 0;
  for (const StoredCertificate& stored : MyStore()) {
    if (stored.der != der) continue;
    ++copies;
    EXPECT_TRUE(stored.has_key);
    EXPECT_EQ(stored.container, Wide(container));
    EXPECT_EQ(stored.provider, Wide(provider));
    EXPECT_EQ(stored.provider_type, ProviderType(provider));
    EXPECT_EQ(stored.key_spec, key_spec);
  }
  EXPECT_EQ(copies, 1) << name;
}

}  // namespace tessaline::test
