// Small helpers shared by the CA chain import and the retired-certificate
// removal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/cert/Cert.h"
#include "platform/registry/Registry.h"

namespace tessaline {

// The thread's last error as a result code, after a platform call failed; a
// call that failed without saying why still fails (E_FAIL).
HRESULT LastErrorResult();

// The bytes of Base64 TEXT (an element's text).
HRESULT DecodeBase64Text(const char16_t* text, std::vector<uint8_t>* bytes);

// Equal without regard to case (as the certificate filters compare).
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// Closes a registry key.
class RegistryKeyOwner {
 public:
  RegistryKeyOwner() = default;
  ~RegistryKeyOwner() {
    if (key_ != nullptr) (void)RegCloseKey(key_);
  }
  RegistryKeyOwner(const RegistryKeyOwner&) = delete;
  RegistryKeyOwner& operator=(const RegistryKeyOwner&) = delete;
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace tessaline
