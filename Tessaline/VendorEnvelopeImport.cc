// The vendor route: ImportEncryptCertByEncryptedFormat and the two imports.
#include "Tessaline/VendorEnvelopeImport.h"

#include <cstring>

#include "Tessaline/CertificateImport.h"
#include "Tessaline/EncryptedKeyEnvelope.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UserTransaction.h"

namespace tessaline {
namespace {

// Shorter input cannot hold both fixed components, so it is refused before any import is
// attempted.
constexpr size_t kMinSm2CiphertextBytes = 96;  // C1 and C3

// Imports BLOB with FLAGS and attaches the certificate to the key it gives.
HRESULT ImportKeyWithCertificate(HCRYPTPROV provider, const std::vector<uint8_t>& blob, DWORD flags,
                                 const std::vector<uint8_t>& certificate) {
  KeyHandle key;
  // ProviderErrorResult is read first, so the provider's own failure code is the one returned.
  if (!CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, flags, &key.h)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptImportKey");
  }
  (void)TL_STEP_RESULT(S_OK, "CryptImportKey");
  if (!CryptSetKeyParam(key.h, KP_CERTIFICATE, certificate.data(), 0)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptSetKeyParam(KP_CERTIFICATE)");
  }
  return TL_STEP_RESULT(S_OK, "CryptSetKeyParam(KP_CERTIFICATE)");
}

// The same as one transaction: a refused certificate leaves the temporary key.
HRESULT ImportAndAttach(HCRYPTPROV provider, const std::vector<uint8_t>& blob, DWORD flags,
                        const std::vector<uint8_t>& certificate) {
  // A failure in either step makes the lambda's result failed, and the transaction then rolls back
  // both changes together.
  return RunAsOneUserTransaction([&] { return ImportKeyWithCertificate(provider, blob, flags, certificate); });
}

// Copies the struct's raw bytes, padding included. Pointer fields keep the payload's address, so
// the payload must stay alive until the provider has read the blob.
template <typename Blob>
std::vector<uint8_t> BlobBytes(const Blob& blob) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&blob);
  return std::vector<uint8_t>(bytes, bytes + sizeof(blob));
}

HRESULT ImportSm2InAnyOrder(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& received,
                            HCRYPTPROV provider, DWORD flags) {
  if (received.size() < kMinSm2CiphertextBytes) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the SM2 ciphertext length");
  }
  // Authorities write the components in either order; the provider takes
  // one of them.
  HRESULT hr = TL_STEP(ImportEncryptCertEx_SM2(certificate, received, provider, flags));
  using Conversion = HRESULT (*)(const uint8_t*, size_t, std::vector<uint8_t>*);
  // Each conversion starts from RECEIVED, not from the previous reordering. For example, if the
  // ciphertext as received fails and the C1C2C3 form then succeeds, the loop breaks before the
  // second conversion.
  for (Conversion convert : {&ConvertC1C3C2ToC1C2C3, &ConvertC1C2C3ToC1C3C2}) {
    // A refused certificate means this order decrypted: the key pair is not
    // the certificate's, and another order cannot change that.
    if (!FAILED(hr) || hr == NTE_BAD_PUBLIC_KEY) break;
    std::vector<uint8_t> reordered;
    // A conversion failure returns at once, and the previous attempt's code is dropped.
    RETURN_IF_FAILED(convert(received.data(), received.size(), &reordered));
    hr = TL_STEP(ImportEncryptCertEx_SM2(certificate, reordered, provider, flags));
  }
  // The result is the last attempt's code: success, NTE_BAD_PUBLIC_KEY, or the failure of the
  // final reordering.
  return hr;
}

}  // namespace

std::vector<uint8_t> VendorRsaImportBlob(DWORD key_bits, const std::vector<uint8_t>& payload) {
  // Value-initialised, so any field not set below is zero.
  VENDOR_RSA_IMPORT_BLOB blob{};
  blob.hdr.bType = static_cast<BYTE>(PRIVATEKEYBLOB);
  blob.hdr.bVersion = CUR_BLOB_VERSION;
  blob.hdr.reserved = VENDOR_BLOB_RESERVED;
  blob.hdr.aiKeyAlg = CALG_RSA_KEYX;
  blob.aiKeyAlg = CALG_RSA_KEYX;
  blob.dwKeyBitLen = key_bits;
  // The length is given in bits: a 128-byte payload gives 1024.
  blob.dwDataBitLen = static_cast<DWORD>(payload.size() * 8);
  blob.pbData = payload.data();
  return BlobBytes(blob);
}

