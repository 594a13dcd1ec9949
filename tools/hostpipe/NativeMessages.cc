/*
 * Frames message bodies behind a 4-byte little-endian length and takes them apart again, either
 * from a buffer holding several messages or one at a time from a descriptor.
 */
#include "tools/hostpipe/NativeMessages.h"

#include "tools/hostpipe/HostPipes.h"

namespace tessaline::hostpipe {

std::string LengthPrefix(uint32_t length) {
  std::string prefix(kLengthBytes, '\0');
  // Least significant byte first: 300 (0x12C) becomes 2C 01 00 00.
  for (size_t i = 0; i < kLengthBytes; ++i) prefix[i] = static_cast<char>(length >> (8 * i));
  return prefix;
}

std::string Frame(std::string_view body) {
  std::string frame = LengthPrefix(static_cast<uint32_t>(body.size()));
  frame.append(body);
  return frame;
}

uint32_t ReadLength(const void* prefix) {
  const auto* p = static_cast<const uint8_t*>(prefix);
  // p[3] is widened to unsigned before shifting, since a byte of 0x80 or more shifted into bit 31
  // of an int would overflow.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<std::string> SplitFrames(std::string_view output, std::string* rest) {
  std::vector<std::string> frames;
  size_t at = 0;
  while (output.size() - at >= kLengthBytes) {
    const uint32_t n = ReadLength(output.data() + at);
    // An incomplete body stops the scan; its prefix and bytes stay in rest.
    if (output.size() - at - kLengthBytes < n) break;
    frames.emplace_back(output.substr(at + kLengthBytes, n));
    at += kLengthBytes + static_cast<size_t>(n);
  }
  if (rest != nullptr) *rest = output.substr(at);
  return frames;
}

bool SendFrame(int fd, std::string_view body) { return WriteAll(fd, Frame(body)); }

bool ReceiveFrame(int fd, uint32_t max_length, std::string* body) {
  uint8_t prefix[kLengthBytes];
  if (!ReadAll(fd, prefix, sizeof(prefix))) return false;
  const uint32_t n = ReadLength(prefix);
  // Checked before assign, so an oversized length never allocates.
  if (n > max_length) return false;
  body->assign(n, '\0');
  return ReadAll(fd, body->data(), n);
}

}  // namespace tessaline::hostpipe
