/*
 * Starts a program with its standard input and output on two pipes, then moves bytes over them and
 * reaps it. StartHost builds argv and both pipes, spawns or forks the child, closes the child's
 * pipe ends here and hands back the pid and the two remaining ends; the read and write helpers
 * loop over partial transfers and interrupted calls.
 */
#include "tools/hostpipe/HostPipes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace tessaline::hostpipe {
namespace {

// Our environment with CHANGES applied as putenv applies them.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
  for (const std::string& change : changes) {
    // For "PATH=/x" the prefix is "PATH=", so every PATH entry goes and "PATH=/x" is added; for
    // "PATH" with no '=' the whole string plus '=' is the prefix, so the variable is only removed.
    const std::string prefix = change.substr(0, change.find('=')) + '=';
    std::erase_if(variables, [&](const std::string& variable) { return variable.starts_with(prefix); });
    if (change.find('=') != std::string::npos) variables.push_back(change);
  }
  return variables;
}

// The usual start: a spawned child, cheap beside a fork of this process.
// Returns 0 or the error number.
int Spawn(const HostCommand& command, char* const* argv, int in, int out, pid_t* child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  for (const int fd : command.closed_descriptors) posix_spawn_file_actions_addclose(&actions, fd);
  const std::vector<std::string> variables = ChangedEnvironment(command.environment);
  std::vector<char*> envp;
  // These pointers refer into variables, which outlives the posix_spawn call below.
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  // posix_spawn reports failure by its return value rather than errno, which is why both start
  // paths return an error number.
  const int error = posix_spawn(child, command.program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// In a forked child, between fork and exec.
[[noreturn]] void RunChild(const HostCommand& command, char* const* argv, int in, int out) {
  // The pipe ends are close-on-exec, so the originals vanish at exec and only these copies on
  // descriptors 0 and 1 reach the program.
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  // putenv here changes only the forked copy's environment, which execv then passes on to the
  // program.
  for (const std::string& variable : command.environment) putenv(const_cast<char*>(variable.c_str()));
  if (command.address_space_limit != 0) {
    const rlimit limit{command.address_space_limit, command.address_space_limit};
    setrlimit(RLIMIT_AS, &limit);
  }
  for (const int fd : command.closed_descriptors) close(fd);
  execv(command.program.c_str(), argv);
  if (!command.tool_name.empty()) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", command.tool_name.c_str(), command.program.c_str(),
                 std::strerror(errno));
  }
  // _exit skips this process's atexit handlers and stdio flushes, which the forked copy must not
  // run a second time.
  _exit(127);
}

// Returns 0 or the error number.
int Fork(const HostCommand& command, char* const* argv, int in, int out, pid_t* child) {
  *child = fork();
  if (*child == 0) RunChild(command, argv, in, out);
  return *child < 0 ? errno : 0;
}

}  // namespace

bool StartHost(const HostCommand& command, HostPipes* host, const char** failed_call) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<char*> argv{const_cast<char*>(command.program.c_str())};
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int to_host[2];
  int from_host[2];
  if (pipe2(to_host, O_CLOEXEC) != 0) {
    if (failed_call != nullptr) *failed_call = "pipe";
    return false;
  }
  if (pipe2(from_host, O_CLOEXEC) != 0) {
    const int error = errno;
    close(to_host[0]);
    close(to_host[1]);
    errno = error;
    if (failed_call != nullptr) *failed_call = "pipe";
    return false;
  }
  // Only a child of our own can limit its address space, or say in its own
  // words that the program cannot be started.
  const bool own_child = command.address_space_limit != 0 || !command.tool_name.empty();
  pid_t child = -1;
  const int error = own_child ? Fork(command, argv.data(), to_host[0], from_host[1], &child)
                              : Spawn(command, argv.data(), to_host[0], from_host[1], &child);
  // The child's ends must close here: otherwise the host never sees end of input when in is
  // closed, and a reader of out never sees end of output after the host exits.
  close(to_host[0]);
  close(from_host[1]);
  if (error != 0) {
    close(to_host[1]);
    close(from_host[0]);
    errno = error;
    if (failed_call != nullptr) *failed_call = own_child ? "fork" : "posix_spawn";
    return false;
  }
  host->pid = child;
  host->in = to_host[1];
  host->out = from_host[0];
  return true;
}

int WaitHost(pid_t pid) {
  int status = 0;
  // Only an interruption is retried; any other wait failure returns the status as 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, so a write that makes no progress cannot loop forever; with
    // SIGPIPE ignored, a reader that has gone shows up here as an error.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string all;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // An error ends the read just as end of input does, and whatever arrived so far is returned.
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

}  // namespace tessaline::hostpipe