std::vector<uint8_t> VendorSm2ImportBlob(const std::vector<uint8_t>& ciphertext) {
  VENDOR_SM2_IMPORT_BLOB blob{};
  blob.hdr.bType = static_cast<BYTE>(PRIVATEKEYBLOB);
  blob.hdr.bVersion = CUR_BLOB_VERSION;
  blob.hdr.reserved = VENDOR_BLOB_RESERVED;
  blob.hdr.aiKeyAlg = CALG_SM2_KEYX;
  blob.aiKeyAlg = CALG_SM2_KEYX;
  // The length is given in bits: a 96-byte ciphertext gives 768.
  blob.dwCipherBitLen = static_cast<DWORD>(ciphertext.size() * 8);
  blob.pbCipher = ciphertext.data();
  return BlobBytes(blob);
}

HRESULT GetCSPHandleofTempPublickey(const std::u16string& provider_name, const std::u16string& container_name,
                                    KeyAlgorithm key_algorithm, HCRYPTPROV* provider) {
  TL_TRACE_SCOPE("GetCSPHandleofTempPublickey");
  if (provider == nullptr) return E_POINTER;
  // RSA opens the named container normally. SM2 opens it as a verify context, although the
  // container name is still passed.
  const DWORD flags = key_algorithm == KeyAlgorithm::kRsa ? 0 : CRYPT_VERIFYCONTEXT;
  if (!CryptAcquireContextW(provider, container_name.c_str(), provider_name.c_str(), PROV_RSA_FULL, flags)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptAcquireContextW");
  }
  return S_OK;
}

HRESULT ImportEncryptCertEx_RSA(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& private_key,
                                const std::vector<uint8_t>& session_key, HCRYPTPROV provider, int32_t key_length,
                                DWORD flags) {
  constexpr const char* kFunction = "ImportEncryptCertEx_RSA";
  TL_TRACE_SCOPE(kFunction);
  if (provider == 0) return E_INVALIDARG;
  std::vector<uint8_t> composed;
  TL_RETURN_IF_STEP_FAILED(ComposeRSAEVPPrivateKey(private_key, session_key, &composed));
  // The blob holds COMPOSED's address, and both live until this function returns, which is after
  // the import.
  const std::vector<uint8_t> blob = VendorRsaImportBlob(static_cast<DWORD>(key_length), composed);
  return ImportAndAttach(provider, blob, flags, certificate);
}

HRESULT ImportEncryptCertEx_SM2(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& ciphertext,
                                HCRYPTPROV provider, DWORD flags) {
  constexpr const char* kFunction = "ImportEncryptCertEx_SM2";
  TL_TRACE_SCOPE(kFunction);
  if (provider == 0) return E_INVALIDARG;
  std::vector<uint8_t> blob;
  // The blob points into CIPHERTEXT, which the caller keeps alive across the import.
  blob = VendorSm2ImportBlob(ciphertext);
  return ImportAndAttach(provider, blob, flags, certificate);
}

HRESULT ImportEncryptCertByEncryptedFormat(const EncryptCertImport& request) {
  constexpr const char* kFunction = "ImportEncryptCertByEncryptedFormat";
  TL_TRACE_SCOPE(kFunction);
  // Flags and key length are not checked here; every other field of the request must be set.
  if (request.envelope.empty() || request.certificate.empty() || request.provider_name.empty() ||
      request.container_name.empty() || request.key_algorithm == KeyAlgorithm::kUnset) {
    return E_INVALIDARG;
  }
  // Parsing receives a mutable copy, because the request is const.
  std::u16string text(request.certificate);
  std::vector<uint8_t> certificate;
  TL_RETURN_IF_STEP_FAILED(ParseEncryptCertPublicKeyCert(&text, &certificate));
  EnvelopeKeys keys;
  TL_RETURN_IF_STEP_FAILED(ParseEncryptCertPrivateKeyDataEx(request.envelope, &keys));
  ProviderHandle provider;
  TL_RETURN_IF_STEP_FAILED(
      GetCSPHandleofTempPublickey(request.provider_name, request.container_name, request.key_algorithm, &provider.h));
  // kUnset was refused above, so every other algorithm takes the SM2 route, with the envelope's
  // private key as the ciphertext.
  if (request.key_algorithm == KeyAlgorithm::kRsa) {
    return TL_STEP(ImportEncryptCertEx_RSA(certificate, keys.private_key, keys.session_key, provider.h,
                                           request.key_length, request.flags));
  }
  return ImportSm2InAnyOrder(certificate, keys.private_key, provider.h, request.flags);
}

}  // namespace tessaline
