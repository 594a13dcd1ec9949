#include "bench/support/HostSession.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/hostpipe/HostPipes.h"
#include "tools/hostpipe/NativeMessages.h"

namespace tessaline::bench {
namespace {

// A host never sends more than 1 MiB; 0xFFFFFFFF says a response was too
// long to send.
constexpr uint32_t kMaxFrameBytes = 1u << 20;

}  // namespace

HostSession::HostSession(const char* program) {
  hostpipe::HostPipes host;
  if (!hostpipe::StartHost(hostpipe::HostCommand(program), &host)) std::abort();
  pid_ = host.pid;
  in_ = host.in;
  out_ = host.out;
}

HostSession::~HostSession() {
  close(in_);
  close(out_);
  hostpipe::WaitHost(pid_);
}

double HostSession::CpuSeconds() const {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char line[1024] = {0};
  const bool read = std::fgets(line, sizeof(line), stat) != nullptr;
  std::fclose(stat);
  const char* fields = read ? std::strrchr(line, ')') : nullptr;
  unsigned long user = 0, system = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  if (fields == nullptr ||
      std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) {
    return 0;
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string HostSession::Ask(const std::string& request) {
  std::string body;
  if (!hostpipe::SendFrame(in_, request) || !hostpipe::ReceiveFrame(out_, kMaxFrameBytes, &body)) return {};
  return body;
}

}  // namespace tessaline::bench
