// A host program started the way a browser starts it: its standard input
// and output on pipes to this process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::hostpipe {

struct HostCommand {
  explicit HostCommand(std::string program_path) : program(std::move(program_path)) {}

  std::string program;
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // NAME=VALUE added to ours, NAME removed
  uint64_t address_space_limit = 0;      // bytes; 0 = none
  std::vector<int> closed_descriptors;   // closed before the program starts
  // When set, a program that cannot be started says so on standard error as
  // "TOOL: cannot start PROGRAM: REASON" before it exits with 127.
  std::string tool_name;
};

struct HostPipes {
  pid_t pid = -1;
  int in = -1;   // the host's standard input
  int out = -1;  // the host's standard output
};

// Starts COMMAND: spawned, which keeps a benchmark's start-up figures free
// of the cost of forking this process, or forked when only a child of our
// own can do what COMMAND asks (an address-space limit, a tool's own report
// of a failed start). The pipes are close-on-exec in this process, so that
// hosts started from several threads at once never inherit each other's (a
// host would never see its input end), and SIGPIPE is ignored here, so that
// a host that stops reading does not end this process. False when the pipes
// or the process cannot be made; *FAILED_CALL (when given) then names the
// call that failed, with errno set.
bool StartHost(const HostCommand& command, HostPipes* host, const char** failed_call = nullptr);

// Waits for the process to end; its wait status.
int WaitHost(pid_t pid);

// Writes all of BYTES; false when FD fails first (the host stopped reading).
bool WriteAll(int fd, std::string_view bytes);
// Reads exactly SIZE bytes; false when FD ends first.
bool ReadAll(int fd, void* data, size_t size);
// Everything FD delivers until it ends.
std::string ReadToEnd(int fd);

}  // namespace tessaline::hostpipe
