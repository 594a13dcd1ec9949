/*
 * RunAndKill writes the whole input and closes it, then polls every 200 microseconds for the
 * host's end and sends SIGKILL once the delay has passed. It reads the output only after the host
 * is reaped. IntegrityCheck opens the user database read-only and returns the first row of
 * SQLite's integrity check.
 */
#include "tests/enrolment/KillSupport.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/storage/Database.h"
#include "tools/hostpipe/HostPipes.h"

namespace tessaline::test {

KilledRun RunAndKill(const std::string& input, Clock::duration delay) {
  KilledRun run;
  const Clock::time_point start = Clock::now();
  hostpipe::HostPipes host;
  // If the host cannot start, the run comes back not killed, with empty output and zero duration.
  if (!hostpipe::StartHost(hostpipe::HostCommand(TESSALINE_HOST_PATH), &host)) return run;
  // Closing the input ends the session.
  (void)hostpipe::WriteAll(host.in, input);
  close(host.in);
  // The answers are few and small: they wait in the pipe until the host
  // has ended.
  int status = 0;
  while (waitpid(host.pid, &status, WNOHANG) == 0) {
    if (Clock::now() - start >= delay) {
      kill(host.pid, SIGKILL);
      (void)waitpid(host.pid, &status, 0);
      // If the host ends on its own between the last poll and the kill, the status shows no signal
      // and killed stays false.
      run.killed = WIFSIGNALED(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  run.ran = Clock::now() - start;
  run.output = hostpipe::ReadToEnd(host.out);
  close(host.out);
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
  // This runs even after a failed open, since sqlite3_open_v2 can still hand back a handle, and
  // closing a null one does nothing.
  sqlite3_close(db);
  return result;
}

}  // namespace tessaline::test
