// The wrapping key in a file: $XDG_CONFIG_HOME/tessaline/wrapping-key
// (~/.config/tessaline without it), 32 bytes, mode 0600, in a folder of mode
// 0700. A damaged file is reported, never overwritten.
#pragma once

#include <string>

#include "platform/crypt/WrappingKeyKeeper.h"

namespace tessaline::crypt {

class KeyFileKeeper : public WrappingKeyKeeper {
 public:
  // The file of the current environment.
  KeyFileKeeper();
  static std::string DefaultPath();

  KeeperAnswer Find(const WrappingKeyId* id, WrappingKey* out) override;
  // Writes the key to a new file and links it into place, so that of two
  // processes creating one at once only the first one's key is kept.
  bool Keep(const WrappingKey& key) override;

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace tessaline::crypt
