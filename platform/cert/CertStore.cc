/*
 * Keeps certificate stores behind numeric handles and moves certificates into, through and out of
 * them. Each store holds a vector of slots that only grows, plus two indexes, by thumbprint and by
 * folded registry name, that map to slot numbers. A removed certificate leaves a null slot, so
 * slot numbers stay fixed and enumeration can resume from a context's slot plus one. Place and
 * ClearSlot keep the slots and both indexes in step, and each filled slot holds one reference on
 * its context. For system stores, adds and deletes write to or remove registry entries before the
 * slots change. Every exported call takes the shared recursive certificate lock, so a nested call
 * such as CertOpenStore closing a half-built store can take it again.
 */
#include <unordered_map>

#include "platform/base/HandleTable.h"
#include "platform/base/Utf.h"
#include "platform/cert/CertObjects.h"
#include "platform/crypt/Crypt.h"
#include "platform/registry/RegistryStore.h"

namespace tessaline::cert {
namespace {

// Handles are numbers handed out once; one not in the table is stale or
// forged.
HandleTable<StoreImpl>& Stores() {
  // A function-local static, so the table is built on first use and shared by every store call.
  static HandleTable<StoreImpl> table(0x7000, 8);
  return table;
}

// Empties one slot and drops the store's reference on its certificate; a null slot is left as is.
// Index entries are erased only while they still point at this slot, so a later certificate
// indexed under the same thumbprint or name keeps its entry.
void ClearSlot(StoreImpl& store, size_t slot) {
  CertContextImpl* held = store.slots[slot];
  if (held == nullptr) return;
  const auto by_sha1 = store.by_thumbprint.find(ThumbprintKey(held->sha1));
  if (by_sha1 != store.by_thumbprint.end() && by_sha1->second == slot) store.by_thumbprint.erase(by_sha1);
  if (!held->registry_name.empty()) {
    const auto by_name = store.by_registry_name.find(registry::FoldName(held->registry_name));
    if (by_name != store.by_registry_name.end() && by_name->second == slot) store.by_registry_name.erase(by_name);
  }
  store.slots[slot] = nullptr;
  ReleaseReference(held);
}

// Puts CERT (owned) into a new slot.
CertContextImpl* Place(StoreImpl& store, CertContextImpl* cert, const std::shared_ptr<StoreImpl>& self) {
  // The context keeps its store alive through the shared pointer and shows the registered handle,
  // so Register must have run before any Place.
  cert->store = self;
  cert->context.hCertStore = store.handle;
  // The new certificate takes the next index whether or not earlier slots are null: after slots 0
  // to 2 it gets 3.
  cert->slot = store.slots.size();
  store.slots.push_back(cert);
  // A later certificate with the same thumbprint takes over this entry; the older slot stays
  // filled but is no longer found by thumbprint.
  store.by_thumbprint[ThumbprintKey(cert->sha1)] = cert->slot;
  if (!cert->registry_name.empty()) {
    // A certificate read from an entry named for another one gives way to
    // the certificate now written under that name.
    const std::u16string folded = registry::FoldName(cert->registry_name);
    const auto other = store.by_registry_name.find(folded);
    if (other != store.by_registry_name.end() && other->second != cert->slot) ClearSlot(store, other->second);
    // Names are compared after FoldName, so two names that fold alike share one index entry.
    store.by_registry_name[folded] = cert->slot;
  }
  return cert;
}

}  // namespace

// Returns null for a handle not in the table, including one that has been closed.
std::shared_ptr<StoreImpl> FindStore(HCERTSTORE handle) { return Stores().Find(reinterpret_cast<uintptr_t>(handle)); }

Win32Error AddToStore(const std::shared_ptr<StoreImpl>& self, CertContextImpl* cert, DWORD disposition,
                      CertContextImpl** added) {
  StoreImpl& store = *self;
  // Holds the caller's reference on cert so every early return releases it; owned.release() hands
  // it on only where the store or a recursive call takes it.
  std::unique_ptr<CertContextImpl, void (*)(CertContextImpl*)> owned(cert, ReleaseReference);
  // Dispositions outside the range from ADD_NEW to ADD_REPLACE_EXISTING_INHERIT_PROPERTIES fail
  // before the store is examined.
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
    return ErrorFromResult(E_INVALIDARG);
  }
  if (store.read_only) return ERROR_ACCESS_DENIED;

  const auto found = store.by_thumbprint.find(ThumbprintKey(cert->sha1));
  // When a store holds several copies of one certificate, this is the most recently placed one.
  CertContextImpl* existing = found == store.by_thumbprint.end() ? nullptr : store.slots[found->second];
  const bool system = store.kind == StoreImpl::Kind::kSystem;

