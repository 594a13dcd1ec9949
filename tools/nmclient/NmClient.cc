// tessaline-nm: starts the native messaging host, sends it JSON requests as
// a browser does (each framed by a 4-byte little-endian length) and prints
// each response on its own line.
//
//   tessaline-nm [--host PATH] [--show-requests] [REQUEST...]
//
// Without REQUEST arguments the requests are read from standard input, one
// per line. With --show-requests each request is printed before its
// response, as "> REQUEST" and "< RESPONSE". The host is PATH, else $TESSALINE_HOST, else the host program
// beside this tool.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/hostpipe/HostPipes.h"
#include "tools/hostpipe/NativeMessages.h"

namespace {

constexpr char kHostName[] = "TessalineHost.TALVEN.x86";

std::string DefaultHost() {
  if (const char* env = std::getenv("TESSALINE_HOST"); env != nullptr && env[0] != '\0') return env;
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return kHostName;
  self.resize(static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + kHostName;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = DefaultHost();
  bool show_requests = false;
  std::vector<std::string> requests;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
      host = argv[++i];
    } else if (std::strcmp(argv[i], "--show-requests") == 0) {
      show_requests = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: %s [--host PATH] [--show-requests] [REQUEST...]\n", argv[0]);
      return 0;
    } else {
      requests.push_back(argv[i]);
    }
  }
  const bool from_stdin = requests.empty();

  // A browser names the calling extension's origin as the argument.
  tessaline::hostpipe::HostCommand command(host);
  command.arguments = {"chrome-extension://tessaline-nm/"};
  command.tool_name = "tessaline-nm";
  tessaline::hostpipe::HostPipes child;
  const char* failed_call = "";
  if (!tessaline::hostpipe::StartHost(command, &child, &failed_call)) {
    std::perror(failed_call);
    return 1;
  }

  int status = 0;
  std::string line;
  size_t next = 0;
  for (;;) {
    std::string request;
    if (from_stdin) {
      if (!std::getline(std::cin, line)) break;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      request = line;
    } else {
      if (next == requests.size()) break;
      request = requests[next++];
    }
    std::string response;
    // 0xFFFFFFFF is the host's marker for a response too long to send.
    if (!tessaline::hostpipe::SendFrame(child.in, request) ||
        !tessaline::hostpipe::ReceiveFrame(child.out, 0xFFFFFFFE, &response)) {
      std::fprintf(stderr, "tessaline-nm: the host ended without answering\n");
      status = 1;
      break;
    }
    if (show_requests) std::printf("> %s\n< ", request.c_str());
    std::fwrite(response.data(), 1, response.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  close(child.in);
  close(child.out);
  const int wait_status = tessaline::hostpipe::WaitHost(child.pid);
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    std::fprintf(stderr, "tessaline-nm: the host exited with code %d\n", WEXITSTATUS(wait_status));
    status = 1;
  } else if (WIFSIGNALED(wait_status)) {
    std::fprintf(stderr, "tessaline-nm: the host died of signal %d\n", WTERMSIG(wait_status));
    status = 1;
  }
  return status;
}
