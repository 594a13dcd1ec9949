/*
 * Seals private keys into the bytes the container store keeps and opens them again. SealPrivateKey
 * encodes the key as PKCS#8 and wraps it under a key from WrappingKeyForStoring, bound to
 * provider, container and key specification. OpenPrivateKeyDer tells wrapped material from plain
 * PKCS#8 by whether a wrapping-key id can be read from it; it unwraps the first kind and passes
 * the second through, along with a sealed copy when one can be made. OpenPrivateKey decodes that
 * result, and LoadPrivateKey reads the store record, opens it and writes the sealed copy back.
 * Wrapping keys and plain DER are cleansed once used.
 */
#include "platform/crypt/StoredPrivateKey.h"

#include <openssl/crypto.h>

#include "platform/base/Errors.h"
#include "platform/base/Result.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/KeyMaterial.h"
#include "platform/crypt/WrappingKeyKeeper.h"

namespace tessaline::crypt {
namespace {

// Handed to WrappingKeyForStoring, which makes a new wrapping key only while this finds no stored
// private key starting with the wrapped-material prefix.
Win32Error WrappedMaterialExists(bool* exists) {
  return ContainerStore::AnyPrivateKeyStartingWith(WrappedKeyMaterialPrefix(), exists);
}

// PKCS#8 DER that is wiped when it goes.
struct PlainDer {
  std::vector<uint8_t> bytes;
  ~PlainDer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

Win32Error SealPrivateKey(EVP_PKEY* key, const KeyBinding& binding, std::vector<uint8_t>* stored) {
  // Held in PlainDer so the plain DER is cleansed on every return, the error returns included.
  PlainDer der{ToPkcs8(key)};
  if (der.bytes.empty()) return ErrorFromResult(NTE_FAIL);
  WrappingKey wrapping;
  RETURN_IF_ERROR(WrappingKeyForStoring(WrappedMaterialExists, &wrapping));
  const bool wrapped = WrapKeyMaterial(wrapping, binding, der.bytes, stored);
  OPENSSL_cleanse(wrapping.bytes.data(), wrapping.bytes.size());
  return wrapped ? ERROR_SUCCESS : ErrorFromResult(NTE_FAIL);
}

Win32Error OpenPrivateKeyDer(std::span<const uint8_t> stored, const KeyBinding& binding, std::vector<uint8_t>* der,
                             std::vector<uint8_t>* rewrapped) {
  WrappingKeyId id;
  if (!WrappedKeyIdOf(stored, &id)) {
    // Plain PKCS#8 from an older version, wrapped in place when it decodes;
    // one that does not fails where the key is decoded.
    if (UniquePtr<EVP_PKEY> plain = FromPkcs8(stored)) {
      std::vector<uint8_t> sealed;
      // A failed seal leaves rewrapped empty; the plain bytes are still returned, so opening never
      // needs a wrapping key for plain material.
      if (SealPrivateKey(plain.get(), binding, &sealed) == ERROR_SUCCESS) *rewrapped = std::move(sealed);
    }
    // Copied even when FromPkcs8 failed above, so damage is reported by whichever caller decodes
    // the DER.
    der->assign(stored.begin(), stored.end());
    return ERROR_SUCCESS;
  }
  WrappingKey wrapping;
  RETURN_IF_ERROR(FindWrappingKey(id, &wrapping));
  // Fails for damaged material and for material bound to another provider, container or key
  // specification.
  const bool unwrapped = UnwrapKeyMaterial(wrapping, binding, stored, der);
  OPENSSL_cleanse(wrapping.bytes.data(), wrapping.bytes.size());
  return unwrapped ? ERROR_SUCCESS : ErrorFromResult(NTE_KEYSET_ENTRY_BAD);
}

Win32Error OpenPrivateKey(std::span<const uint8_t> stored, const KeyBinding& binding, UniquePtr<EVP_PKEY>* key,
                          std::vector<uint8_t>* rewrapped) {
  PlainDer der;
  RETURN_IF_ERROR(OpenPrivateKeyDer(stored, binding, &der.bytes, rewrapped));
  UniquePtr<EVP_PKEY> opened = FromPkcs8(der.bytes);
  if (!opened) return ErrorFromResult(NTE_KEYSET_ENTRY_BAD);
  *key = std::move(opened);
  return ERROR_SUCCESS;
}

Win32Error LoadPrivateKey(const std::string& provider, const std::string& container, DWORD key_spec, StoredKey* stored,
                          LazyPkey* key, bool defer_decoding) {
  StoredKey record;
  RETURN_IF_ERROR(ContainerStore::GetKey(provider, container, key_spec, &record));
  std::vector<uint8_t> der, rewrapped;
  // The binding repeats the provider, container and key specification the record was read under.
  RETURN_IF_ERROR(OpenPrivateKeyDer(record.private_key, {provider, container, key_spec}, &der, &rewrapped));
  if (defer_decoding) {
    // The unwrapped DER moves into the LazyPkey, which keeps it until the key is first used.
    key->Defer(std::move(der));
  } else {
    UniquePtr<EVP_PKEY> opened = FromPkcs8(der);
    // Cleansed before the null check, so the DER is wiped whether or not it decoded.
    OPENSSL_cleanse(der.data(), der.size());
    if (!opened) return ErrorFromResult(NTE_KEYSET_ENTRY_BAD);
    *key = std::move(opened);
  }
  // Replaced only if still the plain bytes read: a key another process
  // stored meanwhile stays. Should this fail, the plain key stays too, to
  // be wrapped on a later opening.
  if (!rewrapped.empty() &&
      ContainerStore::ReplacePrivateKey(provider, container, key_spec, record.private_key, rewrapped) ==
          ERROR_SUCCESS) {
    // The returned record holds the sealed bytes only if the store accepted them; otherwise it
    // keeps the plain bytes read.
    record.private_key = std::move(rewrapped);
  }
  *stored = std::move(record);
  return ERROR_SUCCESS;
}

}  // namespace tessaline::crypt
