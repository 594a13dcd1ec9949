#include "Tessaline/CertificateRequisition.h"

#include <algorithm>
#include <span>

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/PKCS10Request.h"
#include "Tessaline/ProviderEnumeration.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/SubjectName.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UserTransaction.h"
#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {
namespace {

constexpr DWORD kExportEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kRsaExchangeKeyBits = 1024;
constexpr DWORD kSm2ExchangeKeyBits = 256;
constexpr DWORD kProbeKeyBits = 1024;

// The last error of a failed provider call, keeping a vendor's mark. A call
// that failed without saying why still failed.
HRESULT KeyFailure() {
  const HRESULT hr = ErrorCodeToHResult(GetLastError());
  return FAILED(hr) ? hr : E_FAIL;
}

// The algorithm key generation is given: for RSA the key specification, for
// SM2 the vendor provider's algorithm of that specification.
ALG_ID GenerationAlgorithm(KeyAlgorithm key_algorithm, DWORD key_spec) {
  if (key_algorithm == KeyAlgorithm::kRsa) return key_spec;
  if (key_spec == AT_KEYEXCHANGE) return CALG_SM2_KEYX;
  if (key_spec == AT_SIGNATURE) return CALG_SM2_SIGN;
  return key_spec;  // the provider refuses it
}

// Deletes container NAME again; only traced, as the caller is already
// failing for its own reason.
void DeleteContainer(const std::u16string& name, const char16_t* provider_name, DWORD type, DWORD flags) {
  ProviderHandle deleted;
  const BOOL ok = CryptAcquireContextW(&deleted.h, name.c_str(), provider_name, type, flags);
  (void)TL_STEP_RESULT(ok ? S_OK : ErrorCodeToHResult(GetLastError()), "CryptAcquireContextW(delete)");
}

HRESULT ExportRsaPublicKey(HCRYPTPROV provider, DWORD key_spec, std::vector<uint8_t>* out) {
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(provider, key_spec, kExportEncoding, nullptr, &size)) {
    return TL_STEP_RESULT(KeyFailure(), "CryptExportPublicKeyInfo(size)");
  }
  std::vector<uint8_t> buffer(size);
  if (!CryptExportPublicKeyInfo(provider, key_spec, kExportEncoding,
                                reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data()), &size)) {
    return TL_STEP_RESULT(KeyFailure(), "CryptExportPublicKeyInfo");
  }
  *out = std::move(buffer);
  return S_OK;
}

HRESULT ExportSm2PublicKey(HCRYPTKEY key, std::vector<uint8_t>* out) {
  DWORD size = 0;
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size))
    return TL_STEP_RESULT(KeyFailure(), "CryptExportKey(size)");
  std::vector<uint8_t> buffer(size);
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, buffer.data(), &size))
    return TL_STEP_RESULT(KeyFailure(), "CryptExportKey");
  buffer.resize(std::min<size_t>(size, buffer.size()));
  *out = std::move(buffer);
  return S_OK;
}

// The DER RSAPublicKey inside an exported CERT_PUBLIC_KEY_INFO buffer,
// checked to lie inside that buffer.
HRESULT RsaPublicKeyBits(const std::vector<uint8_t>& exported, std::span<const uint8_t>* bits) {
  if (exported.size() < sizeof(CERT_PUBLIC_KEY_INFO)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  const auto* info = reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(exported.data());
  const auto begin = reinterpret_cast<uintptr_t>(exported.data());
  const auto key = reinterpret_cast<uintptr_t>(info->PublicKey.pbData);
  if (key < begin || key > begin + exported.size() || info->PublicKey.cbData > begin + exported.size() - key) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  *bits = std::span<const uint8_t>(info->PublicKey.pbData, info->PublicKey.cbData);
  return S_OK;
}

// Generates the key pair and exports its public key; the key handle is
// gone again before the caller decides whether the container stays.
HRESULT GenerateKeyPair(HCRYPTPROV provider, KeyAlgorithm key_algorithm, DWORD key_spec, DWORD generation_flags,
                        std::vector<uint8_t>* exported) {
  KeyHandle key;
  if (!CryptGenKey(provider, GenerationAlgorithm(key_algorithm, key_spec), generation_flags, &key.h)) {
    return TL_STEP_RESULT(KeyFailure(), "CryptGenKey");
  }
  (void)TL_STEP_RESULT(S_OK, "CryptGenKey");
  return key_algorithm == KeyAlgorithm::kRsa ? ExportRsaPublicKey(provider, key_spec, exported)
                                             : ExportSm2PublicKey(key.h, exported);
}

}  // namespace

