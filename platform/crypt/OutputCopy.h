// How the provider interface hands a variable-length answer to its caller.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/Errors.h"

namespace tessaline::crypt {

// The two-call copy: no buffer asks for the size; a short buffer gets
// ERROR_MORE_DATA and the size needed.
inline Win32Error CopyOut(const std::vector<uint8_t>& value, BYTE* data, DWORD* length) {
  const DWORD needed = static_cast<DWORD>(value.size());
  if (data == nullptr) {
    *length = needed;
    return ERROR_SUCCESS;
  }
  if (*length < needed) {
    *length = needed;
    return ERROR_MORE_DATA;
  }
  std::copy(value.begin(), value.end(), data);
  *length = needed;
  return ERROR_SUCCESS;
}

}  // namespace tessaline::crypt
