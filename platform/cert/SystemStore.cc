// System stores in the registry: <hive>\Software\Microsoft\SystemCertificates
// \<STORE>\Certificates\<SHA-1 in upper-case hex>, value "Blob".
#include "platform/cert/CertObjects.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"

namespace tessaline::cert {
namespace {

namespace reg = tessaline::registry;

// Name of the value that holds each certificate's serialized property records.
constexpr std::u16string_view kBlob = u"Blob";

// Path from the hive root to the key whose subkeys are the store's certificates, one subkey per
// thumbprint.
std::vector<std::u16string_view> CertificatesPath(const std::u16string& store) {
  return {u"Software", u"Microsoft", u"SystemCertificates", store, u"Certificates"};
}

}  // namespace

Win32Error SystemStoreExists(storage::Scope scope, std::u16string_view name, bool* exists) {
  storage::Database* db;
  *exists = false;
  Win32Error error = reg::Connect(scope, &db);
  // A scope with no database counts as having no stores, not as an error.
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  RETURN_IF_ERROR(error);
  // Looks for the store key itself, not its Certificates subkey, so a store that exists but holds
  // no certificates still reports true.
  const std::vector<std::u16string_view> path = {u"Software", u"Microsoft", u"SystemCertificates", name};
  reg::KeyId key;
  error = reg::FindPath(*db, reg::kHiveRoot, path, &key);
  *exists = error == ERROR_SUCCESS;
  // Any error other than not-found is returned and leaves *exists false.
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

Win32Error LoadSystemStore(const StoreImpl& store, std::vector<CertContextImpl*>* certs) {
  storage::Database* db;
  Win32Error error = reg::Connect(store.scope, &db);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // nothing was ever written here
  RETURN_IF_ERROR(error);
  reg::KeyId key;
  error = reg::FindPath(*db, reg::kHiveRoot, CertificatesPath(store.name), &key);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  RETURN_IF_ERROR(error);
  std::vector<reg::SubkeyValue> entries;
  // Gathers the Blob value of every subkey of Certificates; each entry carries its subkey name and
  // its data.
  RETURN_IF_ERROR(reg::ListSubkeyValues(*db, key, kBlob, &entries));
  certs->reserve(entries.size());
  for (reg::SubkeyValue& entry : entries) {
    PropertyMap properties;
    std::vector<uint8_t> der;
    // A blob that does not parse, or whose certificate NewContext rejects, is skipped, so one bad
    // entry does not fail the whole store.
    if (!ParseProperties(entry.data, &properties, &der)) continue;
    Win32Error parse_error;
    CertContextImpl* cert = NewContext(der, &parse_error);
    if (cert == nullptr) continue;
    cert->properties = std::move(properties);
    // The subkey name is kept so that later changes and removals address this same entry, even
    // when the name differs from the thumbprint name.
    cert->registry_name = std::move(entry.subkey);
    certs->push_back(cert);
  }
  return ERROR_SUCCESS;
}

Win32Error PersistCertificate(const StoreImpl& store, const CertContextImpl& cert, const std::u16string& old_name,
                              bool only_if_absent) {
  storage::Database* db;
  Win32Error error = reg::Connect(store.scope, &db);
  // Writing needs a database, and a scope that has none cannot be written.
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;  // read-only scope
  RETURN_IF_ERROR(error);
  if (!db->writable()) return ERROR_ACCESS_DENIED;
  // New entries are always named by the thumbprint. The blob is built before the transaction, so
  // the transaction holds only registry work.
  const std::u16string name = ThumbprintName(cert.sha1);
  const std::vector<uint8_t> blob = SerializeProperties(cert.properties, cert.encoded);
  return db->Transaction([&]() -> Win32Error {
    reg::KeyId certificates;
    RETURN_IF_ERROR(reg::CreatePath(*db, reg::kHiveRoot, CertificatesPath(store.name), &certificates, nullptr));
    // When the certificate was loaded under another name, that entry is deleted in the same
    // transaction. Names are compared case-folded, so a name that differs only in letter case
    // counts as the same entry and is kept. An entry that is already gone is not an error.
    if (!old_name.empty() && reg::FoldName(old_name) != reg::FoldName(name)) {
      const Win32Error deleted = reg::DeleteSubkey(*db, certificates, old_name);
      if (deleted != ERROR_FILE_NOT_FOUND) RETURN_IF_ERROR(deleted);
    }
    reg::KeyId entry;
    // With only_if_absent, only a subkey that already has a Blob value blocks the write; an
    // existing subkey of that name without a Blob is filled in.
    if (only_if_absent && reg::FindSubkey(*db, certificates, name, &entry) == ERROR_SUCCESS) {
      DWORD type;
      std::vector<uint8_t> present;
      if (reg::GetValue(*db, entry, kBlob, &type, &present) == ERROR_SUCCESS) {
        return ErrorFromResult(CRYPT_E_EXISTS);
      }
    }
    const std::u16string_view leaf[] = {name};
    // CreatePath opens or creates the thumbprint subkey, and SetValue then writes the Blob value.
    RETURN_IF_ERROR(reg::CreatePath(*db, certificates, leaf, &entry, nullptr));
    return reg::SetValue(*db, entry, kBlob, REG_BINARY, blob);
  });
}

Win32Error ReadCertificateEntry(const StoreImpl& store, const std::u16string& name, CertContextImpl** out) {
  storage::Database* db;
  // Unlike the loaders, this function treats a missing database as an error.
  RETURN_IF_ERROR(reg::Connect(store.scope, &db));
  reg::KeyId key;
  Win32Error error = reg::FindPath(*db, reg::kHiveRoot, CertificatesPath(store.name), &key);
  // Each step runs only if the previous one succeeded, so the first failure, such as
  // ERROR_FILE_NOT_FOUND for a missing subkey, is the error returned.
  if (error == ERROR_SUCCESS) error = reg::FindSubkey(*db, key, name, &key);
  DWORD type;
  std::vector<uint8_t> blob;
  if (error == ERROR_SUCCESS) error = reg::GetValue(*db, key, kBlob, &type, &blob);
  RETURN_IF_ERROR(error);
  PropertyMap properties;
  std::vector<uint8_t> der;
  if (!ParseProperties(blob, &properties, &der)) return ERROR_INVALID_DATA;
  // When NewContext rejects the DER, its own error is returned.
  CertContextImpl* cert = NewContext(der, &error);
  if (cert == nullptr) return error;
  cert->properties = std::move(properties);
  cert->registry_name = name;
  *out = cert;
  return ERROR_SUCCESS;
}

Win32Error RemoveCertificate(const StoreImpl& store, const std::u16string& registry_name) {
  storage::Database* db;
  Win32Error error = reg::Connect(store.scope, &db);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;
  RETURN_IF_ERROR(error);
  if (!db->writable()) return ERROR_ACCESS_DENIED;
  return db->Transaction([&]() -> Win32Error {
    reg::KeyId certificates;
    Win32Error e = reg::FindPath(*db, reg::kHiveRoot, CertificatesPath(store.name), &certificates);
    // A missing Certificates key or a missing entry counts as success, so removing twice is
    // harmless.
    if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // already gone
    RETURN_IF_ERROR(e);
    e = reg::DeleteSubkey(*db, certificates, registry_name);
    return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
  });
}

}  // namespace tessaline::cert
