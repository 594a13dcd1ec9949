// The plain RSA route of the encryption certificate import: the agent
// decrypts the envelope itself and installs the key pair it holds.
#include <algorithm>
#include <new>

#include "Tessaline/CertificateImport.h"
#include "Tessaline/CertificateRequisition.h"
#include "Tessaline/EncryptCertImport.h"
#include "Tessaline/EncryptedKeyEnvelope.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UserTransaction.h"

namespace tessaline {
namespace {

constexpr size_t k3DesKeyBytes = 24;
constexpr size_t kPaddedSessionKeyBytes = 32;

void Wipe(std::vector<uint8_t>* bytes) {
  volatile uint8_t* p = bytes->data();
  for (size_t i = 0; i < bytes->size(); ++i) p[i] = 0;
}

// Key material that is wiped when it goes out of scope.
struct SecretBytes {
  std::vector<uint8_t> bytes;
  ~SecretBytes() { Wipe(&bytes); }
};

std::vector<uint8_t> BigEndian(const std::vector<uint8_t>& little_endian) {
  return std::vector<uint8_t>(little_endian.rbegin(), little_endian.rend());
}

// Imports the PKCS#1 key into the request container in place of its
// temporary exchange key, and attaches the certificate.
HRESULT ImportEncryptCert_RSA(const EncryptCertImport& request, HCRYPTPROV provider,
                              const std::vector<uint8_t>& pkcs1, const std::vector<uint8_t>& certificate) {
  constexpr const char* kFunction = "ImportEncryptCert_RSA";
  TL_TRACE_SCOPE(kFunction);
  SecretBytes blob;
  Pkcs1PrivateKey parts;
  HRESULT hr = TL_STEP(getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(pkcs1, request.key_length, &blob.bytes, &parts));
  struct WipeParts {
    Pkcs1PrivateKey& parts;
    ~WipeParts() {
      for (auto* part : {&parts.private_exponent, &parts.prime1, &parts.prime2, &parts.exponent1, &parts.exponent2,
                         &parts.coefficient}) {
        Wipe(part);
      }
    }
  } wipe_parts{parts};
  RETURN_IF_FAILED(hr);
  // Nothing is installed for a key pair that is not the certificate's.
  TL_RETURN_IF_STEP_FAILED(
      CheckCertificateMatchesRsaKey(certificate, BigEndian(parts.modulus), BigEndian(parts.public_exponent)));

  KeyHandle key;
  if (!CryptImportKey(provider, blob.bytes.data(), static_cast<DWORD>(blob.bytes.size()), 0, request.flags,
                      &key.h)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptImportKey");
  }
  (void)TL_STEP_RESULT(S_OK, "CryptImportKey");
  if (!IsMicrosoftProvider(request.provider_name)) {
    if (!CryptSetKeyParam(key.h, KP_CERTIFICATE, certificate.data(), 0)) {
      return TL_STEP_RESULT(ProviderErrorResult(), "CryptSetKeyParam(KP_CERTIFICATE)");
    }
    return S_OK;
  }
  return TL_STEP(AddCertificateToSystemStore(request.provider_name, provider, certificate.data(), certificate.size(),
                                             AT_KEYEXCHANGE, request.container_name));
}

// Steps 3 to 5 of the route, on the open request container.
HRESULT InstallFromEnvelope(const EncryptCertImport& request, const EnvelopeKeys& keys,
                            const std::vector<uint8_t>& certificate) {
  ProviderHandle provider;
  if (!CryptAcquireContextW(&provider.h, request.container_name.c_str(), request.provider_name.c_str(),
                            ProviderTypeOf(request.provider_name), 0)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptAcquireContextW");
  }
  SecretBytes session_key, pkcs1;
  TL_RETURN_IF_STEP_FAILED(DecryptSessionKeywithTempKey(provider.h, keys.session_key, &session_key.bytes));
  TL_RETURN_IF_STEP_FAILED(DecryptPrivateKeywithSessionKey(session_key.bytes, keys.private_key, &pkcs1.bytes));
  return TL_STEP(ImportEncryptCert_RSA(request, provider.h, pkcs1.bytes, certificate));
}

}  // namespace

HRESULT ParseEncryptCertPublicKeyCert(std::u16string* certificate, std::vector<uint8_t>* der) {
  TL_TRACE_SCOPE("ParseEncryptCertPublicKeyCert");
  if (certificate == nullptr || der == nullptr) return E_POINTER;
  EraseCommaInWstr(certificate);
  std::vector<uint8_t> decoded;
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Key(*certificate, &decoded));
  TL_RETURN_IF_STEP_FAILED(CheckCertificateEncoding(decoded));
  *der = std::move(decoded);
  return S_OK;
}

HRESULT DecryptSessionKeywithTempKey(HCRYPTPROV provider, const std::vector<uint8_t>& encrypted_session_key,
                                     std::vector<uint8_t>* session_key) {
  constexpr const char* kFunction = "DecryptSessionKeywithTempKey";
  TL_TRACE_SCOPE(kFunction);
  if (session_key == nullptr) return E_POINTER;
  if (encrypted_session_key.empty()) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the session key");
  }
  // The envelope carries the ciphertext most significant byte first, the
  // provider takes it least significant byte first.
  std::vector<uint8_t> data;
  data = encrypted_session_key;
  SwapByteOrder(data.data(), data.size());
  KeyHandle exchange;
  if (!CryptGetUserKey(provider, AT_KEYEXCHANGE, &exchange.h))
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptGetUserKey");
  DWORD length = static_cast<DWORD>(data.size());
  if (!CryptDecrypt(exchange.h, 0, TRUE, 0, data.data(), &length)) {
    Wipe(&data);
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptDecrypt");
  }
  data.resize(length);
  // Some authorities pad the 3DES key to 32 bytes.
  if (data.size() == kPaddedSessionKeyBytes) {
    std::fill(data.begin() + k3DesKeyBytes, data.end(), 0);
    data.resize(k3DesKeyBytes);
  }
  *session_key = std::move(data);
  return S_OK;
}

HRESULT ImportEncryptCert(const EncryptCertImport& request) {
  constexpr const char* kFunction = "ImportEncryptCert";
  TL_TRACE_SCOPE(kFunction);
  std::u16string text(request.certificate);
  std::vector<uint8_t> certificate;
  TL_RETURN_IF_STEP_FAILED(ParseEncryptCertPublicKeyCert(&text, &certificate));
  EnvelopeKeys keys;
  TL_RETURN_IF_STEP_FAILED(ParseEncryptCertPrivateKeyData(request.envelope, &keys));
  // The scratch container, the new key and its certificate: all or nothing.
  return TL_STEP(RunAsOneUserTransaction([&] { return InstallFromEnvelope(request, keys, certificate); }));
}

}  // namespace tessaline
