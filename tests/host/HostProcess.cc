/*
 * RunHost builds a host command from the options and writes the input chunks from a separate
 * thread, while the calling thread reads the output to its end. It then reaps the host and folds
 * its status into one exit code.
 */
#include "tests/host/HostProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tools/hostpipe/HostPipes.h"

namespace tessaline::test {

HostRun RunHost(const InputChunks& input, const HostOptions& options) {
  hostpipe::HostCommand command(TESSALINE_HOST_PATH);
  command.arguments = options.arguments;
  command.environment = options.environment;
  command.address_space_limit = options.address_space_limit;
  command.closed_descriptors = options.closed_descriptors;
  hostpipe::HostPipes host;
  if (!hostpipe::StartHost(command, &host)) return {};
  // Writing on its own thread lets reading go on at the same time, so neither side blocks on a
  // full pipe.
  std::thread writer([&input, fd = host.in] {
    for (size_t i = 0; i < input.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)hostpipe::WriteAll(fd, input[i]);  // false: the host stopped reading
    }
    close(fd);
  });
  HostRun run;
  run.output = hostpipe::ReadToEnd(host.out);
  close(host.out);
  writer.join();
  const int status = hostpipe::WaitHost(host.pid);
  // For example, a host killed by SIGKILL (9) gives 1009.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return run;
}

}  // namespace tessaline::test
