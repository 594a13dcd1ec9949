// The certificate's private key, reached through its key-provider property.
#include <cstring>
#include "platform/cert/CertObjects.h"
#include "platform/crypt/Crypt.h"

using namespace tessaline::cert;

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters, HCRYPTPROV* phCryptProv,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProv) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    (void)pvParameters;
    // pvParameters is not used; the provider output is required, while the key-spec and free-flag
    // outputs are optional.
    if (phCryptProv == nullptr) return FailWith(ErrorFromResult(E_INVALIDARG));
    KeyProvInfo info;
    {
      // The lock covers only the lookup and the parse into info, a local value, so the provider
      // calls below run without holding it.
      std::lock_guard<std::recursive_mutex> lock(CertLock());
      CertContextImpl* cert = LiveContext(pCert);
      if (cert == nullptr) return FailWith(ErrorFromResult(E_INVALIDARG));
      const auto it = cert->properties.find(CERT_KEY_PROV_INFO_PROP_ID);
      if (it == cert->properties.end()) return FailWith(ErrorFromResult(CRYPT_E_NO_KEY_PROPERTY));
      if (!ParseKeyProvInfo(it->second, &info)) return FailWith(ErrorFromResult(CRYPT_E_NO_KEY_PROPERTY));
    }
    HCRYPTPROV provider = 0;
    // Only the machine-keyset and silent bits of the stored flags reach CryptAcquireContextW; the
    // caller's CRYPT_ACQUIRE_SILENT_FLAG adds CRYPT_SILENT as well.
    const DWORD acquire_flags = info.flags & (CRYPT_MACHINE_KEYSET | CRYPT_SILENT);
    if (!CryptAcquireContextW(&provider, info.has_container ? info.container.c_str() : nullptr,
                              info.has_provider ? info.provider.c_str() : nullptr, info.provider_type,
                              acquire_flags | ((dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0 ? CRYPT_SILENT : 0))) {
      // The acquire call's own last error is left for the caller.
      return FALSE;
    }
    // The container must hold the key the property names.
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider, info.key_spec, &key)) {
      const DWORD error = GetLastError();
      (void)CryptReleaseContext(provider, 0);
      return FailWith(error);
    }
    (void)CryptDestroyKey(key);
    if ((dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) != 0) {
      DWORD size = 0;
      bool same = false;
      // The first call, with no buffer, only learns the size of the exported key info.
      if (CryptExportPublicKeyInfo(provider, info.key_spec, X509_ASN_ENCODING, nullptr, &size)) {
        std::vector<uint8_t> buffer(size);
        auto* exported = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
        // The certificate is looked up again under the lock, since it may have been released while
        // unlocked; if it is gone the keys count as different.
        std::lock_guard<std::recursive_mutex> lock(CertLock());
        CertContextImpl* cert = LiveContext(pCert);
        if (cert != nullptr && CryptExportPublicKeyInfo(provider, info.key_spec, X509_ASN_ENCODING, exported, &size)) {
          const CRYPT_BIT_BLOB& mine = cert->parsed.info.SubjectPublicKeyInfo.PublicKey;
          // Equal means the same unused-bit count, length and bytes; any export failure also
          // leaves same false.
          same = exported->PublicKey.cUnusedBits == mine.cUnusedBits && exported->PublicKey.cbData == mine.cbData &&
                 (mine.cbData == 0 || std::memcmp(exported->PublicKey.pbData, mine.pbData, mine.cbData) == 0);
        }
      }
      if (!same) {
        (void)CryptReleaseContext(provider, 0);
        return FailWith(ErrorFromResult(NTE_BAD_PUBLIC_KEY));
      }
    }
    *phCryptProv = provider;
    if (pdwKeySpec != nullptr) *pdwKeySpec = info.key_spec;
    // The provider is always the caller's to release.
    if (pfCallerFreeProv != nullptr) *pfCallerFreeProv = TRUE;
    return TRUE;
  });
}
