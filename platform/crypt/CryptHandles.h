// Owners of provider, key and hash handles: each gives its handle back to the
// provider when it goes, or earlier through Reset, on every path. A routine
// that hands a handle on takes it out of h first.
#pragma once

#include "platform/crypt/Crypt.h"

namespace tessaline {

template <typename Handle, BOOL (*Free)(Handle)>
struct CryptHandleOwner {
  Handle h = 0;
  CryptHandleOwner() = default;
  CryptHandleOwner(const CryptHandleOwner&) = delete;
  CryptHandleOwner& operator=(const CryptHandleOwner&) = delete;
  ~CryptHandleOwner() { Reset(); }
  void Reset() {
    if (h != 0) (void)Free(h);
    h = 0;
  }
};

inline BOOL ReleaseProvider(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }

using ProviderHandle = CryptHandleOwner<HCRYPTPROV, ReleaseProvider>;
using KeyHandle = CryptHandleOwner<HCRYPTKEY, CryptDestroyKey>;
using HashHandle = CryptHandleOwner<HCRYPTHASH, CryptDestroyHash>;

}  // namespace tessaline
