#include "platform/storage/Database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/UserDirectories.h"

namespace tessaline::storage {
namespace {

constexpr int kBusyTimeoutMs = 10000;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

// Creates DIR and its missing parents with MODE for the last component and
// PARENT_MODE for the others.
bool MakeDirectories(const std::string& dir, mode_t mode, mode_t parent_mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirectories(dir.substr(0, slash), parent_mode, parent_mode)) return false;
  }
  if (mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;
  // The process's umask must not narrow what the scope promises (a machine
  // scope that ordinary users cannot read).
  return chmod(dir.c_str(), mode) == 0;
}

std::mutex& ConnectionsMutex() {
  static std::mutex m;
  return m;
}

std::map<Scope, std::unique_ptr<Database>>& Connections() {
  static std::map<Scope, std::unique_ptr<Database>> connections;
  return connections;
}

// A database file URI for PATH, every byte that could mean something in a URI
// escaped.
std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// Opens a database this user may only read. A WAL database needs its -shm
// file; when it is missing and this user cannot create it, no writer has the
// database open, so it is opened as immutable (read straight from the file).
int OpenReadOnly(const std::string& path, sqlite3** db) {
  int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return SQLITE_OK;
  sqlite3_close(*db);
  *db = nullptr;
  const std::string uri = FileUri(path) + "?immutable=1";
  return sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
}

// Takes group and other permissions off DIR when this user owns it.
void NarrowToOwner(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) != 0) {
    (void)chmod(dir.c_str(), st.st_mode & 0700);
  }
}

// Reads the schema once, so that a file that is not a database, one this
// user may not read, or one kept busy, is reported as what it is rather
// than failing later queries for no visible reason.
Win32Error Probe(sqlite3* db) {
  const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return ERROR_SUCCESS;
  if ((rc & 0xFF) == SQLITE_CANTOPEN || (rc & 0xFF) == SQLITE_IOERR) return ERROR_ACCESS_DENIED;
  return ErrorFromSqlite(rc);
}

}  // namespace

std::string ScopeDirectory(Scope scope) {
  if (scope == Scope::kMachine) return EnvOr("TESSALINE_MACHINE_DIR", "/var/lib/tessaline");
  return XdgBaseDirectory("XDG_DATA_HOME", "/.local/share") + "/tessaline";
}

std::string ScopeDatabasePath(Scope scope) {
  return ScopeDirectory(scope) + (scope == Scope::kMachine ? "/machine.db" : "/user.db");
}

Win32Error ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_CONSTRAINT:
      return ERROR_ALREADY_EXISTS;
    default:
      return ERROR_INTERNAL_ERROR;
  }
}

