// Owners of provider, key, hash and certificate handles for the core's
// routines: each releases its handle on every path unless the routine hands
// it on, and the failure of a provider call becomes a result code in one
// place.
#pragma once

#include "platform/base/CryptTypes.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"

namespace tessaline {

struct CertContextHandle {
  PCCERT_CONTEXT p = nullptr;
  CertContextHandle() = default;
  explicit CertContextHandle(PCCERT_CONTEXT owned) : p(owned) {}
  CertContextHandle(const CertContextHandle&) = delete;
  CertContextHandle& operator=(const CertContextHandle&) = delete;
  ~CertContextHandle() {
    if (p != nullptr) (void)CertFreeCertificateContext(p);
  }
};

struct CertStoreHandle {
  HCERTSTORE h = nullptr;
  CertStoreHandle() = default;
  explicit CertStoreHandle(HCERTSTORE owned) : h(owned) {}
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
