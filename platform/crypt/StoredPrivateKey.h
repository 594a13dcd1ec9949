// Private keys as the container store keeps them: PKCS#8 wrapped under the
// user's wrapping key (KeyWrapping.h), bound to their provider, container
// and key specification. Plain PKCS#8 left by older versions still opens,
// and is wrapped in place the first time it is opened.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/base/OpenSsl.h"
#include "platform/base/Types.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/KeyWrapping.h"
#include "platform/crypt/LazyPkey.h"

namespace tessaline::crypt {

// KEY's stored bytes for BINDING. NTE_BAD_KEY_STATE when no wrapping key can
// be had (see WrappingKeyForStoring).
Win32Error SealPrivateKey(EVP_PKEY* key, const KeyBinding& binding, std::vector<uint8_t>* stored);

// The key in STORED, made for BINDING. NTE_BAD_KEY_STATE when the key that
// wrapped it is in no keeper; NTE_KEYSET_ENTRY_BAD when STORED is damaged or
// belongs to another container or key specification. For plain PKCS#8,
// REWRAPPED receives its sealed form when a wrapping key can be had (left
// empty otherwise, and for wrapped material).
Win32Error OpenPrivateKey(std::span<const uint8_t> stored, const KeyBinding& binding, UniquePtr<EVP_PKEY>* key,
                          std::vector<uint8_t>* rewrapped);

// Reads the key of KEY_SPEC from the container (its record in STORED, the
// key itself in KEY), wrapping a plain one in place. With DEFER_DECODING the
// key is unwrapped now, so that a missing wrapping key fails here, but its
// PKCS#8 is decoded only when the key is first used.
Win32Error LoadPrivateKey(const std::string& provider, const std::string& container, DWORD key_spec, StoredKey* stored,
                          LazyPkey* key, bool defer_decoding);

}  // namespace tessaline::crypt
