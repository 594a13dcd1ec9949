// One running host process, answering one request at a time, with its CPU
// time read from /proc: on a shared machine that says more than wall time.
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

  // The host's CPU time so far (user and system), in seconds.
  double CpuSeconds() const;
  // The response body, or empty when the host is gone.
  std::string Ask(const std::string& request);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Whether a response body reports errorcode 0.
bool Succeeded(const std::string& response);

}  // namespace tessaline::bench
