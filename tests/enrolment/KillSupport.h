// Runs the built host and kills it with SIGKILL at a chosen moment, as a
// crash or a closed browser would, and checks the user database afterwards.
#pragma once

#include <chrono>
#include <string>

namespace tessaline::test {

using Clock = std::chrono::steady_clock;

struct KilledRun {
  Clock::duration ran{};
  bool killed = false;  // false: the host ended on its own first
  std::string output;   // every byte the host wrote before it ended
};

// Starts the host with INPUT (small enough for a pipe) on its standard
// input, kills it after DELAY unless it has ended by then, and reaps it.
KilledRun RunAndKill(const std::string& input, Clock::duration delay);

// PRAGMA integrity_check of the user database, read-only: "ok" when intact.
std::string IntegrityCheck();

}  // namespace tessaline::test
