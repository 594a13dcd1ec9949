#include "tests/enrolment/KillSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/storage/Database.h"

namespace tessaline::test {

KilledRun RunAndKill(const std::string& input, Clock::duration delay) {
  KilledRun run;
  int to_host[2];
  int from_host[2];
  if (pipe2(to_host, O_CLOEXEC) != 0) return run;
  if (pipe2(from_host, O_CLOEXEC) != 0) {
    close(to_host[0]);
    close(to_host[1]);
    return run;
  }
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_host[0], STDIN_FILENO);
    dup2(from_host[1], STDOUT_FILENO);
    close(to_host[0]);
    close(to_host[1]);
    close(from_host[0]);
    close(from_host[1]);
    execl(TESSALINE_HOST_PATH, TESSALINE_HOST_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_host[0]);
  close(from_host[1]);
  // Closing the input ends the session.
  (void)!write(to_host[1], input.data(), input.size());
  close(to_host[1]);
  // The answers are few and small: they wait in the pipe until the host
  // has ended.
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() - start >= delay) {
      kill(child, SIGKILL);
      (void)waitpid(child, &status, 0);
      run.killed = WIFSIGNALED(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  run.ran = Clock::now() - start;
  char buffer[4096];
  ssize_t count;
  while ((count = read(from_host[0], buffer, sizeof(buffer))) > 0) run.output.append(buffer, static_cast<size_t>(count));
  close(from_host[0]);
  return run;
}

std::string IntegrityCheck() {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  const std::string path = storage::ScopeDatabasePath(storage::Scope::kUser);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace tessaline::test
