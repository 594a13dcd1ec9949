// The provider interface: handle tables, argument checks and dispatch to
// the provider of each handle.
#include "platform/crypt/Crypt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/ExceptionBoundary.h"
#include "platform/base/TwoCallOutput.h"
#include "platform/base/HandleTable.h"
#include "platform/crypt/ProviderCatalog.h"

namespace {

using tessaline::HandleTable;
using tessaline::TaggedHandleBase;
using tessaline::crypt::Call;
using tessaline::crypt::CallRecord;
using tessaline::crypt::Context;
using tessaline::crypt::Hash;
using tessaline::crypt::Key;
using tessaline::crypt::Provider;
using tessaline::crypt::ProviderCatalog;
using tessaline::crypt::PublicKeyInfo;

using tessaline::CopyOutput;

// Each kind of handle has its own table with its own tag base. The function-local static is built
// on first use.
HandleTable<Context>& Contexts() {
  static HandleTable<Context> table(TaggedHandleBase(0x7C01));
  return table;
}
HandleTable<Key>& Keys() {
  static HandleTable<Key> table(TaggedHandleBase(0x7C02));
  return table;
}
HandleTable<Hash>& Hashes() {
  static HandleTable<Hash> table(TaggedHandleBase(0x7C03));
  return table;
}

// Runs FN, which returns ERROR_SUCCESS or the error for the thread's last
// error. Nothing thrown leaves the interface.
template <typename Fn>
BOOL Run(Fn&& fn) {
  // ExceptionBoundary runs FN and turns anything thrown into NTE_NO_MEMORY or NTE_FAIL, so an
  // exception becomes an ordinary error return.
  const DWORD error = tessaline::ExceptionBoundary<DWORD>(fn, ErrorFromResult(NTE_NO_MEMORY), ErrorFromResult(NTE_FAIL));
  // A nonzero error goes through FailWith, and success returns TRUE.
  if (error != ERROR_SUCCESS) return FailWith(error);
  return TRUE;
}

// Builds what the provider's BeforeCall hook sees: the call, one value argument, the flags, and
// whether the caller only asked for a size (output pointer null).
CallRecord Record(Call call, DWORD value, DWORD flags, bool size_query = false) {
  CallRecord record;
  record.call = call;
  record.value = value;
  record.flags = flags;
  record.size_query = size_query;
  return record;
}

// Destroys the key or hash behind HANDLE once its provider's hook allows
// the call.
template <typename T>
Win32Error Destroy(HandleTable<T>& table, ULONG_PTR handle, Call call) {
  // The shared_ptr copy keeps the object alive while the hook runs.
  std::shared_ptr<T> object = table.Find(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  // The hook can refuse the call, in which case the handle stays in the table.
  RETURN_IF_ERROR(object->context->provider->BeforeCall(Record(call, 0, 0)));
  // If Remove returns false, the call reports an invalid handle.
  return table.Remove(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace

BOOL CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType, LPWSTR szProvName,
                         DWORD* pcbProvName) {
  return Run([&]() -> DWORD {
    // Only zero flags and a null reserved pointer are accepted. The size pointer is required even
    // for a size query.
    if (pdwReserved != nullptr || dwFlags != 0 || pcbProvName == nullptr) return ERROR_INVALID_PARAMETER;
    const auto providers = ProviderCatalog::Providers();
    // Valid indexes run from 0 to count-1. An index past the end gives ERROR_NO_MORE_ITEMS, which
    // ends a caller's enumeration loop.
    if (dwIndex >= providers.size()) return ERROR_NO_MORE_ITEMS;
    Provider& provider = *providers[dwIndex];
    RETURN_IF_ERROR(provider.BeforeCall(Record(Call::kEnumProviders, dwIndex, dwFlags, szProvName == nullptr)));
    const std::u16string& name = provider.name();
    // Size in bytes including the terminator, so a 10-character name needs 22 bytes.
    const DWORD needed = static_cast<DWORD>((name.size() + 1) * sizeof(char16_t));
    const DWORD result = tessaline::WriteOutput(szProvName, pcbProvName, needed, [&](BYTE*) {
      std::copy(name.begin(), name.end(), szProvName);
      szProvName[name.size()] = u'\0';
    });
    if (result != ERROR_SUCCESS) return result;
    // The type is written only after the name step succeeded.
    if (pdwProvType != nullptr) *pdwProvType = provider.type();
    return ERROR_SUCCESS;
  });
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
  return Run([&]() -> DWORD {
    if (phProv == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string provider_name;
    // A null or empty provider name picks a default by type: the AES provider for PROV_RSA_AES and
    // the strong provider otherwise.
    if (szProvider != nullptr && *szProvider != u'\0') {
      provider_name = szProvider;
    } else {
      provider_name = dwProvType == PROV_RSA_AES ? MS_ENH_RSA_AES_PROV_W : MS_STRONG_PROV_W;
    }
    std::shared_ptr<Provider> provider = ProviderCatalog::Find(provider_name);
    if (!provider) return ErrorFromResult(NTE_KEYSET_NOT_DEF);
    // The named provider must be of the requested type, so a wrong dwProvType fails even when the
    // name is found.
    if (provider->type() != dwProvType) return ErrorFromResult(NTE_PROV_TYPE_NO_MATCH);

    std::u16string container;
    if (szContainer != nullptr) container = szContainer;
    CallRecord record = Record(Call::kAcquireContext, 0, dwFlags);
    // has_container tells a null container name apart from an empty one, which the string alone
    // cannot do.
    record.has_container = szContainer != nullptr;
    record.container = container;
    record.provider_type = dwProvType;
    RETURN_IF_ERROR(provider->BeforeCall(record));

    std::shared_ptr<Context> context;
    // Acquire receives a null container pointer when the caller passed none.
    RETURN_IF_ERROR(provider->Acquire(szContainer != nullptr ? &container : nullptr, dwFlags, &context));
    if (!context) {  // a deletion
      *phProv = 0;
      return ERROR_SUCCESS;
    }
    // The context records its provider, so later calls through its keys and hashes dispatch to
    // that provider.
    context->provider = provider;
    *phProv = Contexts().Add(std::move(context));
    return ERROR_SUCCESS;
  });
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    // The handle is checked before the flags, so a bad handle with bad flags reports
    // ERROR_INVALID_HANDLE.
    if (dwFlags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kReleaseContext, 0, dwFlags)));
    return Contexts().Remove(hProv) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    if (phKey == nullptr) return ERROR_INVALID_PARAMETER;
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kGenKey, Algid, dwFlags)));
    std::shared_ptr<Key> key;
    // The provider creates the key, and the key gets a handle only on success.
    RETURN_IF_ERROR(context->provider->GenKey(*context, Algid, dwFlags, &key));
    *phKey = Keys().Add(std::move(key));
    return ERROR_SUCCESS;
  });
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    if (phUserKey == nullptr) return ERROR_INVALID_PARAMETER;
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kGetUserKey, dwKeySpec, 0)));
    std::shared_ptr<Key> key;
    RETURN_IF_ERROR(context->provider->GetUserKey(*context, dwKeySpec, &key));
    *phUserKey = Keys().Add(std::move(key));
    return ERROR_SUCCESS;
  });
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  return Run([&] { return Destroy(Keys(), hKey, Call::kDestroyKey); });
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Key> key = Keys().Find(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    std::shared_ptr<Key> export_key;
    // A zero export key means none; a nonzero one must be a live key handle.
    if (hExpKey != 0 && !(export_key = Keys().Find(hExpKey))) return ERROR_INVALID_HANDLE;
    if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
    Provider& provider = *key->context->provider;
    RETURN_IF_ERROR(provider.BeforeCall(Record(Call::kExportKey, dwBlobType, dwFlags, pbData == nullptr)));
    std::vector<uint8_t> blob;
    RETURN_IF_ERROR(provider.ExportKey(*key, export_key.get(), dwBlobType, dwFlags, &blob));
    // CopyOutput handles the size query and the too-small buffer for the finished blob.
    return CopyOutput(blob, pbData, pdwDataLen);
  });
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    std::shared_ptr<Key> import_key;
    if (hPubKey != 0 && !(import_key = Keys().Find(hPubKey))) return ERROR_INVALID_HANDLE;
    if (pbData == nullptr || phKey == nullptr) return ERROR_INVALID_PARAMETER;
    // The import key must belong to the same provider as the target context.
    if (import_key && import_key->context->provider != context->provider) return ErrorFromResult(NTE_BAD_KEY);
    // The value passed to the hook is the blob's first byte, which in a CryptoAPI key blob is the
    // blob type. An empty blob passes 0.
    CallRecord record = Record(Call::kImportKey, dwDataLen > 0 ? pbData[0] : 0, dwFlags);
    record.data = std::span<const uint8_t>(pbData, dwDataLen);
    RETURN_IF_ERROR(context->provider->BeforeCall(record));
    std::shared_ptr<Key> key;
    // record.data is passed on, so the provider imports exactly the bytes the hook saw.
    RETURN_IF_ERROR(context->provider->ImportKey(*context, record.data, import_key.get(), dwFlags, &key));
    *phKey = Keys().Add(std::move(key));
    return ERROR_SUCCESS;
  });
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Key> key = Keys().Find(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    Provider& provider = *key->context->provider;
    RETURN_IF_ERROR(provider.BeforeCall(Record(Call::kSetKeyParam, dwParam, dwFlags)));
    // There are no argument checks here; pbData goes to the provider as given.
    return provider.SetKeyParam(*key, dwParam, pbData, dwFlags);
  });
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Key> key = Keys().Find(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
    // Any nonzero flag is rejected before the hook runs.
    if (dwFlags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
    Provider& provider = *key->context->provider;
    RETURN_IF_ERROR(provider.BeforeCall(Record(Call::kGetKeyParam, dwParam, dwFlags, pbData == nullptr)));
    std::vector<uint8_t> value;
    RETURN_IF_ERROR(provider.GetKeyParam(*key, dwParam, &value));
    return CopyOutput(value, pbData, pdwDataLen);
  });
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kGetProvParam, dwParam, dwFlags, pbData == nullptr)));
    // The provider writes into the caller's buffer itself, so it handles the size query and the
    // too-small case.
    return context->provider->GetProvParam(*context, dwParam, pbData, pdwDataLen, dwFlags);
  });
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    if (phHash == nullptr) return ERROR_INVALID_PARAMETER;
    if (hKey != 0) return ErrorFromResult(NTE_BAD_KEY);  // no keyed hashes
    if (dwFlags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kCreateHash, Algid, dwFlags)));
    std::shared_ptr<Hash> hash;
    RETURN_IF_ERROR(context->provider->CreateHash(*context, Algid, &hash));
    *phHash = Hashes().Add(std::move(hash));
    return ERROR_SUCCESS;
  });
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Hash> hash = Hashes().Find(hHash);
    if (!hash) return ERROR_INVALID_HANDLE;
    // A null pointer is allowed only with zero length, in which case record.data stays empty.
    if (pbData == nullptr && dwDataLen != 0) return ERROR_INVALID_PARAMETER;
    if (dwFlags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
    Provider& provider = *hash->context->provider;
    CallRecord record = Record(Call::kHashData, dwDataLen, dwFlags);
    if (dwDataLen != 0) record.data = std::span<const uint8_t>(pbData, dwDataLen);
    RETURN_IF_ERROR(provider.BeforeCall(record));
    return provider.HashData(*hash, record.data);
  });
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
  return Run([&] { return Destroy(Hashes(), hHash, Call::kDestroyHash); });
}

BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen) {
  (void)szDescription;  // not used by any provider
  return Run([&]() -> DWORD {
    std::shared_ptr<Hash> hash = Hashes().Find(hHash);
    if (!hash) return ERROR_INVALID_HANDLE;
    if (pdwSigLen == nullptr) return ERROR_INVALID_PARAMETER;
    Provider& provider = *hash->context->provider;
    RETURN_IF_ERROR(provider.BeforeCall(Record(Call::kSignHash, dwKeySpec, dwFlags, pbSignature == nullptr)));
    std::vector<uint8_t> signature;
    // SignHash is first called with true, and that result is used only for its length. The
    // caller's room is checked against that length before the second call.
    RETURN_IF_ERROR(provider.SignHash(*hash, dwKeySpec, dwFlags, true, &signature));
    const auto room = tessaline::CheckOutputRoom(pbSignature, pdwSigLen, static_cast<DWORD>(signature.size()));
    // A size query or a too-small buffer returns here, without the second SignHash call. For
    // example, a 256-byte signature with *pdwSigLen of 128 stops here.
    if (room != tessaline::OutputRoom::kFits) return tessaline::UnwrittenResult(room);
    // SignHash is called with false only when the buffer fits, and that result is the one copied
    // out.
    RETURN_IF_ERROR(provider.SignHash(*hash, dwKeySpec, dwFlags, false, &signature));
    return CopyOutput(signature, pbSignature, pdwSigLen);
  });
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Key> key = Keys().Find(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    // Decrypting with a hash is not supported: a live hash handle gives NTE_BAD_HASH, and anything
    // else gives an invalid handle.
    if (hHash != 0) return Hashes().Find(hHash) ? ErrorFromResult(NTE_BAD_HASH) : ERROR_INVALID_HANDLE;
    // On entry *pdwDataLen is the ciphertext length. A null buffer is allowed only when that
    // length is 0.
    if (pdwDataLen == nullptr || (pbData == nullptr && *pdwDataLen != 0)) return ERROR_INVALID_PARAMETER;
    Provider& provider = *key->context->provider;
    CallRecord record = Record(Call::kDecrypt, Final ? 1 : 0, dwFlags);
    if (*pdwDataLen != 0) record.data = std::span<const uint8_t>(pbData, *pdwDataLen);
    RETURN_IF_ERROR(provider.BeforeCall(record));
    // Decryption runs on a copy, so the caller's buffer is unchanged if the provider fails.
    std::vector<uint8_t> data(record.data.begin(), record.data.end());
    RETURN_IF_ERROR(provider.Decrypt(*key, Final != FALSE, dwFlags, &data));
    // The result is written back in place and may not be longer than the input. For example, 32
    // bytes that decrypt to 20 set *pdwDataLen to 20.
    if (data.size() > *pdwDataLen) return ErrorFromResult(NTE_BAD_LEN);
    std::copy(data.begin(), data.end(), pbData);
    *pdwDataLen = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
  });
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hProv);
    if (!context) return ERROR_INVALID_HANDLE;
    // A zero-length request may pass a null buffer, in which case the span is empty.
    if (pbBuffer == nullptr && dwLen != 0) return ERROR_INVALID_PARAMETER;
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kGenRandom, dwLen, 0)));
    return context->provider->GenRandom(*context, std::span<uint8_t>(pbBuffer, dwLen));
  });
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                              CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo) {
  return Run([&]() -> DWORD {
    std::shared_ptr<Context> context = Contexts().Find(hCryptProv);
    if (!context) return ERROR_INVALID_HANDLE;
    if (pcbInfo == nullptr) return ERROR_INVALID_PARAMETER;
    // No encoder exists for anything but DER.
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return ERROR_FILE_NOT_FOUND;
    // The hook receives the key spec, and a size query when pInfo is null.
    RETURN_IF_ERROR(context->provider->BeforeCall(Record(Call::kExportPublicKeyInfo, dwKeySpec, 0, pInfo == nullptr)));
    PublicKeyInfo info;
    RETURN_IF_ERROR(context->provider->ExportPublicKeyInfo(*context, dwKeySpec, &info));

    // The structure, then the identifier text, the parameters and the key.
    const size_t oid_size = info.algorithm_oid.size() + 1;
    // One buffer holds the structure followed by the OID text with its terminator, the parameters
    // and the key. For example, an OID of 20 characters, 2 parameter bytes and 270 key bytes need
    // sizeof(CERT_PUBLIC_KEY_INFO) + 21 + 2 + 270.
    const size_t total = sizeof(CERT_PUBLIC_KEY_INFO) + oid_size + info.parameters.size() + info.public_key.size();
    return tessaline::WriteOutput(pInfo, pcbInfo, static_cast<DWORD>(total), [&](BYTE* buffer) {
      BYTE* cursor = buffer + sizeof(CERT_PUBLIC_KEY_INFO);
      CERT_PUBLIC_KEY_INFO result{};
      result.Algorithm.pszObjId = reinterpret_cast<LPSTR>(cursor);
      // oid_size includes the terminator, so the NUL from c_str is copied too.
      std::memcpy(cursor, info.algorithm_oid.c_str(), oid_size);
      cursor += oid_size;
      result.Algorithm.Parameters.cbData = static_cast<DWORD>(info.parameters.size());
      result.Algorithm.Parameters.pbData = cursor;
      std::copy(info.parameters.begin(), info.parameters.end(), cursor);
      cursor += info.parameters.size();
      result.PublicKey.cbData = static_cast<DWORD>(info.public_key.size());
      result.PublicKey.pbData = cursor;
      // The key is taken as whole bytes, with no unused bits.
      result.PublicKey.cUnusedBits = 0;
      // The structure is copied in last, after its pointers have been aimed at the bytes that
      // follow it in the same buffer.
      std::copy(info.public_key.begin(), info.public_key.end(), cursor);
      *pInfo = result;
    });
  });
}
