/*
 * Stores the registry as two SQLite tables in a scope database: keys form a tree by parent id, and
 * values hang off a key id. Every name is kept twice, once as given and once case-folded. Both
 * copies are big-endian UTF-16 blobs, so each lookup, uniqueness rule and sort order works on the
 * folded blob. Connect must run first; it applies the table schema and then seeds the standard key
 * paths. Each write that changes a key also calls Touch to refresh that key's written tick count.
 */
#include "platform/registry/RegistryStore.h"

#include <array>

#include "platform/base/Errors.h"
#include "platform/base/FileTime.h"
#include "platform/registry/Registry.h"

namespace tessaline::registry {
namespace {

using storage::Database;
using storage::ErrorFromSqlite;
using storage::Statement;

// Names are kept as UTF-16 code units, big-endian, so that the byte order of
// the folded names is the order of their code units.
const char* const kCreateTables =
    "CREATE TABLE registry_keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  written INTEGER NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE TABLE registry_values("
    "  key INTEGER NOT NULL REFERENCES registry_keys(id) ON DELETE CASCADE,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;";

// The simple upper-case mapping of the Latin-1, Greek and Cyrillic letters,
// which is what names in practice use; every other code unit is its own fold.
std::u16string FoldOf(std::u16string_view name) {
  // Works on a copy, one code unit at a time, with no surrogate handling. For example, u"Software"
  // folds to u"SOFTWARE" because each lower-case ASCII letter drops by 0x20.
  std::u16string folded(name);
  for (char16_t& c : folded) {
    // The excluded units 0xF7 and 0x3C2 inside these ranges keep their own value.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
      c = static_cast<char16_t>(c - 0x20);
    } else if (c >= 0x450 && c <= 0x45F) {
      c = static_cast<char16_t>(c - 0x50);
    } else if (c == 0xFF) {
      c = 0x178;
    }
  }
  return folded;
}


// Keys every installation of the platform has, so that callers may open
// them without creating them first (trust-anchor provisioning opens the
// machine's ROOT certificates key and requires it to exist).
const std::u16string_view kStandardKeys[][5] = {
    {u"Software", u"Microsoft", u"SystemCertificates", u"MY", u"Certificates"},
    {u"Software", u"Microsoft", u"SystemCertificates", u"CA", u"Certificates"},
    {u"Software", u"Microsoft", u"SystemCertificates", u"ROOT", u"Certificates"},
};

// Writes an SQL blob literal with the same bytes Encode produces: four hex digits per code unit,
// high nibble first. For example, u"MY" becomes X'004D0059'.
std::string HexBlob(std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string literal = "X'";
  for (char16_t c : text) {
    for (int shift : {12, 8, 4, 0}) literal += kHex[(c >> shift) & 15];
  }
  return literal + "'";
}

// The SQL that creates the standard keys (as registry_keys rows), each
// parent found by its own parent and folded name.
std::string StandardKeysSql() {
  std::string sql;
  // An SQL expression that turns SQLite's Unix-seconds clock into the same tick count that Now
  // stores in written.
  const std::string now = "((CAST(strftime('%s', 'now') AS INTEGER) + 11644473600) * 10000000)";
  for (const auto& path : kStandardKeys) {
    // "0" is kHiveRoot, so the first component of each path hangs directly under the hive root.
    std::string parent = "0";
    for (std::u16string_view name : path) {
      const std::string folded = HexBlob(FoldOf(name));
      // INSERT OR IGNORE combined with UNIQUE(parent, folded) means a shared prefix such as
      // Software\Microsoft\SystemCertificates is inserted once. It also lets the script run again
      // without failing.
      sql += "INSERT OR IGNORE INTO registry_keys(parent, name, folded, written) VALUES (" + parent + ", " +
             HexBlob(name) + ", " + folded + ", " + now + ");\n";
      // Each next parent is a subquery wrapping the previous one, so the fifth component's parent
      // nests four SELECTs deep. This lets the script find ids it cannot know in advance.
      parent = "(SELECT id FROM registry_keys WHERE parent = " + parent + " AND folded = " + folded + ")";
    }
  }
  return sql;
}

std::span<const char* const> Migrations() {
  // Both objects are static, so the c_str pointer in the array stays valid for the life of the
  // program. The table script comes first because the key inserts need the tables.
  static const std::string standard_keys = StandardKeysSql();
  static const std::array<const char*, 2> migrations = {kCreateTables, standard_keys.c_str()};
  return migrations;
}

// Two bytes per code unit, high byte first, which matches the byte order assumed by the table
// comment and HexBlob.
std::vector<uint8_t> Encode(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  return bytes;
}

std::u16string Decode(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Reads pairs of bytes; a trailing odd byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
  }
  return text;
}

