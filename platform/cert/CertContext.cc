/*
 * Keeps certificate contexts: each is a heap CertContextImpl whose embedded CERT_CONTEXT address
 * is the PCCERT_CONTEXT handed out, registered in a process-wide map so that a pointer a caller
 * passes is looked up before it is used. Contexts carry a reference count and are deleted when it
 * reaches zero, and map access and property changes run under the one recursive CertLock.
 * Properties are kept as byte blobs; for a context of a system store a change is persisted first
 * and rolled back in memory if that fails. Each exported function runs inside Exported, which
 * turns anything thrown into a last error and the function's failure value.
 */
#include <openssl/evp.h>

#include <cstring>
#include <unordered_map>

#include "platform/base/TwoCallOutput.h"
#include "platform/cert/CertObjects.h"

namespace tessaline::cert {
namespace {

// Every live context by the address handed out for it.
std::unordered_map<const CERT_CONTEXT*, CertContextImpl*>& LiveContexts() {
  // Built on first use; it is read and changed only while CertLock is held.
  static std::unordered_map<const CERT_CONTEXT*, CertContextImpl*> live;
  return live;
}

bool Digest(const EVP_MD* md, std::span<const uint8_t> data, uint8_t* out, unsigned size) {
  unsigned length = 0;
  // Fails when EVP_Digest fails or the digest length differs from SIZE, which is 20 for SHA-1 and
  // 16 for MD5 here.
  return EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) == 1 && length == size;
}

// Copies DATA out in the two-call pattern.
BOOL CopyOut(std::span<const uint8_t> data, void* out, DWORD* size) {
  // CopyOutput gives ERROR_SUCCESS both for a size query and for a completed copy, and
  // ERROR_MORE_DATA for a short buffer; only the latter becomes FALSE with that last error.
  const DWORD result = CopyOutput(data, out, size);
  return result == ERROR_SUCCESS ? TRUE : FailWith(result);
}

}  // namespace

std::recursive_mutex& CertLock() {
  // Recursive because exported functions take it and then call LiveContext or ReleaseReference,
  // which take it again on the same thread.
  static std::recursive_mutex lock;
  return lock;
}

CertContextImpl* NewContext(std::span<const uint8_t> der, Win32Error* error) {
  auto context = std::make_unique<CertContextImpl>();
  // The DER is copied first so that pbCertEncoded points into the context's own copy rather than
  // the caller's buffer.
  context->encoded.assign(der.begin(), der.end());
  *error = ParseCertificate(context->encoded, &context->parsed);
  if (*error != ERROR_SUCCESS) return nullptr;
  // The SHA-1 of the encoding is the thumbprint that ThumbprintKey and ThumbprintName are built
  // from.
  if (!Digest(EVP_sha1(), context->encoded, context->sha1.data(), 20)) {
    *error = ERROR_INTERNAL_ERROR;
    return nullptr;
  }
  context->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context->context.pbCertEncoded = context->encoded.data();
  context->context.cbCertEncoded = static_cast<DWORD>(context->encoded.size());
  context->context.pCertInfo = &context->parsed.info;
  // Registration comes last, so a context that fails to parse or hash is freed by the unique_ptr
  // and never becomes visible to LiveContext; the count starts at 1 for the caller's reference.
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  LiveContexts().emplace(&context->context, context.get());
  return context.release();
}

CertContextImpl* LiveContext(PCCERT_CONTEXT context) {
  if (context == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  const auto it = LiveContexts().find(context);
  return it == LiveContexts().end() ? nullptr : it->second;
}

// The counter is atomic, so the increment is exact even without CertLock held, as in
// CertDuplicateCertificateContext.
void AddReference(CertContextImpl* context) { context->references.fetch_add(1); }

void ReleaseReference(CertContextImpl* context) {
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  // fetch_sub returns the count before the decrement, so only the release that takes it from 1 to
  // 0 removes the context from the map and deletes it; holding CertLock keeps LiveContext from
  // finding it meanwhile.
  if (context->references.fetch_sub(1) != 1) return;
  LiveContexts().erase(&context->context);
  delete context;
}

std::string ThumbprintKey(const Thumbprint& sha1) { return std::string(sha1.begin(), sha1.end()); }

// Each byte becomes two upper-case hex digits, high nibble first: 0x3A gives 3A, so a 20-byte
// thumbprint gives 40 characters.
std::u16string ThumbprintName(const Thumbprint& sha1) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name;
  for (uint8_t b : sha1) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return name;
}

}  // namespace tessaline::cert

