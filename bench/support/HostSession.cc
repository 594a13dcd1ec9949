#include "bench/support/HostSession.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/support/HostProcess.h"

namespace tessaline::bench {
namespace {

constexpr uint32_t kMaxFrameBytes = 1u << 20;

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HostSession::HostSession(const char* program) {
  signal(SIGPIPE, SIG_IGN);
  const Child child = StartChild(program, nullptr);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
}

HostSession::~HostSession() {
  close(in_);
  close(out_);
  WaitChild(pid_);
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
  if (!WriteAll(in_, Frame(request))) return {};
  uint8_t prefix[4];
  if (!ReadAll(out_, reinterpret_cast<char*>(prefix), 4)) return {};
  const uint32_t n = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
  // A host never sends more than 1 MiB; 0xFFFFFFFF says a response was too
  // long to send.
  if (n > kMaxFrameBytes) return {};
  std::string body(n, '\0');
  if (!ReadAll(out_, body.data(), n)) return {};
  return body;
}

}  // namespace tessaline::bench