Database* Database::Get(Scope scope) {
  std::lock_guard<std::mutex> lock(ConnectionsMutex());
  auto& connections = Connections();
  auto it = connections.find(scope);
  if (it != connections.end()) return it->second.get();

  const std::string dir = ScopeDirectory(scope);
  const std::string path = ScopeDatabasePath(scope);
  const mode_t dir_mode = scope == Scope::kMachine ? 0755 : 0700;
  const mode_t file_mode = scope == Scope::kMachine ? 0644 : 0600;

  // The user's folders are created for the user alone, as the XDG rules
  // ask; a folder of ours left wider than that is narrowed.
  const bool dir_ok = MakeDirectories(dir, dir_mode, scope == Scope::kMachine ? 0755 : 0700);
  if (dir_ok && scope == Scope::kUser) NarrowToOwner(dir);
  struct stat file;
  const bool exists = stat(path.c_str(), &file) == 0;
  if (!exists && errno != ENOENT && errno != ENOTDIR) {
    // The scope is there, but not for this user: not an empty scope.
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool can_write = dir_ok && access(dir.c_str(), W_OK) == 0 && (!exists || access(path.c_str(), W_OK) == 0);

  sqlite3* db = nullptr;
  int rc;
  if (can_write) {
    // The umask must not widen or narrow what the scope promises.
    const mode_t old_mask = umask(0777 & ~file_mode);
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    umask(old_mask);
    if (rc == SQLITE_OK) chmod(path.c_str(), file_mode);
  } else if (exists) {
    rc = OpenReadOnly(path, &db);
  } else {
    // Nothing to read and no right to create: an empty, read-only scope.
    rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    SetLastError(can_write ? ErrorFromSqlite(rc) : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  const Win32Error probed = Probe(db);
  if (probed != ERROR_SUCCESS) {
    sqlite3_close(db);
    SetLastError(probed);
    return nullptr;
  }
  if (can_write) {
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // Every commit is on the disk before the call that made it returns, so
    // no answer ever reports a key or certificate that a power failure
    // could still take back (one sync of the log per commit).
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (scope == Scope::kMachine) {
      // Keep the -wal and -shm files when the last writer closes: users who
      // may only read the machine scope cannot create them, and without them
      // they could not read a WAL database at all.
      int persist = 1;
      sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      // ...emptied when the last writer closes, so readers find it clean.
      sqlite3_exec(db, "PRAGMA journal_size_limit=1048576", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  auto database = std::unique_ptr<Database>(new Database(scope, db, can_write));
  Database* raw = database.get();
  connections[scope] = std::move(database);
  return raw;
}

void Database::CloseAll() {
  std::lock_guard<std::mutex> lock(ConnectionsMutex());
  Connections().clear();
}

Database::~Database() { sqlite3_close_v2(db_); }

Win32Error Database::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return ErrorFromSqlite(rc);
}

Win32Error Database::Transaction(const std::function<Win32Error()>& fn) {
  if (!writable_) return ERROR_ACCESS_DENIED;
  // Nothing thrown may leave FN: the transaction would stay open on the
  // shared connection.
  const auto run = [&fn] { return ExceptionBoundary<Win32Error>(fn, ERROR_NOT_ENOUGH_MEMORY, ERROR_INTERNAL_ERROR); };
  if (transaction_depth_ > 0) {
    // Nested: part of the outer transaction.
    ++transaction_depth_;
    const Win32Error error = run();
    --transaction_depth_;
    return error;
  }
  RETURN_IF_ERROR(Exec("BEGIN IMMEDIATE"));
  ++transaction_depth_;
  Win32Error error = run();
  --transaction_depth_;
  if (error == ERROR_SUCCESS) {
    error = Exec("COMMIT");
    if (error == ERROR_SUCCESS) return ERROR_SUCCESS;
  }
  (void)Exec("ROLLBACK");
  // Tables created inside the transaction are gone again: check anew.
  current_modules_.clear();
  return error;
}

Win32Error Database::SchemaVersion(std::string_view module, int64_t* version) {
  *version = 0;
  Statement table(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tessaline_schema'");
  int rc = table.Step();
  if (rc == SQLITE_DONE) return ERROR_SUCCESS;
  if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
  Statement query(*this, "SELECT version FROM tessaline_schema WHERE module = ?1");
  query.Bind(1, module);
  rc = query.Step();
  if (rc == SQLITE_ROW) *version = query.Int(0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

Win32Error Database::EnsureSchema(std::string_view module, std::span<const char* const> migrations) {
  if (std::find(current_modules_.begin(), current_modules_.end(), module) != current_modules_.end()) {
    return ERROR_SUCCESS;
  }
  const auto target = static_cast<int64_t>(migrations.size());
  int64_t version = 0;
  RETURN_IF_ERROR(SchemaVersion(module, &version));
  if (version < target && !writable_) return version > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  for (int64_t step = version; step < target; ++step) {
    RETURN_IF_ERROR(Transaction([&]() -> Win32Error {
      RETURN_IF_ERROR(
          Exec("CREATE TABLE IF NOT EXISTS tessaline_schema(module TEXT PRIMARY KEY, version INTEGER NOT NULL)"));
      int64_t now = 0;
      RETURN_IF_ERROR(SchemaVersion(module, &now));
      if (now > step) return ERROR_SUCCESS;  // another process got there first
      RETURN_IF_ERROR(Exec(migrations[static_cast<size_t>(step)]));
      Statement record(*this,
                       "INSERT INTO tessaline_schema(module, version) VALUES (?1, ?2) "
                       "ON CONFLICT(module) DO UPDATE SET version = excluded.version");
      record.Bind(1, module).Bind(2, step + 1);
      return ErrorFromSqlite(record.Step());
    }));
  }
  current_modules_.emplace_back(module);
  return ERROR_SUCCESS;
}

Statement::Statement(Database& db, const char* sql) {
  prepared_ = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
  if (prepared_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (prepared_ == SQLITE_OK) prepared_ = SQLITE_ERROR;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int index, std::span<const uint8_t> blob) {
  static const uint8_t kEmpty = 0;
  sqlite3_bind_blob(stmt_, index, blob.empty() ? &kEmpty : blob.data(), static_cast<int>(blob.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

int Statement::Step() { return stmt_ == nullptr ? prepared_ : sqlite3_step(stmt_); }

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::vector<uint8_t> Statement::Blob(int column) const {
  const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return blob == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(blob, blob + size);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

}  // namespace tessaline::storage
