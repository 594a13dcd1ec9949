/*
 * Holds either a decoded OpenSSL key or its PKCS#8 bytes, guarded by one mutex. get decodes the
 * bytes on first use and then wipes them. Assigning a key or deferring new bytes first wipes any
 * earlier bytes.
 */
#include "platform/crypt/LazyPkey.h"

#include <openssl/crypto.h>

#include "platform/crypt/KeyMaterial.h"

namespace tessaline::crypt {

LazyPkey::~LazyPkey() { ForgetDer(); }

LazyPkey& LazyPkey::operator=(UniquePtr<EVP_PKEY> key) {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetDer();
  key_ = std::move(key);
  return *this;
}

void LazyPkey::reset(EVP_PKEY* key) { *this = UniquePtr<EVP_PKEY>(key); }

void LazyPkey::Defer(std::vector<uint8_t> pkcs8) {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetDer();
  // Drops any decoded key so that get decodes the new bytes.
  key_.reset();
  der_ = std::move(pkcs8);
}

EVP_PKEY* LazyPkey::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // On a decode failure the bytes are still wiped, so later calls return null and present reports
  // false.
  if (!key_ && !der_.empty()) {
    key_ = FromPkcs8(der_);
    ForgetDer();
  }
  return key_.get();
}

bool LazyPkey::present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_ != nullptr || !der_.empty();
}

// The private key's encoding is wiped, not only released.
void LazyPkey::ForgetDer() const {
  if (!der_.empty()) OPENSSL_cleanse(der_.data(), der_.size());
  der_.clear();
}

}  // namespace tessaline::crypt