DWORD ProviderTypeOf(std::u16string_view provider_name) {
  return provider_name.find(MS_ENH_RSA_AES_PROV_W) != std::u16string_view::npos ? PROV_RSA_AES : PROV_RSA_FULL;
}

HRESULT CreatePublicKey(std::optional<std::u16string>* container_name, std::vector<uint8_t>* public_key,
                        DWORD key_length, const char16_t* provider_name, KeyAlgorithm key_algorithm, DWORD key_spec,
                        bool new_container, HCRYPTPROV* provider, DWORD* public_key_size, DWORD flags) {
  TL_TRACE_SCOPE("CreatePublicKey");
  const bool rsa = key_algorithm == KeyAlgorithm::kRsa;
  if (container_name == nullptr || public_key == nullptr || provider == nullptr) return E_POINTER;
  const DWORD generation_flags = (key_length << 16) | flags;
  TL_TRACE_INFO("key length %u, provider %s, RSA %d, key specification %u, new container %d, flags 0x%08x",
                key_length, TraceWideArg(provider_name).c_str(), rsa ? 1 : 0, key_spec, new_container ? 1 : 0,
                generation_flags);

  std::u16string name;
  HRESULT hr = S_OK;
  if (container_name->has_value()) {
    name = **container_name;
  } else {
    hr = TL_STEP(CreateGUIDStr(&name));
  }
  if (name.empty()) {
    hr = ErrorCodeToHResult(FAILED(hr) ? ResultBits(hr) : GetLastError());
    // A supplied empty name is no container name either.
    return FAILED(hr) ? hr : E_INVALIDARG;
  }

  const DWORD type = ProviderTypeOf(provider_name != nullptr ? provider_name : u"");
  bool created_here = false;
  if (*provider == 0) {
    HCRYPTPROV opened = 0;
    if (!CryptAcquireContextW(&opened, name.c_str(), provider_name, type, new_container ? CRYPT_NEWKEYSET : 0)) {
      return TL_STEP_RESULT(KeyFailure(), "CryptAcquireContextW");
    }
    (void)TL_STEP_RESULT(S_OK, "CryptAcquireContextW");
    *provider = opened;
    created_here = new_container;
  }

  std::vector<uint8_t> exported;
  // Its own boundary: running out of memory removes the container too.
  hr = ExceptionBoundary<HRESULT>(
      [&] {
        RETURN_IF_FAILED(GenerateKeyPair(*provider, key_algorithm, key_spec, generation_flags, &exported));
        if (new_container) *container_name = name;
        return S_OK;
      },
      E_OUTOFMEMORY);

  if (FAILED(hr)) {
    // Only a container this call created is removed: a supplied container
    // or handle belongs to the caller.
    if (created_here) {
      (void)CryptReleaseContext(*provider, 0);
      *provider = 0;
      DeleteContainer(name, provider_name, type, rsa ? CRYPT_DELETEKEYSET : CRYPT_SM2_DELETEKEYSET);
    }
    return hr;
  }
  if (public_key_size != nullptr) *public_key_size = static_cast<DWORD>(exported.size());
  *public_key = std::move(exported);
  return S_OK;
}

