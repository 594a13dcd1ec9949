// Private key material at rest: AES-256-GCM under the user's wrapping key,
// with the provider, the container and the key specification bound as
// associated data, so that stored bytes moved to another container or key
// specification no longer open.
//
// Stored layout (all of it authenticated):
//   "TLWK"  version (1)  key id (8)  nonce (12)  ciphertext  tag (16)
// Plain PKCS#8 DER, as older versions stored it, starts with 0x30 and never
// with this header.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/Types.h"

namespace tessaline::crypt {

using WrappingKeyBytes = std::array<uint8_t, 32>;
using WrappingKeyId = std::array<uint8_t, 8>;

struct WrappingKey {
  WrappingKeyBytes bytes{};
  WrappingKeyId id{};  // names the key in stored material without revealing it
};

// What stored key material belongs to.
struct KeyBinding {
  std::string_view provider;   // UTF-8
  std::string_view container;  // UTF-8
  DWORD key_spec = 0;
};

// A wrapping key from its 32 bytes (its id derived from them).
WrappingKey MakeWrappingKey(const WrappingKeyBytes& bytes);
// A new random wrapping key; false when the random generator fails.
bool NewWrappingKey(WrappingKey* out);

// Whether STORED carries the wrapped layout's header.
bool IsWrappedKeyMaterial(std::span<const uint8_t> stored);
// The first bytes every wrapped key material starts with.
std::span<const uint8_t> WrappedKeyMaterialPrefix();
// The id of the key that wrapped STORED; false when STORED is not wrapped.
bool WrappedKeyIdOf(std::span<const uint8_t> stored, WrappingKeyId* id);

bool WrapKeyMaterial(const WrappingKey& key, const KeyBinding& binding, std::span<const uint8_t> plain,
                     std::vector<uint8_t>* stored);
// False when STORED was not made by KEY for BINDING, or has been altered.
bool UnwrapKeyMaterial(const WrappingKey& key, const KeyBinding& binding, std::span<const uint8_t> stored,
                       std::vector<uint8_t>* plain);

}  // namespace tessaline::crypt
