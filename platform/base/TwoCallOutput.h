// The two-call output rule of the Win32-shaped functions: called without a
// buffer, a function reports the size it needs and succeeds; given a buffer
// shorter than that, it fails with ERROR_MORE_DATA and reports the size;
// otherwise it writes its output and reports the size written.
#pragma once

#include <cstring>
#include <span>

#include "platform/base/Errors.h"
#include "platform/base/Types.h"

namespace tessaline {

enum class OutputRoom { kSizeAsked, kTooSmall, kFits };

// Where OUT, of *SIZE bytes, stands against NEEDED; unless the output fits,
// *SIZE becomes NEEDED.
inline OutputRoom CheckOutputRoom(const void* out, DWORD* size, DWORD needed) {
  if (out != nullptr && *size >= needed) return OutputRoom::kFits;
  *size = needed;
  return out == nullptr ? OutputRoom::kSizeAsked : OutputRoom::kTooSmall;
}

// The result of a call that writes nothing: the size asked, or too small.
inline Win32Error UnwrittenResult(OutputRoom room) {
  return room == OutputRoom::kTooSmall ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

// The whole rule for an output of NEEDED bytes that WRITE lays out at the
// start of the caller's buffer.
template <typename Write>
Win32Error WriteOutput(void* out, DWORD* size, DWORD needed, Write&& write) {
  const OutputRoom room = CheckOutputRoom(out, size, needed);
  if (room != OutputRoom::kFits) return UnwrittenResult(room);
  write(static_cast<BYTE*>(out));
  *size = needed;
  return ERROR_SUCCESS;
}

// The rule for BYTES handed out as they stand.
inline Win32Error CopyOutput(std::span<const uint8_t> bytes, void* out, DWORD* size) {
  return WriteOutput(out, size, static_cast<DWORD>(bytes.size()), [&](BYTE* buffer) {
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  });
}

}  // namespace tessaline
