// Runs the built host program the way a browser does: bytes into its
// standard input through a pipe, its standard output collected from
// another pipe, its exit code at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostpipe/NativeMessages.h"

namespace tessaline::test {

// One piece of input, written after a short pause when it is not the
// first, so that the host sees it in a separate read.
using InputChunks = std::vector<std::string>;

struct HostRun {
  int exit_code = -1;     // 0-255, or 1000 + signal when killed
  std::string output;     // every byte the host wrote
};

struct HostOptions {
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // NAME=VALUE added to ours, NAME removed
  uint64_t address_space_limit = 0;      // bytes; 0 = none
  std::vector<int> closed_descriptors;   // closed before the program starts
};

HostRun RunHost(const InputChunks& input, const HostOptions& options = {});

using hostpipe::Frame;
using hostpipe::SplitFrames;
// The length prefix alone, with any length value and no body.
inline std::string Prefix(uint32_t length) { return hostpipe::LengthPrefix(length); }

}  // namespace tessaline::test