  if (existing != nullptr) {
    switch (disposition) {
      case CERT_STORE_ADD_NEW:
        return ErrorFromResult(CRYPT_E_EXISTS);
      case CERT_STORE_ADD_USE_EXISTING: {
        // Properties the existing copy lacks are taken over.
        bool changed = false;
        PropertyMap merged = existing->properties;
        // emplace never overwrites, so an id the existing copy already has keeps its old data;
        // changed becomes true once any new id goes in.
        for (const auto& [id, data] : cert->properties) changed |= merged.emplace(id, data).second;
        if (changed) {
          if (system) {
            PropertyMap previous = std::move(existing->properties);
            existing->properties = std::move(merged);
            // The merged map is written first; if the write fails the old map is restored, so
            // memory still matches the registry.
            const Win32Error error = PersistCertificate(store, *existing, existing->registry_name);
            if (error != ERROR_SUCCESS) {
              existing->properties = std::move(previous);
              return error;
            }
            // After a successful write the entry lives under the thumbprint name.
            existing->registry_name = ThumbprintName(existing->sha1);
          } else {
            existing->properties = std::move(merged);
          }
        }
        if (added != nullptr) {
          // The caller gets its own reference to the copy already in the store, while the new cert
          // is released by owned.
          AddReference(existing);
          *added = existing;
        }
        return ERROR_SUCCESS;
      }
      case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
        // Existing properties fill only ids the new certificate lacks; the copy then replaces the
        // existing one below.
        for (const auto& [id, data] : existing->properties) cert->properties.emplace(id, data);
        break;
      case CERT_STORE_ADD_ALWAYS:
        // A system store holds one entry per thumbprint: the copy replaces.
        if (!system) existing = nullptr;
        break;
      // Any other in-range disposition replaces the existing copy without inheriting its
      // properties.
      default:
        break;
    }
  }

  if (system) {
    // Another process may have added the certificate since this store was
    // read: NEW and USE_EXISTING then see its entry, not overwrite it.
    const bool keep_present =
        existing == nullptr && (disposition == CERT_STORE_ADD_NEW || disposition == CERT_STORE_ADD_USE_EXISTING);
    const std::u16string old_name = existing != nullptr ? existing->registry_name : std::u16string();
    Win32Error error = PersistCertificate(store, *cert, old_name, keep_present);
    // Under USE_EXISTING an entry already in the registry is read back; if it holds the same
    // certificate it is placed and the call repeats, now finding it as existing and taking the
    // merge branch.
    if (error == ErrorFromResult(CRYPT_E_EXISTS) && disposition == CERT_STORE_ADD_USE_EXISTING) {
      CertContextImpl* present = nullptr;
      if (ReadCertificateEntry(store, ThumbprintName(cert->sha1), &present) == ERROR_SUCCESS) {
        if (present->sha1 == cert->sha1) {
          Place(store, present, self);
          return AddToStore(self, owned.release(), disposition, added);  // now found in the store
        }
        // The entry read back is a different certificate, so that context is dropped.
        ReleaseReference(present);
      }
      // The entry under that name does not hold this certificate: it is
      // replaced.
      error = PersistCertificate(store, *cert, old_name, false);
    }
    RETURN_IF_ERROR(error);
    // Named only after the registry write succeeds; on failure cert stays unnamed and owned
    // releases it.
    cert->registry_name = ThumbprintName(cert->sha1);
  }
  // The replaced copy leaves its slot only once any registry write has succeeded.
  if (existing != nullptr) ClearSlot(store, existing->slot);
  CertContextImpl* placed = Place(store, owned.release(), self);
  if (added != nullptr) {
    AddReference(placed);
    *added = placed;
  }
  return ERROR_SUCCESS;
}

}  // namespace tessaline::cert

using namespace tessaline::cert;

