// A CA chain document from arbitrary bytes through the whole import: XML
// parsing, root entries to the registry, the bundle to the "CA" store. The
// rule: whatever the document says, the only things written are subkeys of
// the machine's trusted-root key holding a "Blob" value and certificates of
// the machine's "CA" store; the user's scope is never touched.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Tessaline/CertificateChainImport.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/registry/RegistryStore.h"
#include "platform/storage/Database.h"

namespace {

namespace fs = std::filesystem;
using tessaline::storage::Database;
using tessaline::storage::Scope;

using tessaline::fuzz::Check;

int64_t QueryInt(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, "query prepared");
  Check(sqlite3_step(statement) == SQLITE_ROW, "query answered");
  const int64_t value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

tessaline::registry::KeyId CertificatesKey(Database& db, std::u16string_view store) {
  const std::u16string_view path[] = {u"Software", u"Microsoft", u"SystemCertificates", store, u"Certificates"};
  tessaline::registry::KeyId key = -1;
  Check(tessaline::registry::FindPath(db, tessaline::registry::kHiveRoot, path, &key) == ERROR_SUCCESS,
        "the standard keys stay");
  return key;
}

// Checks the machine registry and empties it again when something was
// written; returns whether it was.
bool CheckMachineScope() {
  if (!fs::exists(tessaline::fuzz::PrivateRoot() + "/machine/machine.db")) return false;
  Database* connected = nullptr;
  Check(tessaline::registry::Connect(Scope::kMachine, &connected) == ERROR_SUCCESS, "registry present");
  const auto root = CertificatesKey(*connected, u"ROOT");
  const auto ca = CertificatesKey(*connected, u"CA");
  // Appended, not "(" + ...: GCC 12 warns falsely (-Wrestrict) on the latter.
  const std::string parents =
      std::string("(").append(std::to_string(root)).append(", ").append(std::to_string(ca)).append(")");
  sqlite3* handle = connected->handle();
  // 5 keys a standard path, two of its first three shared: 3 + 3 x 2.
  const int64_t entries = QueryInt(handle, ("SELECT count(*) FROM registry_keys WHERE parent IN " + parents).c_str());
  const int64_t keys = QueryInt(handle, "SELECT count(*) FROM registry_keys");
  Check(keys == 9 + entries, "no key outside the two certificate keys");
  const int64_t deeper = QueryInt(handle, ("SELECT count(*) FROM registry_keys WHERE parent IN (SELECT id FROM "
                                           "registry_keys WHERE parent IN " + parents + ")").c_str());
  Check(deeper == 0, "entries are one level deep");
  const int64_t values = QueryInt(handle, "SELECT count(*) FROM registry_values");
  const int64_t blobs = QueryInt(handle, ("SELECT count(*) FROM registry_values v JOIN registry_keys k ON v.key = "
                                          "k.id WHERE k.parent IN " + parents + " AND v.type = 3").c_str());
  Check(values == blobs, "only binary values of the entries");
  if (entries == 0) return false;
  Check(sqlite3_exec(handle, ("DELETE FROM registry_keys WHERE parent IN " + parents).c_str(), nullptr, nullptr,
                     nullptr) == SQLITE_OK,
        "entries removed");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaline::fuzz::UsePrivateScopes();
  if (size > 1 << 20) return 0;
  (void)tessaline::ImportCertificateChainfromBlobData(data == nullptr ? reinterpret_cast<const uint8_t*>("") : data,
                                                      size);
  CheckMachineScope();
  Check(!fs::exists(tessaline::fuzz::PrivateRoot() + "/user"), "the user's scope is never touched");
  return 0;
}
