// A key's OpenSSL object that may be decoded from its stored PKCS#8 only
// when first used. Reading a stored key's certificate or parameters needs no
// private key, and decoding one costs far more than the rest of the lookup:
// the certificate list reads the certificates of every container.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/base/OpenSsl.h"

namespace tessaline::crypt {

class LazyPkey {
 public:
  LazyPkey() = default;
  ~LazyPkey();
  LazyPkey(const LazyPkey&) = delete;
  LazyPkey& operator=(const LazyPkey&) = delete;

  LazyPkey& operator=(UniquePtr<EVP_PKEY> key);
  void reset(EVP_PKEY* key = nullptr);
  // The key is PKCS8, decoded on first use.
  void Defer(std::vector<uint8_t> pkcs8);

  // The key, decoding a deferred one; null when there is none or it does
  // not decode.
  EVP_PKEY* get() const;
  explicit operator bool() const { return get() != nullptr; }
  // Whether there is a key (decoded or not), without decoding it.
  bool present() const;

 private:
  void ForgetDer() const;

  mutable std::mutex mutex_;
  mutable UniquePtr<EVP_PKEY> key_;
  mutable std::vector<uint8_t> der_;
};

}  // namespace tessaline::crypt