uint64_t Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeTicks(now);
}

Win32Error StepDone(Statement& statement) {
  const int rc = statement.Step();
  // SQLITE_ROW also counts as success, so a statement that yields a row is not reported as a
  // failure.
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

Win32Error Touch(Database& db, KeyId key) {
  // The hive root has no registry_keys row, so there is nothing to update.
  if (key == kHiveRoot) return ERROR_SUCCESS;
  Statement touch(db, "UPDATE registry_keys SET written = ?2 WHERE id = ?1");
  touch.Bind(1, key).Bind(2, static_cast<int64_t>(Now()));
  return StepDone(touch);
}

}  // namespace

Win32Error Connect(storage::Scope scope, Database** db) {
  Database* database = Database::Get(scope);
  // Takes the error from GetLastError, which Database::Get is expected to have set when it returns
  // null.
  if (database == nullptr) return Win32Error{GetLastError()};
  RETURN_IF_ERROR(database->EnsureSchema("registry", Migrations()));
  *db = database;
  return ERROR_SUCCESS;
}

std::u16string FoldName(std::u16string_view name) { return FoldOf(name); }

Win32Error SplitPath(std::u16string_view path, std::vector<std::u16string_view>* components) {
  components->clear();
  // One trailing separator is tolerated, as the platform does.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  while (true) {
    const size_t end = path.find(u'\\', start);
    // The components are views into PATH, so the caller's string must outlive the vector.
    const std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    // Catches a leading separator, a doubled one or an extra trailing one, such as u"\\A" or
    // u"A\\\\B".
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxRegistryKeyName) return ERROR_INVALID_PARAMETER;
    components->push_back(part);
    if (end == std::u16string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

Win32Error KeyExists(Database& db, KeyId key) {
  if (key == kHiveRoot) return ERROR_SUCCESS;
  Statement query(db, "SELECT 1 FROM registry_keys WHERE id = ?1");
  query.Bind(1, key);
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  // A missing row means the id was deleted, because ids are handed out by AUTOINCREMENT and are
  // never given to a new key.
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(rc);
}

Win32Error FindSubkey(Database& db, KeyId parent, std::u16string_view name, KeyId* out) {
  Statement query(db, "SELECT id FROM registry_keys WHERE parent = ?1 AND folded = ?2");
  // Compares folded names, so u"software" finds the key created as u"Software". *out is written
  // only on success.
  query.Bind(1, parent).BindBlob(2, Encode(FoldName(name)));
  const int rc = query.Step();
  if (rc == SQLITE_ROW) {
    *out = query.Int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorFromSqlite(rc);
}

Win32Error FindPath(Database& db, KeyId base, std::span<const std::u16string_view> path, KeyId* out) {
  KeyId key = base;
  for (std::u16string_view name : path) {
    // Passes &key as both input and output, walking one level per component. On failure *out is
    // left untouched. An empty path yields BASE itself.
    RETURN_IF_ERROR(FindSubkey(db, key, name, &key));
  }
  *out = key;
  return ERROR_SUCCESS;
}

Win32Error CreatePath(Database& db, KeyId base, std::span<const std::u16string_view> path, KeyId* out, bool* created) {
  KeyId key = base;
  bool made = false;
  for (std::u16string_view name : path) {
    KeyId child;
    const Win32Error error = FindSubkey(db, key, name, &child);
    // A new key stores NAME exactly as spelled, while an existing key keeps its first spelling.
    if (error == ERROR_FILE_NOT_FOUND) {
      Statement insert(db, "INSERT INTO registry_keys(parent, name, folded, written) VALUES (?1, ?2, ?3, ?4)");
      insert.Bind(1, key).BindBlob(2, Encode(name)).BindBlob(3, Encode(FoldName(name)));
      insert.Bind(4, static_cast<int64_t>(Now()));
      RETURN_IF_ERROR(StepDone(insert));
      // The id of the row just inserted on this connection.
      child = sqlite3_last_insert_rowid(db.handle());
      made = true;
    } else if (error != ERROR_SUCCESS) {
      return error;
    } else {
      // made is reset for every component, so *created reports only the last one. An empty path
      // reports false.
      made = false;
    }
    key = child;
  }
  *out = key;
  if (created != nullptr) *created = made;
  return ERROR_SUCCESS;
}

Win32Error DeleteSubkey(Database& db, KeyId parent, std::u16string_view name) {
  KeyId key;
  // A missing subkey gives ERROR_FILE_NOT_FOUND from FindSubkey.
  RETURN_IF_ERROR(FindSubkey(db, parent, name, &key));
  Statement children(db, "SELECT 1 FROM registry_keys WHERE parent = ?1 LIMIT 1");
  children.Bind(1, key);
  const int rc = children.Step();
  // Only an empty key may be deleted. The caller must remove the whole subtree from the bottom up.
  if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
  if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
  // The key's values are left to the ON DELETE CASCADE on registry_values.
  Statement remove(db, "DELETE FROM registry_keys WHERE id = ?1");
  remove.Bind(1, key);
  RETURN_IF_ERROR(StepDone(remove));
  // Deleting a subkey counts as a change to PARENT, so its written time moves forward.
  return Touch(db, parent);
}

Win32Error ListSubkeys(Database& db, KeyId key, std::vector<SubkeyName>* out) {
  out->clear();
  // The folded blob is big-endian, so byte order equals code-unit order. For example, u"b" sorts
  // after u"A" because it folds to u"B".
  Statement query(db, "SELECT name, written FROM registry_keys WHERE parent = ?1 ORDER BY folded");
  query.Bind(1, key);
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    out->push_back({Decode(query.Blob(0)), static_cast<uint64_t>(query.Int(1))});
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

Win32Error GetValue(Database& db, KeyId key, std::u16string_view name, DWORD* type, std::vector<uint8_t>* data) {
  Statement query(db, "SELECT type, data FROM registry_values WHERE key = ?1 AND folded = ?2");
  query.Bind(1, key).BindBlob(2, Encode(FoldName(name)));
  const int rc = query.Step();
  if (rc == SQLITE_ROW) {
    *type = static_cast<DWORD>(query.Int(0));
    *data = query.Blob(1);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorFromSqlite(rc);
}

Win32Error SetValue(Database& db, KeyId key, std::u16string_view name, DWORD type, std::span<const uint8_t> data) {
  // A value needs a key row to hang off, and the hive roots have none.
  if (key == kHiveRoot) return ERROR_ACCESS_DENIED;  // the hive roots hold keys only
  // The conflict target (key, folded) keeps one row per case-folded name. For example, setting
  // u"path" after u"Path" replaces the data and renames the row to u"path".
  Statement upsert(db,
                   "INSERT INTO registry_values(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key, folded) DO UPDATE SET name = excluded.name, type = excluded.type, "
                   "data = excluded.data");
  upsert.Bind(1, key).BindBlob(2, Encode(name)).BindBlob(3, Encode(FoldName(name)));
  upsert.Bind(4, static_cast<int64_t>(type)).BindBlob(5, data);
  RETURN_IF_ERROR(StepDone(upsert));
  return Touch(db, key);
}

Win32Error DeleteValue(Database& db, KeyId key, std::u16string_view name) {
  Statement remove(db, "DELETE FROM registry_values WHERE key = ?1 AND folded = ?2");
  remove.Bind(1, key).BindBlob(2, Encode(FoldName(name)));
  RETURN_IF_ERROR(StepDone(remove));
  // Zero changed rows means no value by that name existed, and in that case the key's written time
  // is left alone.
  if (sqlite3_changes(db.handle()) == 0) return ERROR_FILE_NOT_FOUND;
  return Touch(db, key);
}

Win32Error ListSubkeyValues(Database& db, KeyId key, std::u16string_view value_name, std::vector<SubkeyValue>* out) {
  out->clear();
  // The inner join drops subkeys that lack the value, so only subkeys holding VALUE_NAME are
  // listed.
  Statement query(db,
                  "SELECT k.name, v.data FROM registry_keys k JOIN registry_values v ON v.key = k.id "
                  "WHERE k.parent = ?1 AND v.folded = ?2 ORDER BY k.folded");
  query.Bind(1, key).BindBlob(2, Encode(FoldName(value_name)));
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) out->push_back({Decode(query.Blob(0)), query.Blob(1)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

}  // namespace tessaline::registry
