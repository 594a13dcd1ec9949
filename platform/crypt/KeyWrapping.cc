/*
 * Seals private key material with AES-256-GCM for storage and opens it again. Each stored blob is
 * the header, the wrapping key's id and a random nonce, followed by ciphertext and tag. The
 * provider, container and key specification are fed to GCM as associated data, so they must match
 * again on unwrap. The key's id is checked before any decryption. MakeWrappingKey derives that id
 * from the key bytes, and Wrap and Unwrap share AssociatedData and Gcm so that both sides build
 * identical associated data.
 */
#include "platform/crypt/KeyWrapping.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "platform/base/OpenSsl.h"

namespace tessaline::crypt {
namespace {

// Offsets follow from these sizes: id at 5, nonce at 13, ciphertext at 25. A 100-byte plain input
// therefore becomes 141 stored bytes, with the tag at 125.
constexpr uint8_t kHeader[] = {'T', 'L', 'W', 'K', 1};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kIdOffset = sizeof(kHeader);
constexpr size_t kNonceOffset = kIdOffset + sizeof(WrappingKeyId);
constexpr size_t kCiphertextOffset = kNonceOffset + kNonceSize;
constexpr char kIdLabel[] = "Tessaline key-wrapping key id";

// Writes the length as 4 bytes, low byte first, then the text; "ab" becomes 02 00 00 00 'a' 'b'.
void AppendField(std::vector<uint8_t>* out, std::string_view text) {
  const auto size = static_cast<uint32_t>(text.size());
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(size >> shift));
  out->insert(out->end(), text.begin(), text.end());
}

// The header (up to the nonce), then each bound value with its length, so
// that no two bindings share an encoding.
std::vector<uint8_t> AssociatedData(std::span<const uint8_t> header, const KeyBinding& binding) {
  // The header passed in covers the magic, the version and the key id, so a changed id also fails
  // authentication.
  std::vector<uint8_t> aad(header.begin(), header.end());
  AppendField(&aad, binding.provider);
  AppendField(&aad, binding.container);
  // The key specification is appended as 4 bytes, low byte first, matching the field lengths.
  for (int shift = 0; shift < 32; shift += 8) aad.push_back(static_cast<uint8_t>(binding.key_spec >> shift));
  return aad;
}

// One AES-256-GCM pass; ENCRYPT selects the direction. On decryption TAG is
// checked, on encryption it is written.
bool Gcm(bool encrypt, const WrappingKey& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
         std::span<const uint8_t> in, uint8_t* out, uint8_t* tag) {
  UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data(), -1) != 1 ||
      EVP_CipherUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_CipherUpdate(ctx.get(), out, &length, in.data(), static_cast<int>(in.size())) != 1) {
    return false;
  }
  // The expected tag must be set before the final call, which then fails on any mismatch.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return false;
  int final_length = 0;
  // GCM output is as long as its input, so OUT + LENGTH is the end of the data already written.
  if (EVP_CipherFinal_ex(ctx.get(), out + length, &final_length) != 1) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

}  // namespace

WrappingKey MakeWrappingKey(const WrappingKeyBytes& bytes) {
  WrappingKey key;
  key.bytes = bytes;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  unsigned int size = 0;
  // The id is the first 8 bytes of SHA-256 over the label (without its terminating NUL) and the
  // key bytes.
  if (md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(md.get(), kIdLabel, sizeof(kIdLabel) - 1) == 1 &&
      EVP_DigestUpdate(md.get(), bytes.data(), bytes.size()) == 1 &&
      EVP_DigestFinal_ex(md.get(), digest, &size) == 1) {
    std::memcpy(key.id.data(), digest, key.id.size());
  }
  return key;
}

bool NewWrappingKey(WrappingKey* out) {
  WrappingKeyBytes bytes;
  if (RAND_priv_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  *out = MakeWrappingKey(bytes);
  // Only the local copy is wiped; *out keeps its own copy of the bytes.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return true;
}

bool IsWrappedKeyMaterial(std::span<const uint8_t> stored) {
  // At least 41 bytes are needed: header, id, nonce and tag, for an empty plaintext.
  return stored.size() >= kCiphertextOffset + kTagSize &&
         std::equal(std::begin(kHeader), std::end(kHeader), stored.begin());
}

std::span<const uint8_t> WrappedKeyMaterialPrefix() { return kHeader; }

bool WrappedKeyIdOf(std::span<const uint8_t> stored, WrappingKeyId* id) {
  if (!IsWrappedKeyMaterial(stored)) return false;
  std::copy_n(stored.begin() + kIdOffset, id->size(), id->begin());
  return true;
}

bool WrapKeyMaterial(const WrappingKey& key, const KeyBinding& binding, std::span<const uint8_t> plain,
                     std::vector<uint8_t>* stored) {
  std::vector<uint8_t> result(kCiphertextOffset + plain.size() + kTagSize);
  std::copy(std::begin(kHeader), std::end(kHeader), result.begin());
  std::copy(key.id.begin(), key.id.end(), result.begin() + kIdOffset);
  // Random nonces: a user stores far fewer keys than 2^32 under one key.
  if (RAND_bytes(result.data() + kNonceOffset, kNonceSize) != 1) return false;
  const std::vector<uint8_t> aad = AssociatedData({result.data(), kNonceOffset}, binding);
  if (!Gcm(true, key, {result.data() + kNonceOffset, kNonceSize}, aad, plain, result.data() + kCiphertextOffset,
           result.data() + kCiphertextOffset + plain.size())) {
    return false;
  }
  *stored = std::move(result);
  return true;
}

bool UnwrapKeyMaterial(const WrappingKey& key, const KeyBinding& binding, std::span<const uint8_t> stored,
                       std::vector<uint8_t>* plain) {
  WrappingKeyId id;
  // A blob made under another key is refused here without being decrypted.
  if (!WrappedKeyIdOf(stored, &id) || id != key.id) return false;
  // Cannot underflow, because WrappedKeyIdOf has already required at least 41 bytes.
  const size_t size = stored.size() - kCiphertextOffset - kTagSize;
  std::vector<uint8_t> result(size);
  uint8_t tag[kTagSize];
  std::copy_n(stored.begin() + kCiphertextOffset + size, kTagSize, tag);
  const std::vector<uint8_t> aad = AssociatedData(stored.first(kNonceOffset), binding);
  if (!Gcm(false, key, stored.subspan(kNonceOffset, kNonceSize), aad, stored.subspan(kCiphertextOffset, size),
           result.data(), tag)) {
    // Plaintext may already have been written when the tag check failed, so it is wiped before it
    // is discarded.
    OPENSSL_cleanse(result.data(), result.size());
    return false;
  }
  *plain = std::move(result);
  return true;
}

}  // namespace tessaline::crypt
