/*
 * Registry functions over a per-scope database. Open keys are OpenKey records (scope, key id,
 * requested access) in a process-wide handle table; HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE
 * resolve to fixed hive roots with full access and never enter it. Each function runs inside
 * Exported, turns its handle into a record and database through Resolve or ResolvePath, checks
 * access, then reads, or writes inside a database transaction. A scope without a database reads as
 * a lone hive root with no subkeys or values, and writing to it is refused.
 */
#include "platform/registry/Registry.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/ExceptionBoundary.h"
#include "platform/base/FileTime.h"
#include "platform/base/TwoCallOutput.h"
#include "platform/base/HandleTable.h"
#include "platform/registry/RegistryStore.h"

namespace {

using tessaline::registry::KeyId;
using tessaline::storage::Database;
using tessaline::storage::Scope;
namespace reg = tessaline::registry;

// A requested access with any of these bits is a write request; opening with one fails unless the
// scope's database exists and is writable.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | 0x00040000 |
                                0x00080000;  // WRITE_DAC, WRITE_OWNER
// Values larger than this are refused rather than stored.
constexpr DWORD kMaxValueSize = 16u << 20;

struct OpenKey {
  Scope scope;
  KeyId id;
  REGSAM access;
};

// Handles are numbers handed out once and never reused; a handle not in
// the table is stale or forged.
tessaline::HandleTable<OpenKey>& Handles() {
  static tessaline::HandleTable<OpenKey> table(0x4000, 4);
  return table;
}

// Each open makes its own record and number, so opening the same key twice gives two handles, each
// to be closed.
HKEY AddHandle(const OpenKey& key) { return reinterpret_cast<HKEY>(Handles().Add(std::make_shared<OpenKey>(key))); }

// The open key behind HANDLE, the two hive roots included.
bool FindHandle(HKEY handle, OpenKey* out) {
  if (handle == HKEY_CURRENT_USER || handle == HKEY_LOCAL_MACHINE) {
    *out = {handle == HKEY_CURRENT_USER ? Scope::kUser : Scope::kMachine, reg::kHiveRoot, KEY_ALL_ACCESS};
    return true;
  }
  const std::shared_ptr<OpenKey> key = Handles().Find(reinterpret_cast<uintptr_t>(handle));
  // A number absent from the table, closed or never issued, gives false, which callers report as
  // ERROR_INVALID_HANDLE.
  if (!key) return false;
  *out = *key;
  return true;
}

// Null is read as an empty name, so callers treat null and an empty string alike.
std::u16string_view View(LPCWSTR text) { return text == nullptr ? std::u16string_view() : std::u16string_view(text); }

// Resolves HKEY to its open key and database. ERROR_FILE_NOT_FOUND from
// Connect means a read-only scope without a registry: *db is then null and
// only the hive root exists.
Win32Error Resolve(HKEY hKey, OpenKey* key, Database** db) {
  if (!FindHandle(hKey, key)) return ERROR_INVALID_HANDLE;
  *db = nullptr;
  const Win32Error error = reg::Connect(key->scope, db);
  // Example: with no machine database, a handle on HKEY_LOCAL_MACHINE resolves with a null
  // database, while a handle on any key below it returns ERROR_KEY_DELETED.
  if (error == ERROR_FILE_NOT_FOUND) return key->id == reg::kHiveRoot ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  RETURN_IF_ERROR(error);
  // A key opened earlier may have been deleted since; its handle then fails here.
  return reg::KeyExists(**db, key->id);
}

// Resolve, then the path of LPSUBKEY below that key split into its names.
Win32Error ResolvePath(HKEY hKey, LPCWSTR lpSubKey, OpenKey* key, Database** db,
                       std::vector<std::u16string_view>* path) {
  RETURN_IF_ERROR(Resolve(hKey, key, db));
  // An empty or null subkey yields an empty path, which callers treat as the key itself.
  return reg::SplitPath(View(lpSubKey), path);
}

// A handle opened with access 0 cannot write even on a writable database.
bool Writable(const OpenKey& key, Database* db) { return db != nullptr && db->writable() && key.access != 0; }

// Runs the body of an exported registry function: nothing thrown leaves
// the interface, it comes back as the error it stands for.
template <typename Body>
LSTATUS Exported(Body&& body) noexcept {
  return tessaline::ExceptionBoundary<LSTATUS>(std::forward<Body>(body), ERROR_NOT_ENOUGH_MEMORY, ERROR_INTERNAL_ERROR);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return Exported([&]() -> LSTATUS {
    (void)ulOptions;
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey key;
    Database* db;
    std::vector<std::u16string_view> path;
    RETURN_IF_ERROR(ResolvePath(hKey, lpSubKey, &key, &db, &path));
    KeyId id = key.id;
    if (!path.empty()) {
      // Without a database only the root exists, so any named subkey is not found.
      if (db == nullptr) return ERROR_FILE_NOT_FOUND;
      RETURN_IF_ERROR(reg::FindPath(*db, key.id, path, &id));
    }
    // Only the database is checked here; the access of the handle opened from is not.
    if ((samDesired & kWriteAccess) != 0 && (db == nullptr || !db->writable())) return ERROR_ACCESS_DENIED;
    *phkResult = AddHandle({key.scope, id, samDesired});
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, DWORD* lpdwDisposition) {
  return Exported([&]() -> LSTATUS {
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)lpSecurityAttributes;
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey key;
    Database* db;
    std::vector<std::u16string_view> path;
    RETURN_IF_ERROR(ResolvePath(hKey, lpSubKey, &key, &db, &path));

    KeyId id = key.id;
    bool created = false;
    // A missing database counts as a missing path, so the create branch below refuses it with
    // ERROR_ACCESS_DENIED.
    Win32Error error = db == nullptr ? ERROR_FILE_NOT_FOUND : reg::FindPath(*db, key.id, path, &id);
    if (error == ERROR_FILE_NOT_FOUND) {
      // Creating needs a writable database and KEY_CREATE_SUB_KEY on the parent handle; opening an
      // existing key needs neither.
      if (!Writable(key, db) || (key.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      // The whole path is created in one transaction; created tells whether a new key was made.
      error = db->Transaction([&] { return reg::CreatePath(*db, key.id, path, &id, &created); });
    }
    RETURN_IF_ERROR(error);
    if ((samDesired & kWriteAccess) != 0 && !db->writable()) return ERROR_ACCESS_DENIED;
    *phkResult = AddHandle({key.scope, id, samDesired});
    if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return Exported([&]() -> LSTATUS {
    (void)Reserved;
    // A null lpData with cbData 0 stores an empty value.
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    // The name limit counts UTF-16 code units.
    if (cbData > kMaxValueSize || View(lpValueName).size() > kMaxRegistryValueName) return ERROR_INVALID_PARAMETER;
    OpenKey key;
    Database* db;
    RETURN_IF_ERROR(Resolve(hKey, &key, &db));
    if (!Writable(key, db) || (key.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::span<const uint8_t> data(lpData, cbData);
    return static_cast<LSTATUS>(db->Transaction([&]() -> Win32Error {
      // The key may have been deleted by another process since it was opened.
      RETURN_IF_ERROR(reg::KeyExists(*db, key.id));
      return reg::SetValue(*db, key.id, View(lpValueName), dwType, data);
    }));
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  return Exported([&]() -> LSTATUS {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    OpenKey key;
    Database* db;
    RETURN_IF_ERROR(Resolve(hKey, &key, &db));
    // Without a database there are no values, not even on the root.
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    DWORD type;
    std::vector<uint8_t> data;
    RETURN_IF_ERROR(reg::GetValue(*db, key.id, View(lpValueName), &type, &data));
    if (lpType != nullptr) *lpType = type;
    // The caller asked only for the type, or whether the value exists.
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    // Sizing and short-buffer results are left to CopyOutput.
    return static_cast<LSTATUS>(tessaline::CopyOutput(data, lpData, lpcbData));
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved, LPWSTR lpClass,
                      DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  return Exported([&]() -> LSTATUS {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey key;
    Database* db;
    RETURN_IF_ERROR(Resolve(hKey, &key, &db));
    // The root of a scope without a database has no subkeys, so enumeration ends at index 0.
    if (db == nullptr) return ERROR_NO_MORE_ITEMS;
    std::vector<reg::SubkeyName> names;
    // The list is read anew on each call, so keys added or deleted between calls shift what an
    // index names.
    RETURN_IF_ERROR(reg::ListSubkeys(*db, key.id, &names));
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& name = names[dwIndex].name;
    // The count includes the terminator on input and excludes it on output: "Run" needs at least 4
    // and sets *lpcchName to 3.
    if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.data(), name.size() * sizeof(char16_t));
    lpName[name.size()] = u'\0';
    *lpcchName = static_cast<DWORD>(name.size());
    // No class is stored, so an empty one is written whenever a buffer is given.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
      lpClass[0] = u'\0';
      *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = tessaline::FileTimeFromTicks(names[dwIndex].written);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return Exported([&]() -> LSTATUS {
    // An empty name would mean the key itself; refuse it rather than delete
    // what the caller holds open.
    if (lpSubKey == nullptr || *lpSubKey == u'\0') return ERROR_INVALID_PARAMETER;
    OpenKey key;
    Database* db;
    std::vector<std::u16string_view> path;
    RETURN_IF_ERROR(ResolvePath(hKey, lpSubKey, &key, &db, &path));
    // Refuses a subkey that splits into no names.
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    KeyId parent;
    // The parent is every name but the last: "A\B\C" gives parent A\B and target C.
    RETURN_IF_ERROR(reg::FindPath(*db, key.id, std::span(path).first(path.size() - 1), &parent));
    KeyId target;
    // The target is looked up before writability is checked, so a missing key reports
    // ERROR_FILE_NOT_FOUND even on a read-only database.
    RETURN_IF_ERROR(reg::FindSubkey(*db, parent, path.back(), &target));
    if (!db->writable()) return ERROR_ACCESS_DENIED;
    return static_cast<LSTATUS>(db->Transaction([&] { return reg::DeleteSubkey(*db, parent, path.back()); }));
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Exported([&]() -> LSTATUS {
    OpenKey key;
    Database* db;
    RETURN_IF_ERROR(Resolve(hKey, &key, &db));
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    // Deleting a value needs KEY_SET_VALUE on the handle, as setting one does.
    if (!Writable(key, db) || (key.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return static_cast<LSTATUS>(db->Transaction([&] { return reg::DeleteValue(*db, key.id, View(lpValueName)); }));
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  return Exported([&]() -> LSTATUS {
    // The roots are never in the table, so closing them succeeds and changes nothing.
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    // Numbers are never reused, so closing a handle a second time fails.
    return Handles().Remove(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}