using namespace tessaline::cert;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
  return Exported<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
    // The encoding type must include X509_ASN_ENCODING, and a null buffer is refused even with a
    // length of 0.
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr) {
      SetLastError(ErrorFromResult(E_INVALIDARG));
      return nullptr;
    }
    Win32Error error;
    CertContextImpl* context = NewContext({pbCertEncoded, cbCertEncoded}, &error);
    if (context == nullptr) {
      SetLastError(error);
      return nullptr;
    }
    // The caller gets the embedded CERT_CONTEXT's address holding the initial reference, which
    // CertFreeCertificateContext gives back.
    return &context->context;
  });
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  return Exported<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
    CertContextImpl* context = LiveContext(pCertContext);
    if (context == nullptr) {
      SetLastError(ErrorFromResult(E_INVALIDARG));
      return nullptr;
    }
    AddReference(context);
    // The same pointer comes back; duplicating only adds a reference that needs its own free.
    return pCertContext;
  });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    // Freeing null, or something that is not a live context, does nothing.
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    // The lock is held across lookup and release so that another thread's free cannot delete the
    // context between LiveContext finding it and ReleaseReference.
    CertContextImpl* context = LiveContext(pCertContext);
    if (context != nullptr) ReleaseReference(context);
    return TRUE;
  });
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    (void)dwFlags;
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    CertContextImpl* context = LiveContext(pCertContext);
    // The certificate itself and the in-process key handles are not properties
    // one can set here.
    if (context == nullptr || dwPropId == 0 || dwPropId == 1 || dwPropId == 5 || dwPropId == CERT_CERT_PROP_ID ||
        dwPropId > 0x00FFFFFF) {
      return FailWith(ErrorFromResult(E_INVALIDARG));
    }
    // Changes are built on a copy, so a refused or failed change leaves the context's properties
    // as they were.
    PropertyMap updated = context->properties;
    // Null data deletes the property; key provider info is serialized from its structure, and any
    // other property is read as a CRYPT_DATA_BLOB whose bytes are copied.
    if (pvData == nullptr) {
      updated.erase(dwPropId);
    } else if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
      updated[dwPropId] = SerializeKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
    } else {
      const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
      if (blob->pbData == nullptr && blob->cbData != 0) return FailWith(ErrorFromResult(E_INVALIDARG));
      updated[dwPropId].assign(blob->pbData, blob->pbData + blob->cbData);
    }

    const std::shared_ptr<StoreImpl>& store = context->store;
    if (store != nullptr && store->read_only) return FailWith(ERROR_ACCESS_DENIED);
    // For a system store entry the new map is installed before PersistCertificate writes the
    // context, and on failure the previous map is moved back, so memory matches what was
    // persisted.
    if (store != nullptr && store->kind == StoreImpl::Kind::kSystem && !context->registry_name.empty()) {
      PropertyMap previous = std::move(context->properties);
      context->properties = std::move(updated);
      const Win32Error error = PersistCertificate(*store, *context, context->registry_name);
      if (error != ERROR_SUCCESS) {
        context->properties = std::move(previous);
        return FailWith(error);
      }
      // PersistCertificate stores the entry under its thumbprint and removes the old name when it
      // differs, so from here on the registry name is the thumbprint name.
      context->registry_name = ThumbprintName(context->sha1);
      return TRUE;
    }
    context->properties = std::move(updated);
    return TRUE;
  });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData) {
  return Exported<BOOL>(FALSE, [&]() -> BOOL {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    CertContextImpl* context = LiveContext(pCertContext);
    if (context == nullptr || pcbData == nullptr) return FailWith(ErrorFromResult(E_INVALIDARG));
    const auto it = context->properties.find(dwPropId);
    // Key provider info is kept serialized and has to be expanded back into the caller's buffer by
    // ExpandKeyProvInfo, which follows its own sizing.
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
      if (it == context->properties.end()) return FailWith(ErrorFromResult(CRYPT_E_NOT_FOUND));
      KeyProvInfo info;
      if (!ParseKeyProvInfo(it->second, &info)) return FailWith(ERROR_INVALID_DATA);
      const Win32Error error = ExpandKeyProvInfo(info, pvData, pcbData);
      return error == ERROR_SUCCESS ? TRUE : FailWith(error);
    }
    if (it != context->properties.end()) return CopyOut(it->second, pvData, pcbData);
    // SHA-1 and MD5 hashes are computed from the encoding only when no stored property of that id
    // exists, since a stored one is checked first.
    if (dwPropId == CERT_SHA1_HASH_PROP_ID) return CopyOut(context->sha1, pvData, pcbData);
    if (dwPropId == CERT_MD5_HASH_PROP_ID) {
      uint8_t md5[16];
      if (!Digest(EVP_md5(), context->encoded, md5, 16)) return FailWith(ERROR_INTERNAL_ERROR);
      return CopyOut(md5, pvData, pcbData);
    }
    return FailWith(ErrorFromResult(CRYPT_E_NOT_FOUND));
  });
}

PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
  return Exported<PCERT_EXTENSION>(nullptr, [&]() -> PCERT_EXTENSION {
    if (pszObjId != nullptr && rgExtensions != nullptr) {
      // The first extension whose identifier matches exactly is returned; entries with a null
      // identifier are skipped, and a null identifier or array gives CRYPT_E_NOT_FOUND.
      for (DWORD i = 0; i < cExtensions; ++i) {
        if (rgExtensions[i].pszObjId != nullptr && std::strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) {
          return &rgExtensions[i];
        }
      }
    }
    SetLastError(ErrorFromResult(CRYPT_E_NOT_FOUND));
    return nullptr;
  });
}

LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, const CERT_INFO* pCertInfo) {
  return Exported<LONG>(0, [&]() -> LONG {
    // Returns -1 before NotBefore, 1 after NotAfter and 0 within both bounds inclusive; a null
    // certificate info also gives -1, and with no time given the current system time is used.
    if (pCertInfo == nullptr) return -1;
    FILETIME now;
    if (pTimeToVerify == nullptr) {
      GetSystemTimeAsFileTime(&now);
      pTimeToVerify = &now;
    }
    if (CompareFileTime(pTimeToVerify, &pCertInfo->NotBefore) < 0) return -1;
    if (CompareFileTime(pTimeToVerify, &pCertInfo->NotAfter) > 0) return 1;
    return 0;
  });
}
