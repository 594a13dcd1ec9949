// One running host process that answers one request at a time, as a page
// session's native port does.
#pragma once

#include <sys/types.h>

#include <string>

namespace tessaline::bench {

class HostSession {
 public:
  // Starts PROGRAM; aborts when it cannot be started.
  explicit HostSession(const char* program);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The host's CPU time so far (user and system), in seconds, from
  // /proc/PID/stat: with the machine shared, it says more than wall time.
  double CpuSeconds() const;

  // The response body to REQUEST, or empty when the host is gone.
  std::string Ask(const std::string& request);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace tessaline::bench