namespace {

// Values up to 0xFFFF are taken as numeric provider identifiers, not string pointers; a provider
// given as a name is refused further down.
bool IsNumber(LPCSTR provider) { return reinterpret_cast<uintptr_t>(provider) <= 0xFFFF; }

// A store name names one registry key: no backslash, not empty, and no
// longer than a key name may be.
bool ValidStoreName(std::u16string_view name) {
  return !name.empty() && name.size() <= 255 && name.find(u'\\') == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

HCERTSTORE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The handle table shares ownership of the store from here on, and the handle is stored so Place
// can set it on each context.
HCERTSTORE Register(const std::shared_ptr<StoreImpl>& store) {
  store->handle = reinterpret_cast<HCERTSTORE>(Stores().Add(store));
  return store->handle;
}

}  // namespace

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                         const void* pvPara) {
  return Exported<HCERTSTORE>(nullptr, [&]() -> HCERTSTORE {
    (void)dwEncodingType;
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    if (lpszStoreProvider == nullptr || !IsNumber(lpszStoreProvider)) return Fail(ERROR_FILE_NOT_FOUND);
    auto store = std::make_shared<StoreImpl>();
    store->read_only = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
    const auto provider = reinterpret_cast<uintptr_t>(lpszStoreProvider);

    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) {
      store->read_only = false;  // a memory store starts empty; read-only would be useless
      return Register(std::move(store));
    }

    if (lpszStoreProvider == CERT_STORE_PROV_PKCS7) {
      const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvPara);
      // A null or empty blob is refused before any parsing.
      if (blob == nullptr || blob->pbData == nullptr || blob->cbData == 0) return Fail(ErrorFromResult(E_INVALIDARG));
      std::vector<std::span<const uint8_t>> certificates;
      const Win32Error error = ReadPkcs7Certificates({blob->pbData, blob->cbData}, &certificates);
      if (error != ERROR_SUCCESS) return Fail(error);
      // AddToStore refuses a read-only store, so the flag is lifted while the certificates go in
      // and restored afterwards.
      const bool read_only = store->read_only;
      store->read_only = false;
      // Registered before adding so each placed context carries the real handle.
      HCERTSTORE handle = Register(store);
      for (const auto& der : certificates) {
        Win32Error parse_error;
        CertContextImpl* cert = NewContext(der, &parse_error);
        const Win32Error add_error =
            cert == nullptr ? parse_error : AddToStore(store, cert, CERT_STORE_ADD_ALWAYS, nullptr);
        if (add_error != ERROR_SUCCESS) {
          (void)CertCloseStore(handle, 0);
          return Fail(add_error);
        }
      }
      store->read_only = read_only;
      return handle;
    }

    if (provider == reinterpret_cast<uintptr_t>(CERT_STORE_PROV_SYSTEM_W) ||
        provider == reinterpret_cast<uintptr_t>(CERT_STORE_PROV_SYSTEM_A)) {
      if (pvPara == nullptr) return Fail(ErrorFromResult(E_INVALIDARG));
      if (provider == reinterpret_cast<uintptr_t>(CERT_STORE_PROV_SYSTEM_W)) {
        store->name = static_cast<LPCWSTR>(pvPara);
      } else {
        // An 8-bit name must be UTF-8: anything else would be changed on the
        // way in, and two names could land in one store.
        const std::string narrow = static_cast<LPCSTR>(pvPara);
        store->name = Utf8ToUtf16(narrow);
        // A name that does not survive the UTF-8 round trip unchanged, such as invalid UTF-8, is
        // refused.
        if (Utf16ToUtf8(store->name) != narrow) return Fail(ERROR_INVALID_PARAMETER);
      }
      if (!ValidStoreName(store->name)) return Fail(ERROR_INVALID_PARAMETER);
      // Only current-user and local-machine locations are accepted; any other location value
      // fails.
      switch (dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK) {
        case CERT_SYSTEM_STORE_CURRENT_USER:
          store->scope = tessaline::storage::Scope::kUser;
          break;
        case CERT_SYSTEM_STORE_LOCAL_MACHINE:
          store->scope = tessaline::storage::Scope::kMachine;
          break;
        default:
          return Fail(ErrorFromResult(E_INVALIDARG));
      }
      store->kind = StoreImpl::Kind::kSystem;
      // Only with OPEN_EXISTING is a missing store an error.
      if ((dwFlags & CERT_STORE_OPEN_EXISTING_FLAG) != 0) {
        bool exists = false;
        const Win32Error error = SystemStoreExists(store->scope, store->name, &exists);
        if (error != ERROR_SUCCESS) return Fail(error);
        if (!exists) return Fail(ERROR_FILE_NOT_FOUND);
      }
      std::vector<CertContextImpl*> certs;
      const Win32Error error = LoadSystemStore(*store, &certs);
      if (error != ERROR_SUCCESS) return Fail(error);
      // The provider is kept for release at close unless the caller set NO_CRYPT_RELEASE.
      if ((dwFlags & CERT_STORE_NO_CRYPT_RELEASE_FLAG) == 0) store->provider = hCryptProv;
      HCERTSTORE handle = Register(store);
      // Loaded entries go through Place, not AddToStore, so nothing is written back and read_only
      // does not apply; of several entries with one thumbprint only the first is kept.
      for (CertContextImpl* cert : certs) {
        if (store->by_thumbprint.count(ThumbprintKey(cert->sha1)) != 0) {
          ReleaseReference(cert);  // a second entry for the same certificate
        } else {
          Place(*store, cert, store);
        }
      }
      return handle;
    }
    return Fail(ERROR_FILE_NOT_FOUND);
  });
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    // A null handle is accepted and does nothing.
    if (hCertStore == nullptr) return TRUE;
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    // Removing the handle first makes it stale at once, so later lookups fail even while contexts
    // still hold the store.
    std::shared_ptr<StoreImpl> store = Stores().Remove(reinterpret_cast<uintptr_t>(hCertStore));
    if (!store) return FailWith(ERROR_INVALID_HANDLE);
    store->closed = true;
    bool pending = false;
    for (size_t i = 0; i < store->slots.size(); ++i) {
      // A count above one means some caller still holds the context beyond the slot's own
      // reference.
      if (store->slots[i] != nullptr && store->slots[i]->references.load() > 1) pending = true;
      ClearSlot(*store, i);
    }
    if (store->provider != 0) (void)CryptReleaseContext(store->provider, 0);
    store->provider = 0;
    // The store is already closed and its slots cleared when CRYPT_E_PENDING_CLOSE is reported.
    if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) != 0) {
      return FailWith(ErrorFromResult(CRYPT_E_PENDING_CLOSE));
    }
    return TRUE;
  });
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return Exported<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    const std::shared_ptr<StoreImpl> store = FindStore(hCertStore);
    CertContextImpl* previous = LiveContext(pPrevCertContext);
    size_t next = 0;
    if (previous != nullptr) {
      // Resumes after the previous context's slot, so from slot 2 the scan starts at 3; this still
      // works after that context was deleted, since its slot number is kept.
      next = previous->slot + 1;
      const bool ours = previous->store == store;
      // The reference passed in for the previous context is always released, even if it belongs to
      // another store or the handle is bad, matching the one new reference each call returns.
      ReleaseReference(previous);
      if (!ours) {
        SetLastError(ErrorFromResult(E_INVALIDARG));
        return nullptr;
      }
    }
    if (store == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    for (; next < store->slots.size(); ++next) {
      CertContextImpl* cert = store->slots[next];
      if (cert != nullptr) {
        // The returned context carries a new reference that the caller must release.
        AddReference(cert);
        return &cert->context;
      }
    }
    // Running past the last slot reports CRYPT_E_NOT_FOUND.
    SetLastError(ErrorFromResult(CRYPT_E_NOT_FOUND));
    return nullptr;
  });
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    const std::shared_ptr<StoreImpl> store = FindStore(hCertStore);
    if (store == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    // The X.509 encoding bit must be among the given encoding flags.
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr) {
      return FailWith(ErrorFromResult(E_INVALIDARG));
    }
    Win32Error error;
    CertContextImpl* cert = NewContext({pbCertEncoded, cbCertEncoded}, &error);
    if (cert == nullptr) return FailWith(error);
    CertContextImpl* added = nullptr;
    // A context is asked for only when the caller wants one back, so no extra reference is taken
    // otherwise.
    error = AddToStore(store, cert, dwAddDisposition, ppCertContext != nullptr ? &added : nullptr);
    if (error != ERROR_SUCCESS) return FailWith(error);
    if (ppCertContext != nullptr) *ppCertContext = &added->context;
    return TRUE;
  });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    const std::shared_ptr<StoreImpl> store = FindStore(hCertStore);
    if (store == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    CertContextImpl* source = LiveContext(pCertContext);
    if (source == nullptr) return FailWith(ErrorFromResult(E_INVALIDARG));
    Win32Error error;
    // A new context is built from the source's encoding and properties, so the source itself is
    // never placed in this store.
    CertContextImpl* cert = NewContext(source->encoded, &error);
    if (cert == nullptr) return FailWith(error);
    cert->properties = source->properties;
    CertContextImpl* added = nullptr;
    error = AddToStore(store, cert, dwAddDisposition, ppStoreContext != nullptr ? &added : nullptr);
    if (error != ERROR_SUCCESS) return FailWith(error);
    if (ppStoreContext != nullptr) *ppStoreContext = &added->context;
    return TRUE;
  });
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    CertContextImpl* cert = LiveContext(pCertContext);
    if (cert == nullptr) return FailWith(ErrorFromResult(E_INVALIDARG));
    // The caller's reference is consumed whatever happens.
    std::unique_ptr<CertContextImpl, void (*)(CertContextImpl*)> reference(cert, ReleaseReference);
    const std::shared_ptr<StoreImpl> store = cert->store;
    if (store == nullptr) return FailWith(ErrorFromResult(E_INVALIDARG));
    if (store->read_only) return FailWith(ERROR_ACCESS_DENIED);
    // present is false once the store is closed, since closing clears every slot, or once an
    // earlier delete or replacement cleared this slot.
    const bool present = !store->closed && cert->slot < store->slots.size() && store->slots[cert->slot] == cert;
    // A system store's registry entry is removed even after close; if removal fails the slot is
    // left in place.
    if (store->kind == StoreImpl::Kind::kSystem && (present || store->closed) && !cert->registry_name.empty()) {
      const Win32Error error = RemoveCertificate(*store, cert->registry_name);
      if (error != ERROR_SUCCESS) return FailWith(error);
    }
    if (present) ClearSlot(*store, cert->slot);
    return TRUE;
  });
}
