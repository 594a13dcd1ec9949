// The scope databases: where they are, their permissions, schemas per
// module, transactions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>

#include "platform/base/Errors.h"
#include "platform/storage/Database.h"
#include "tests/support/TestScopes.h"

namespace tessaline::test {
namespace {

using storage::Database;
using storage::Scope;
using storage::Statement;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

int64_t CountRows(Database& db, const char* table) {
  Statement query(db, (std::string("SELECT count(*) FROM ") + table).c_str());
  return query.Step() == SQLITE_ROW ? query.Int(0) : -1;
}

std::string JournalMode(Database& db) {
  Statement query(db, "PRAGMA journal_mode");
  return query.Step() == SQLITE_ROW ? query.Text(0) : "";
}

TEST(Database, ScopesAreCreatedOnFirstUseWithTheirPermissions) {
  const std::string root = FreshScopes();
  EXPECT_EQ(storage::ScopeDatabasePath(Scope::kUser), root + "/user/tessaline/user.db");
  EXPECT_EQ(storage::ScopeDatabasePath(Scope::kMachine), root + "/machine/machine.db");
  EXPECT_EQ(ModeOf(storage::ScopeDirectory(Scope::kUser)), 0u);  // nothing until asked

  Database* user = Database::Get(Scope::kUser);
  Database* machine = Database::Get(Scope::kMachine);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(Database::Get(Scope::kUser), user);
  EXPECT_TRUE(user->writable());
  EXPECT_EQ(ModeOf(storage::ScopeDirectory(Scope::kUser)), 0700u);
  EXPECT_EQ(ModeOf(storage::ScopeDatabasePath(Scope::kUser)), 0600u);
  EXPECT_EQ(ModeOf(storage::ScopeDirectory(Scope::kMachine)), 0755u);
  EXPECT_EQ(ModeOf(storage::ScopeDatabasePath(Scope::kMachine)), 0644u);
  EXPECT_EQ(JournalMode(*user), "wal");
  EXPECT_EQ(JournalMode(*machine), "wal");

  // The WAL side files of the machine scope are readable by everyone too.
  ASSERT_EQ(machine->Transaction([&] { return machine->Exec("CREATE TABLE t(x)"); }), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(storage::ScopeDatabasePath(Scope::kMachine) + "-wal"), 0644u);
  EXPECT_EQ(ModeOf(storage::ScopeDatabasePath(Scope::kMachine) + "-shm"), 0644u);
}

TEST(Database, SchemasAreVersionedPerModule) {
  FreshScopes();
  Database* db = Database::Get(Scope::kUser);
  ASSERT_NE(db, nullptr);
  const std::array<const char*, 1> v1 = {"CREATE TABLE things(id INTEGER PRIMARY KEY, name TEXT)"};
  ASSERT_EQ(db->EnsureSchema("things", v1), ERROR_SUCCESS);
  ASSERT_EQ(db->EnsureSchema("things", v1), ERROR_SUCCESS);  // nothing run twice
  ASSERT_EQ(db->Transaction([&] { return db->Exec("INSERT INTO things(name) VALUES ('a')"); }), ERROR_SUCCESS);

  // A later program adds a step; another connection (a later process)
  // brings the scope up to date, keeping the data.
  Database::CloseAll();
  db = Database::Get(Scope::kUser);
  const std::array<const char*, 2> v2 = {v1[0], "ALTER TABLE things ADD COLUMN size INTEGER DEFAULT 7"};
  ASSERT_EQ(db->EnsureSchema("things", v2), ERROR_SUCCESS);
  Statement query(*db, "SELECT name, size FROM things");
  ASSERT_EQ(query.Step(), SQLITE_ROW);
  EXPECT_EQ(query.Text(0), "a");
  EXPECT_EQ(query.Int(1), 7);
  // An older program that knows only version 1 works with what is there.
  Database::CloseAll();
  db = Database::Get(Scope::kUser);
  EXPECT_EQ(db->EnsureSchema("things", v1), ERROR_SUCCESS);
  // Another module has its own version.
  const std::array<const char*, 1> other = {"CREATE TABLE others(x)"};
  EXPECT_EQ(db->EnsureSchema("others", other), ERROR_SUCCESS);
  EXPECT_EQ(CountRows(*db, "others"), 0);
  // A failing step leaves nothing half-made and is reported.
  const std::array<const char*, 1> broken = {"CREATE TABLE half(x); CREATE TABLE things(y)"};
  EXPECT_NE(db->EnsureSchema("broken", broken), ERROR_SUCCESS);
  EXPECT_EQ(CountRows(*db, "half"), -1);
}

TEST(Database, TransactionsCommitOrRollBackWhole) {
  FreshScopes();
  Database* db = Database::Get(Scope::kUser);
  ASSERT_EQ(db->Exec("CREATE TABLE t(x UNIQUE)"), ERROR_SUCCESS);
  EXPECT_EQ(db->Transaction([&] {
    (void)db->Exec("INSERT INTO t VALUES (1)");
    return ERROR_INVALID_DATA;
  }),
            ERROR_INVALID_DATA);
  EXPECT_EQ(CountRows(*db, "t"), 0);
  // A nested transaction is part of the outer one.
  EXPECT_EQ(db->Transaction([&] {
    (void)db->Exec("INSERT INTO t VALUES (1)");
    const Win32Error inner = db->Transaction([&] { return db->Exec("INSERT INTO t VALUES (1)"); });
    return inner;
  }),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CountRows(*db, "t"), 0);
  // An exception rolls back and does not leave the call.
  EXPECT_EQ(db->Transaction([&]() -> Win32Error {
    (void)db->Exec("INSERT INTO t VALUES (1)");
    throw std::bad_alloc();
  }),
            ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CountRows(*db, "t"), 0);
  EXPECT_EQ(db->Transaction([&] { return db->Exec("INSERT INTO t VALUES (2)"); }), ERROR_SUCCESS);
  EXPECT_EQ(CountRows(*db, "t"), 1);
}

TEST(Database, EnvironmentWithoutOverridesUsesTheDocumentedPlaces) {
  FreshScopes();
  const std::string saved_xdg = getenv("XDG_DATA_HOME");
  const std::string saved_machine = getenv("TESSALINE_MACHINE_DIR");
  unsetenv("XDG_DATA_HOME");
  unsetenv("TESSALINE_MACHINE_DIR");
  const char* home = getenv("HOME");
  EXPECT_EQ(storage::ScopeDirectory(Scope::kUser), std::string(home != nullptr ? home : "/tmp") + "/.local/share/tessaline");
  EXPECT_EQ(storage::ScopeDirectory(Scope::kMachine), "/var/lib/tessaline");
  setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  setenv("TESSALINE_MACHINE_DIR", saved_machine.c_str(), 1);
}

// The error of opening the user scope, in a child process that runs as
// another user when we are root (root reads any file) and as ourselves
// otherwise.
DWORD OpenErrorAsAnotherUser() {
  int result[2];
  if (pipe(result) != 0) return ERROR_INVALID_FUNCTION;
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    Database::CloseAll();
    const DWORD error = Database::Get(Scope::kUser) != nullptr ? ERROR_SUCCESS : GetLastError();
    (void)!write(result[1], &error, sizeof(error));
    _exit(0);
  }
  close(result[1]);
  DWORD error = ERROR_INVALID_FUNCTION;
  if (read(result[0], &error, sizeof(error)) != sizeof(error)) error = ERROR_INVALID_FUNCTION;
  close(result[0]);
  (void)waitpid(child, nullptr, 0);
  return error;
}

// What goes wrong with a scope is reported as what it is.
TEST(Database, UnusableScopesSayWhatIsWrong) {
  const struct {
    const char* what;
    std::function<DWORD()> attempt;
    DWORD expected;
  } cases[] = {
      {"a file that is not a database",
       [] {
         const std::string path = storage::ScopeDatabasePath(Scope::kUser);
         std::filesystem::create_directories(storage::ScopeDirectory(Scope::kUser));
         FILE* file = std::fopen(path.c_str(), "w");
         std::fputs(std::string(4096, 'x').c_str(), file);
         std::fclose(file);
         return Database::Get(Scope::kUser) != nullptr ? ERROR_SUCCESS : GetLastError();
       },
       ERROR_BADDB},
      {"a scope this user may not read",
       [] {
         if (Database::Get(Scope::kUser) == nullptr) return GetLastError();
         Database::CloseAll();
         if (geteuid() != 0) chmod(storage::ScopeDirectory(Scope::kUser).c_str(), 0);
         const DWORD error = OpenErrorAsAnotherUser();
         chmod(storage::ScopeDirectory(Scope::kUser).c_str(), 0700);
         return error;
       },
       ERROR_ACCESS_DENIED},
      {"a database another connection keeps busy past the timeout",
       [] {
         Database* db = Database::Get(Scope::kUser);
         if (db == nullptr) return GetLastError();
         sqlite3* other = nullptr;
         sqlite3_open(storage::ScopeDatabasePath(Scope::kUser).c_str(), &other);
         sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
         const DWORD error = db->Transaction([&] { return db->Exec("CREATE TABLE t(x)"); });
         sqlite3_close(other);
         return error;
       },
       ERROR_BUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScopes();
    EXPECT_EQ(c.attempt(), c.expected);
  }
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// The user scope's folders follow the XDG rules: a relative base directory
// is ignored, missing folders are made for the user alone, and our own
// folder is narrowed to the user when it was left wider.
TEST(Database, UserFoldersFollowTheXdgRules) {
  const std::string saved = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  const std::string fallback = std::string(home != nullptr ? home : "/") + "/.local/share/tessaline";
  const struct {
    const char* data_home;  // relative to the fresh root when it starts with '+'
    std::string expected_directory;
  } places[] = {
      {"relative/data", fallback},
      {"./data", fallback},
      {"+/data", "+/data/tessaline"},
  };
  for (const auto& place : places) {
    const std::string root = FreshScopes();
    const auto resolve = [&](const std::string& text) { return text[0] == '+' ? root + text.substr(1) : text; };
    setenv("XDG_DATA_HOME", resolve(place.data_home).c_str(), 1);
    EXPECT_EQ(storage::ScopeDirectory(Scope::kUser), resolve(place.expected_directory)) << place.data_home;
  }

  const std::string root = FreshScopes();
  setenv("XDG_DATA_HOME", (root + "/new/deeper").c_str(), 1);
  ASSERT_NE(Database::Get(Scope::kUser), nullptr);
  EXPECT_EQ(Mode(root + "/new"), 0700u);
  EXPECT_EQ(Mode(root + "/new/deeper"), 0700u);
  EXPECT_EQ(Mode(root + "/new/deeper/tessaline"), 0700u);

  Database::CloseAll();
  ASSERT_EQ(chmod((root + "/new/deeper/tessaline").c_str(), 0755), 0);
  ASSERT_NE(Database::Get(Scope::kUser), nullptr);
  EXPECT_EQ(Mode(root + "/new/deeper/tessaline"), 0700u);
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tessaline::test
