// Where the user's key-wrapping key lives, outside the user database: the
// desktop's Secret Service when a session bus runs one, otherwise a key file
// only the user may read. A key is created on first need and never replaced.
#pragma once

#include <functional>

#include "platform/base/Errors.h"
#include "platform/base/Types.h"
#include "platform/crypt/KeyWrapping.h"

namespace tessaline::crypt {

enum class KeeperAnswer {
  kFound,
  kAbsent,       // the keeper runs and holds no such key
  kUnreachable,  // the keeper cannot be asked, or what it holds is damaged
};

// One place a wrapping key can be kept.
class WrappingKeyKeeper {
 public:
  virtual ~WrappingKeyKeeper() = default;
  // The kept key of ID, or any kept key when ID is null.
  virtual KeeperAnswer Find(const WrappingKeyId* id, WrappingKey* out) = 0;
  // Keeps KEY, a new key, durably; false when it could not (or another
  // process kept its own first, in a keeper that holds only one).
  virtual bool Keep(const WrappingKey& key) = 0;
};

// The key that wrapped material under ID, for opening it. NTE_BAD_KEY_STATE
// when no keeper holds it (removed, or its keeper unreachable); nothing is
// created then.
Win32Error FindWrappingKey(const WrappingKeyId& id, WrappingKey* out);

// The key to wrap new material with: a kept one, or a new key kept first.
// WRAPPED_MATERIAL_EXISTS tells whether material wrapped earlier exists; a
// new key is made only when it does not (the key it needs has been lost, or
// its keeper is out of reach: NTE_BAD_KEY_STATE).
Win32Error WrappingKeyForStoring(const std::function<Win32Error(bool*)>& wrapped_material_exists, WrappingKey* out);

}  // namespace tessaline::crypt
