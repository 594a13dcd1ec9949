// Native messages as a browser and its host exchange them: each message is
// its body's length as a 4-byte little-endian number, then the body (JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::hostpipe {

inline constexpr size_t kLengthBytes = 4;

// The length prefix alone, for any LENGTH.
std::string LengthPrefix(uint32_t length);
// BODY behind its length.
std::string Frame(std::string_view body);
// The length in the kLengthBytes at PREFIX.
uint32_t ReadLength(const void* prefix);

// Splits OUTPUT into message bodies; a trailing incomplete message is left
// in *REST (when given).
std::vector<std::string> SplitFrames(std::string_view output, std::string* rest);

// Writes BODY as one message to FD; false when FD fails first.
bool SendFrame(int fd, std::string_view body);
// Reads the next message from FD into *BODY; false when FD ends first or
// the length is above MAX_LENGTH.
bool ReceiveFrame(int fd, uint32_t max_length, std::string* body);

}  // namespace tessaline::hostpipe
