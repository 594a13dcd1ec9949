// The wrapping key in the desktop's Secret Service (libsecret), one item per
// key, found by its id. libsecret, and GLib with it, is loaded only when a
// session bus is there to ask, and only when a key is first needed.
#pragma once

#include <string>
#include <utility>

#include "platform/crypt/WrappingKeyKeeper.h"

namespace tessaline::crypt {

class SecretServiceKeeper : public WrappingKeyKeeper {
 public:
  // The keeper of this session's bus, or null when there is no session bus
  // or libsecret is not installed.
  static SecretServiceKeeper* ForSession();
  explicit SecretServiceKeeper(std::string bus) : bus_(std::move(bus)) {}

  // The session bus this keeper asks.
  const std::string& bus() const { return bus_; }

  KeeperAnswer Find(const WrappingKeyId* id, WrappingKey* out) override;
  bool Keep(const WrappingKey& key) override;

 private:
  std::string bus_;
};

}  // namespace tessaline::crypt
