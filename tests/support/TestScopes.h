// Every test program runs with its own user and machine scope: before main,
// XDG_DATA_HOME, XDG_CONFIG_HOME (where the key-wrapping key is kept) and
// TESSALINE_MACHINE_DIR point into a fresh temporary directory, which is
// removed at exit, and no session bus is reachable. Nothing a test does
// reaches the real user's data or keyring.
#pragma once

#include <string>

namespace tessaline::test {

// Points both scopes and the configuration folder at new empty directories
// and closes open connections, for tests that need a clean state. Returns
// the new root directory.
std::string FreshScopes();

// The temporary root of this test program.
const std::string& TestRoot();

}  // namespace tessaline::test
