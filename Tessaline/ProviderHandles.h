// Owners of provider, key and certificate handles for the core's routines:
// each releases its handle on every path unless the routine hands it on,
// and the failure of a provider call becomes a result code in one place.
#pragma once

#include "platform/base/CryptTypes.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {

struct ProviderHandle {
  HCRYPTPROV h = 0;
  ProviderHandle() = default;
  ProviderHandle(const ProviderHandle&) = delete;
  ProviderHandle& operator=(const ProviderHandle&) = delete;
  ~ProviderHandle() { Release(); }
  void Release() {
    if (h != 0) (void)CryptReleaseContext(h, 0);
    h = 0;
  }
};

struct KeyHandle {
  HCRYPTKEY h = 0;
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() { Destroy(); }
  void Destroy() {
    if (h != 0) (void)CryptDestroyKey(h);
    h = 0;
  }
};

struct CertContextHandle {
  PCCERT_CONTEXT p = nullptr;
  CertContextHandle() = default;
  CertContextHandle(const CertContextHandle&) = delete;
  CertContextHandle& operator=(const CertContextHandle&) = delete;
  ~CertContextHandle() {
    if (p != nullptr) (void)CertFreeCertificateContext(p);
  }
};

struct CertStoreHandle {
  HCERTSTORE h = nullptr;
  CertStoreHandle() = default;
  CertStoreHandle(const CertStoreHandle&) = delete;
  CertStoreHandle& operator=(const CertStoreHandle&) = delete;
  ~CertStoreHandle() {
    if (h != nullptr) (void)CertCloseStore(h, 0);
  }
};

// The thread's last error after a failed platform call, through
// ErrorCodeToHResult (a vendor's marked numbers keep their mark). A call that
// failed without saying why still failed.
HRESULT ProviderErrorResult();

}  // namespace tessaline
