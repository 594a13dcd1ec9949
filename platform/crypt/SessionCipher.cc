/*
 * Decrypts 3DES session-key data in pieces. The OpenSSL context in key.running carries the chain
 * from call to call until the final call, which ends the chain and strips the block padding.
 */
#include <openssl/evp.h>

#include "platform/crypt/ProviderSupport.h"

namespace tessaline::crypt {

Win32Error DecryptWithSessionKey(SoftKey& key, bool final, std::vector<uint8_t>* data) {
  // Input must be whole 8-byte blocks.
  if (data->size() % 8 != 0 || (final && data->empty() && !key.running)) return ErrorFromResult(NTE_BAD_DATA);
  if (!key.running) {
    key.running.reset(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = key.mode == CRYPT_MODE_ECB ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc();
    if (!key.running ||
        EVP_DecryptInit_ex(key.running.get(), cipher, nullptr, key.secret.data(),
                           key.mode == CRYPT_MODE_ECB ? nullptr : key.iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(key.running.get(), 0) != 1) {
      key.running.reset();
      return ErrorFromResult(NTE_FAIL);
    }
  }
  std::vector<uint8_t> plain(data->size() + 8);
  int written = 0;
  if (!data->empty() && EVP_DecryptUpdate(key.running.get(), plain.data(), &written, data->data(),
                                          static_cast<int>(data->size())) != 1) {
    key.running.reset();
    return ErrorFromResult(NTE_BAD_DATA);
  }
  plain.resize(static_cast<size_t>(written));
  if (final) {
    key.running.reset();
    if (plain.empty()) return ErrorFromResult(NTE_BAD_DATA);
    const uint8_t pad = plain.back();
    // Trailing bytes 03 03 03 remove three bytes, while a last byte of 0 or above 8 is refused.
    if (pad == 0 || pad > 8 || pad > plain.size()) return ErrorFromResult(NTE_BAD_DATA);
    for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
      if (plain[i] != pad) return ErrorFromResult(NTE_BAD_DATA);
    }
    plain.resize(plain.size() - pad);
  }
  *data = std::move(plain);
  return ERROR_SUCCESS;
}

}  // namespace tessaline::crypt