namespace {

// Makes a key pair in a fresh container of the base provider and deletes
// the container again.
HRESULT ProbeKeyGeneration() {
  std::optional<std::u16string> name;
  std::vector<uint8_t> public_key;
  ProviderHandle provider;
  TL_RETURN_IF_STEP_FAILED(
      CreatePublicKey(&name, &public_key, kProbeKeyBits, MS_DEF_PROV_W, KeyAlgorithm::kRsa, AT_KEYEXCHANGE, true, &provider.h,
                      nullptr, 0));
  provider.Reset();
  if (name.has_value()) {
    DeleteContainer(*name, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  }
  return S_OK;
}

}  // namespace

HRESULT HavePermissiontoGenerateKeyPair(VARIANT_BOOL* permitted) {
  TL_TRACE_SCOPE("HavePermissiontoGenerateKeyPair");
  if (permitted == nullptr) return E_POINTER;
  *permitted = VARIANT_FALSE;
  std::u16string providers;
  TL_RETURN_IF_STEP_FAILED(GetAllCSPName(&providers));
  if (providers.find(MS_DEF_PROV_W) == std::u16string::npos) {
    return TL_STEP_RESULT(E_ACCESSDENIED, "find the base provider");
  }
  // The probe container comes and goes in one transaction: a process
  // killed in between leaves no key behind.
  TL_RETURN_IF_STEP_FAILED(RunAsOneUserTransaction(ProbeKeyGeneration));
  *permitted = VARIANT_TRUE;
  return S_OK;
}

namespace {

// Removes the container a failing request made; only traced, as the request
// is already failing for its own reason.
void DiscardRequestContainer(const std::optional<std::u16string>& name, const char16_t* provider_name,
                             KeyAlgorithm key_algorithm, ProviderHandle* provider) {
  provider->Reset();
  if (!name.has_value()) return;
  DeleteContainer(*name, provider_name, ProviderTypeOf(provider_name != nullptr ? provider_name : u""),
                  key_algorithm == KeyAlgorithm::kRsa ? CRYPT_DELETEKEYSET : CRYPT_SM2_DELETEKEYSET);
}

// Generates the request's keys and signs the request with them.
HRESULT GenerateAndSign(std::string* request, std::optional<std::u16string>* name, const char16_t* provider_name,
                        const char16_t* subject, CertificateType cert_type, DWORD sign_key_spec,
                        KeyAlgorithm key_algorithm, DWORD sign_key_length, DWORD sign_flags, ALG_ID hash_algorithm,
                        const char* signature_oid, ProviderHandle* provider) {
  const bool rsa = key_algorithm == KeyAlgorithm::kRsa;
  const bool double_certificate = cert_type == CertificateType::kDouble;
  std::vector<uint8_t> exchange_export, sign_export;
  HRESULT hr;
  if (double_certificate) {
    TL_RETURN_IF_STEP_FAILED(CreatePublicKey(name, &exchange_export, rsa ? kRsaExchangeKeyBits : kSm2ExchangeKeyBits,
                                             provider_name, key_algorithm, AT_KEYEXCHANGE, true, &provider->h,
                                             nullptr, 0));
  }
  TL_RETURN_IF_STEP_FAILED(CreatePublicKey(name, &sign_export, sign_key_length, provider_name, key_algorithm,
                                           sign_key_spec, cert_type == CertificateType::kSingle, &provider->h,
                                           nullptr, sign_flags));

  std::span<const uint8_t> sign_key = sign_export, exchange_key = exchange_export;
  if (rsa) {
    hr = RsaPublicKeyBits(sign_export, &sign_key);
    if (SUCCEEDED(hr) && double_certificate) hr = RsaPublicKeyBits(exchange_export, &exchange_key);
    (void)TL_STEP_RESULT(hr, "RsaPublicKeyBits");
    RETURN_IF_FAILED(hr);
  }
  return TL_STEP(PKCS10RequestBase64(sign_key_spec, provider->h, subject, rsa ? kRsaPublicKeyOid : kEcPublicKeyOid,
                                     rsa ? "" : kSm2CurveOid, sign_key, exchange_key, hash_algorithm, signature_oid,
                                     request, nullptr, key_algorithm));
}

}  // namespace

HRESULT PKCS10CertRequisition(std::string* request, std::u16string* container_name, const char16_t* provider_name,
                              const char16_t* subject, CertificateType cert_type, DWORD sign_key_spec,
                              KeyAlgorithm key_algorithm, DWORD sign_key_length, DWORD sign_flags,
                              ALG_ID hash_algorithm) {
  TL_TRACE_SCOPE("PKCS10CertRequisition");
  if (request == nullptr || container_name == nullptr) return E_POINTER;
  if (subject == nullptr) return E_INVALIDARG;

  // Everything that can refuse the request without its keys is checked
  // first: a refused request must not leave secret keys behind.
  std::vector<uint8_t> name_check;
  TL_RETURN_IF_STEP_FAILED(ComposeSubject(subject, &name_check, nullptr));
  const char* signature_oid = kSm2WithSm3Oid;
  if (key_algorithm == KeyAlgorithm::kRsa) {
    if (hash_algorithm == CALG_SHA1) {
      signature_oid = kSha1WithRsaOid;
    } else if (hash_algorithm == CALG_MD5) {
      signature_oid = kMd5WithRsaOid;
    } else {
      return TL_STEP_RESULT(TL_E_INVALID_HASH_ALGORITHM, "choose the signature algorithm");
    }
  } else {
    hash_algorithm = CALG_SM3;
  }

  // The container and all its keys are stored in one transaction of the
  // user's scope: a process killed at any moment leaves either no container
  // or one holding every key of the request, and a failure removes what the
  // request made.
  std::optional<std::u16string> name;
  std::string text;
  ProviderHandle provider;
  const HRESULT hr = RunAsOneUserTransaction([&]() -> HRESULT {
    // Its own boundary: running out of memory removes the container too.
    const HRESULT made = ExceptionBoundary<HRESULT>(
        [&] {
          return GenerateAndSign(&text, &name, provider_name, subject, cert_type, sign_key_spec, key_algorithm,
                                 sign_key_length, sign_flags, hash_algorithm, signature_oid, &provider);
        },
        E_OUTOFMEMORY);
    // A provider that keeps its keys elsewhere has its container removed too.
    if (FAILED(made)) DiscardRequestContainer(name, provider_name, key_algorithm, &provider);
    return made;
  });
  RETURN_IF_FAILED(hr);
  *container_name = name.value_or(u"");
  *request = std::move(text);
  return S_OK;
}

HRESULT RequestCertificate(const RequestSettings& settings, const char16_t* subject, CertificateType cert_type,
                           int32_t sign_flags, bool md5, std::u16string* request, std::u16string* container_name) {
  if (request == nullptr || container_name == nullptr) return E_POINTER;
  request->clear();
  const KeyAlgorithm key_algorithm = settings.key_algorithm;
  if (key_algorithm != KeyAlgorithm::kRsa && !(key_algorithm == KeyAlgorithm::kSm2 && !md5)) {
    return TL_STEP_RESULT(TL_E_INVALID_KEY_ALGORITHM, "check the key algorithm");
  }
  const DWORD sign_key_spec = cert_type == CertificateType::kSingle ? AT_KEYEXCHANGE : AT_SIGNATURE;
  if (md5) {
    if (subject == nullptr || subject[0] == u'\0' ||
        (cert_type != CertificateType::kSingle && cert_type != CertificateType::kDouble)) {
      return TL_STEP_RESULT(E_INVALIDARG, "check the arguments");
    }
  }
  std::string text;
  std::u16string name;
  const std::u16string provider_name(settings.provider_name);
  TL_RETURN_IF_STEP_FAILED(PKCS10CertRequisition(&text, &name, provider_name.c_str(), subject, cert_type,
                                                 sign_key_spec, key_algorithm,
                                                 static_cast<DWORD>(settings.key_length),
                                                 static_cast<DWORD>(sign_flags), md5 ? CALG_MD5 : CALG_SHA1));
  // Base64 text: each character is one UTF-16 unit.
  std::u16string wide(text.begin(), text.end());
  *container_name = std::move(name);
  *request = std::move(wide);
  return S_OK;
}

}  // namespace tessaline
