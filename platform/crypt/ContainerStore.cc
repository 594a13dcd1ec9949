/*
 * Keeps key containers and their keys in two SQLite tables of the user database, behind the static
 * methods of ContainerStore. Every method runs through WithDatabase, which fetches the database,
 * holds its lock, sets up the schema and maps the error. Methods that change data also run in a
 * transaction, and InContainer first resolves the container's row id through FindContainer. Keys
 * are rows keyed by container id and key specification, so a container holds at most one key per
 * specification. SQLite step results become Windows errors, and "no row" becomes NTE_BAD_KEYSET or
 * NTE_NO_KEY depending on what was missing.
 */
#include "platform/crypt/ContainerStore.h"

#include "platform/base/Errors.h"
#include "platform/base/Result.h"
#include "platform/storage/Database.h"

namespace tessaline::crypt {
namespace {

using storage::Database;
using storage::ErrorFromSqlite;
using storage::Scope;
using storage::Statement;

// Each entry takes the tables one version further.
constexpr const char* kMigrations[] = {
    "CREATE TABLE IF NOT EXISTS crypt_containers ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  provider TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  UNIQUE (provider, name));"
    "CREATE TABLE IF NOT EXISTS crypt_keys ("
    "  container INTEGER NOT NULL REFERENCES crypt_containers(id) ON DELETE CASCADE,"
    "  key_spec INTEGER NOT NULL,"
    "  algorithm INTEGER NOT NULL,"
    "  bits INTEGER NOT NULL,"
    "  exportable INTEGER NOT NULL,"
    "  private_key BLOB NOT NULL,"
    "  certificate BLOB,"
    "  PRIMARY KEY (container, key_spec));",
};

// A database that cannot be read as one fails the key container with the
// error that says so (the registry's own code names the registry).
Win32Error ContainerError(DWORD error) { return error == ERROR_BADDB ? ERROR_DATABASE_FAILURE : Win32Error{error}; }

// Runs FN with the user database, its tables in place.
template <typename Fn>
Win32Error WithDatabase(Fn&& fn) {
  // Only the user scope holds containers. When the database is null, the reason is taken from the
  // thread's last error.
  Database* db = Database::Get(Scope::kUser);
  if (db == nullptr) return ContainerError(GetLastError());
  // The lock is held through the schema setup and all of FN, and is released when lock goes out of
  // scope.
  const auto lock = db->Lock();
  // Schema setup under the "crypt" name runs on every call, so the tables exist before FN runs.
  const Win32Error error = db->EnsureSchema("crypt", kMigrations);
  if (error != ERROR_SUCCESS) return ContainerError(error);
  // FN's result also passes through ContainerError, so ERROR_BADDB from any query becomes
  // ERROR_DATABASE_FAILURE.
  return ContainerError(fn(*db));
}

// Finds the container's row id; NTE_BAD_KEYSET when there is none.
Win32Error FindContainer(Database& db, const std::string& provider, const std::string& name, int64_t* id) {
  // The UNIQUE (provider, name) constraint means at most one row can match.
  Statement find(db, "SELECT id FROM crypt_containers WHERE provider = ?1 AND name = ?2");
  if (!find.ok()) return find.error();
  find.Bind(1, provider).Bind(2, name);
  const int rc = find.Step();
  // SQLITE_DONE on the first step means no row matched.
  if (rc == SQLITE_DONE) return ErrorFromResult(NTE_BAD_KEYSET);
  if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
  *id = find.Int(0);
  return ERROR_SUCCESS;
}

// Runs FN(db, id) as one transaction on the user database, ID the row of
// the named container; NTE_BAD_KEYSET when there is none.
template <typename Fn>
Win32Error InContainer(const std::string& provider, const std::string& name, Fn&& fn) {
  return WithDatabase([&](Database& db) {
    // The lookup and FN's changes run in one transaction, so they commit or roll back together.
    return db.Transaction([&]() -> Win32Error {
      int64_t id = 0;
      RETURN_IF_ERROR(FindContainer(db, provider, name, &id));
      return fn(db, id);
    });
  });
}

// An insert, update or delete must finish in a single step. SQLITE_ROW or any error becomes a
// Windows error, and a statement that failed to prepare reports its own error.
Win32Error StepDone(Statement& statement) {
  if (!statement.ok()) return statement.error();
  const int rc = statement.Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

}  // namespace

Win32Error ContainerStore::Create(const std::string& provider, const std::string& name) {
  return WithDatabase([&](Database& db) {
    return db.Transaction([&]() -> Win32Error {
      int64_t id = 0;
      // Checks and inserts inside one transaction. An existing container gives NTE_EXISTS, and any
      // lookup error other than "not found" is returned unchanged.
      const Win32Error found = FindContainer(db, provider, name, &id);
      if (found == ERROR_SUCCESS) return ErrorFromResult(NTE_EXISTS);
      if (found != ErrorFromResult(NTE_BAD_KEYSET)) return found;
      Statement insert(db, "INSERT INTO crypt_containers (provider, name) VALUES (?1, ?2)");
      insert.Bind(1, provider).Bind(2, name);
      return StepDone(insert);
    });
  });
}

Win32Error ContainerStore::Delete(const std::string& provider, const std::string& name) {
  return InContainer(provider, name, [&](Database& db, int64_t id) -> Win32Error {
    // Key rows are removed explicitly before the container, so the delete does not rely on the ON
    // DELETE CASCADE clause, which SQLite applies only when foreign keys are turned on.
    Statement keys(db, "DELETE FROM crypt_keys WHERE container = ?1");
    keys.Bind(1, id);
    RETURN_IF_ERROR(StepDone(keys));
    Statement container(db, "DELETE FROM crypt_containers WHERE id = ?1");
    container.Bind(1, id);
    return StepDone(container);
  });
}

Win32Error ContainerStore::Exists(const std::string& provider, const std::string& name, bool* exists) {
  return WithDatabase([&](Database& db) -> Win32Error {
    int64_t id = 0;
    const Win32Error found = FindContainer(db, provider, name, &id);
    // A missing container is not an error here and just sets *exists false. On a database error,
    // *exists is left untouched.
    if (found != ERROR_SUCCESS && found != ErrorFromResult(NTE_BAD_KEYSET)) return found;
    *exists = found == ERROR_SUCCESS;
    return ERROR_SUCCESS;
  });
}

Win32Error ContainerStore::List(const std::string& provider, std::vector<std::string>* names) {
  return WithDatabase([&](Database& db) -> Win32Error {
    // AUTOINCREMENT ids only grow, so ordering by id gives creation order even after deletions.
    Statement list(db, "SELECT name FROM crypt_containers WHERE provider = ?1 ORDER BY id");
    if (!list.ok()) return list.error();
    list.Bind(1, provider);
    std::vector<std::string> result;
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) result.push_back(list.Text(0));
    if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    *names = std::move(result);
    return ERROR_SUCCESS;
  });
}

Win32Error ContainerStore::PutKey(const std::string& provider, const std::string& name, const StoredKey& key) {
  return InContainer(provider, name, [&](Database& db, int64_t id) -> Win32Error {
    // The primary key (container, key_spec) makes OR REPLACE overwrite any earlier key of the same
    // specification, certificate included.
    Statement put(db,
                  "INSERT OR REPLACE INTO crypt_keys "
                  "(container, key_spec, algorithm, bits, exportable, private_key, certificate) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    put.Bind(1, id)
        .Bind(2, int64_t{key.key_spec})
        .Bind(3, int64_t{key.algorithm})
        .Bind(4, int64_t{key.bits})
        .Bind(5, int64_t{key.exportable ? 1 : 0})
        .BindBlob(6, key.private_key);
    // An empty certificate is stored as NULL, which GetKey and Summaries read as "none attached".
    if (key.certificate.empty()) {
      put.BindNull(7);
    } else {
      put.BindBlob(7, key.certificate);
    }
    return StepDone(put);
  });
}

Win32Error ContainerStore::GetKey(const std::string& provider, const std::string& name, DWORD key_spec,
                                  StoredKey* key) {
  return WithDatabase([&](Database& db) -> Win32Error {
    int64_t id = 0;
    // This method only reads, so it uses no transaction. The container lookup and the key query
    // still run under the database lock.
    RETURN_IF_ERROR(FindContainer(db, provider, name, &id));
    Statement get(db,
                  "SELECT algorithm, bits, exportable, private_key, certificate FROM crypt_keys "
                  "WHERE container = ?1 AND key_spec = ?2");
    if (!get.ok()) return get.error();
    get.Bind(1, id).Bind(2, int64_t{key_spec});
    const int rc = get.Step();
    // A container that exists but has no key of this specification gives NTE_NO_KEY, as opposed to
    // NTE_BAD_KEYSET for a missing container.
    if (rc == SQLITE_DONE) return ErrorFromResult(NTE_NO_KEY);
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    StoredKey result;
    result.key_spec = key_spec;
    result.algorithm = static_cast<ALG_ID>(get.Int(0));
    result.bits = static_cast<DWORD>(get.Int(1));
    result.exportable = get.Int(2) != 0;
    result.private_key = get.Blob(3);
    // A NULL certificate column leaves result.certificate empty.
    if (!get.IsNull(4)) result.certificate = get.Blob(4);
    *key = std::move(result);
    return ERROR_SUCCESS;
  });
}

Win32Error ContainerStore::SetCertificate(const std::string& provider, const std::string& name, DWORD key_spec,
                                          const std::vector<uint8_t>& certificate) {
  return InContainer(provider, name, [&](Database& db, int64_t id) -> Win32Error {
    Statement set(db, "UPDATE crypt_keys SET certificate = ?1 WHERE container = ?2 AND key_spec = ?3");
    set.BindBlob(1, certificate).Bind(2, id).Bind(3, int64_t{key_spec});
    RETURN_IF_ERROR(StepDone(set));
    // The UPDATE succeeds even when it matches zero rows, so the change count decides the result:
    // no row for KEY_SPEC gives NTE_NO_KEY.
    return sqlite3_changes(db.handle()) == 1 ? ERROR_SUCCESS : ErrorFromResult(NTE_NO_KEY);
  });
}

Win32Error ContainerStore::Summaries(const std::optional<std::string>& provider, std::vector<ContainerSummary>* out) {
  return WithDatabase([&](Database& db) -> Win32Error {
    // The LEFT JOIN keeps a container with no keys as one row whose key columns are NULL. A null
    // ?1 matches every provider.
    Statement list(db,
                   "SELECT c.provider, c.name, k.key_spec, k.algorithm, k.bits, k.exportable, "
                   "       k.certificate IS NOT NULL "
                   "FROM crypt_containers c LEFT JOIN crypt_keys k ON k.container = c.id "
                   "WHERE ?1 IS NULL OR c.provider = ?1 ORDER BY c.id, k.key_spec");
    if (!list.ok()) return list.error();
    if (provider) {
      list.Bind(1, *provider);
    } else {
      list.BindNull(1);
    }
    std::vector<ContainerSummary> result;
    // Rows arrive ordered by container id, so a new summary starts whenever the provider or name
    // differs from the previous row. Example: container A with keys 1 and 2 and container B with
    // none give rows (A,1), (A,2), (B,NULL), which become two summaries, A with two keys and B
    // with none.
    std::string last_provider, last_name;
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
      std::string row_provider = list.Text(0), row_name = list.Text(1);
      if (result.empty() || row_provider != last_provider || row_name != last_name) {
        result.push_back({row_provider, row_name, {}});
        last_provider = row_provider;
        last_name = row_name;
      }
      // A NULL key_spec marks a keyless container, whose summary is kept with an empty key list.
      if (list.IsNull(2)) continue;
      KeySummary key;
      key.key_spec = static_cast<DWORD>(list.Int(2));
      key.algorithm = static_cast<ALG_ID>(list.Int(3));
      key.bits = static_cast<DWORD>(list.Int(4));
      key.exportable = list.Int(5) != 0;
      // The query returns 1 or 0 for "certificate IS NOT NULL" rather than the blob itself, so no
      // certificate data is read.
      key.has_certificate = list.Int(6) != 0;
      result.back().keys.push_back(std::move(key));
    }
    if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    *out = std::move(result);
    return ERROR_SUCCESS;
  });
}

Win32Error ContainerStore::ReplacePrivateKey(const std::string& provider, const std::string& name, DWORD key_spec,
                                             std::span<const uint8_t> expected, std::span<const uint8_t> replacement) {
  return InContainer(provider, name, [&](Database& db, int64_t id) -> Win32Error {
    // The private_key = ?4 condition makes this a compare-and-swap: the row changes only while it
    // still holds EXPECTED.
    Statement replace(db,
                      "UPDATE crypt_keys SET private_key = ?1 "
                      "WHERE container = ?2 AND key_spec = ?3 AND private_key = ?4");
    replace.BindBlob(1, replacement).Bind(2, id).Bind(3, int64_t{key_spec}).BindBlob(4, expected);
    // The number of changed rows is not checked, so a mismatch also returns ERROR_SUCCESS.
    return StepDone(replace);
  });
}

Win32Error ContainerStore::AnyPrivateKeyStartingWith(std::span<const uint8_t> prefix, bool* found) {
  return WithDatabase([&](Database& db) -> Win32Error {
    // Searches every container of every provider. substr on a blob counts bytes, so the first
    // prefix.size() bytes of each key are compared with PREFIX, and LIMIT 1 stops at the first
    // match.
    Statement any(db, "SELECT 1 FROM crypt_keys WHERE substr(private_key, 1, ?1) = ?2 LIMIT 1");
    // A statement that fails to prepare is reported here as ERROR_INTERNAL_ERROR, not as its own
    // error.
    if (!any.ok()) return ERROR_INTERNAL_ERROR;
    any.Bind(1, static_cast<int64_t>(prefix.size())).BindBlob(2, prefix);
    const int rc = any.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    *found = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
  });
}

}  // namespace tessaline::crypt
