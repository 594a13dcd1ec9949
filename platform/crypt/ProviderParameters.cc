// CryptGetProvParam of the software providers: names, containers and the
// algorithms each provider offers.
#include <cstring>

#include "platform/base/TwoCallOutput.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/KeyBlobs.h"
#include "platform/crypt/ProviderSupport.h"

namespace tessaline::crypt {
namespace {

// One enumerable algorithm: its id, its default, minimum and maximum key sizes in bits, its short
// and long names, and whether only the vendor provider offers it.
struct AlgorithmEntry {
  ALG_ID id;
  DWORD default_bits, min_bits, max_bits;
  const char* name;
  const char* long_name;
  bool vendor_only;
};

// Table order is the order PP_ENUMALGS reports. Rows marked vendor_only are skipped for other
// flavors, so a non-vendor provider lists five algorithms and the vendor one lists eight.
const AlgorithmEntry kAlgorithms[] = {
    {CALG_RSA_SIGN, kDefaultRsaBits, kMinRsaBits, kMaxRsaBits, "RSA_SIGN", "RSA Signature", false},
    {CALG_RSA_KEYX, kDefaultRsaBits, kMinRsaBits, kMaxRsaBits, "RSA_KEYX", "RSA Key Exchange", false},
    {CALG_3DES, k3DesBits, k3DesBits, k3DesBits, "3DES", "Triple DES", false},
    {CALG_SHA1, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)", false},
    {CALG_MD5, 128, 128, 128, "MD5", "Message Digest 5 (MD5)", false},
    {CALG_SM2_SIGN, kSm2Bits, kSm2Bits, kSm2Bits, "SM2_SIGN", "SM2 Signature", true},
    {CALG_SM2_KEYX, kSm2Bits, kSm2Bits, kSm2Bits, "SM2_KEYX", "SM2 Key Exchange", true},
    {CALG_SM3, 256, 256, 256, "SM3", "SM3 Hash Algorithm", true},
};

}  // namespace

// Each answer goes through CopyOutput with the caller's data and length. Enumeration cursors live
// in the SoftContext, so two contexts of one provider walk independently.
Win32Error SoftwareProvider::GetProvParam(Context& base_context, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  auto& context = static_cast<SoftContext&>(base_context);
  switch (param) {
    case PP_ENUMCONTAINERS: {
      if ((flags & ~(CRYPT_FIRST | CRYPT_NEXT)) != 0) return ErrorFromResult(NTE_BAD_FLAGS);
      // A new snapshot of the store is taken on CRYPT_FIRST or on the first call for this context.
      // Later calls walk that snapshot, so containers created in the meantime are not seen until
      // the next CRYPT_FIRST.
      if ((flags & CRYPT_FIRST) != 0 || !context.enumerating_containers) {
        std::vector<std::string> names;
        RETURN_IF_ERROR(ContainerStore::List(name_utf8_, &names));
        context.container_names = std::move(names);
        context.next_container = 0;
        context.enumerating_containers = true;
      }
      if (data == nullptr) {
        // The size query answers for the longest name, so that one buffer
        // serves the whole walk.
        if (context.container_names.empty()) return ERROR_NO_MORE_ITEMS;
        // For example, the names "alice" and "team-keys" give 10: the nine characters of the
        // longer name plus its NUL. The size query does not advance the walk.
        size_t longest = 0;
        for (const auto& name : context.container_names) longest = std::max(longest, name.size() + 1);
        *length = static_cast<DWORD>(longest);
        return ERROR_SUCCESS;
      }
      // Nothing here clears enumerating_containers, so once the walk ends, every further call
      // without CRYPT_FIRST keeps answering ERROR_NO_MORE_ITEMS.
      if (context.next_container >= context.container_names.size()) return ERROR_NO_MORE_ITEMS;
      const Win32Error error = CopyOutput(TextWithNul(context.container_names[context.next_container]), data, length);
      // The cursor advances only when the copy succeeded, so a call that fails returns the same
      // name next time.
      if (error == ERROR_SUCCESS) ++context.next_container;
      return error;
    }
    case PP_ENUMALGS:
    case PP_ENUMALGS_EX: {
      if ((flags & ~CRYPT_FIRST) != 0) return ErrorFromResult(NTE_BAD_FLAGS);
      std::vector<const AlgorithmEntry*> entries;
      // The filtered list is rebuilt on each call. The filter depends only on the flavor, so
      // next_algorithm indexes the same sequence every time.
      for (const auto& entry : kAlgorithms) {
        if (!entry.vendor_only || flavor_ == Flavor::kVendor) entries.push_back(&entry);
      }
      // PP_ENUMALGS and PP_ENUMALGS_EX share next_algorithm, so mixing the two continues a single
      // walk.
      if ((flags & CRYPT_FIRST) != 0) context.next_algorithm = 0;
      if (context.next_algorithm >= entries.size()) return ERROR_NO_MORE_ITEMS;
      const AlgorithmEntry& entry = *entries[context.next_algorithm];
      std::vector<uint8_t> record;
      if (param == PP_ENUMALGS_EX) {
        PROV_ENUMALGS_EX ex{};
        ex.aiAlgid = entry.id;
        ex.dwDefaultLen = entry.default_bits;
        ex.dwMinLen = entry.min_bits;
        ex.dwMaxLen = entry.max_bits;
        // The lengths count the terminating NUL, and the memcpy copies that NUL into the fixed
        // name arrays.
        ex.dwNameLen = static_cast<DWORD>(std::strlen(entry.name) + 1);
        std::memcpy(ex.szName, entry.name, ex.dwNameLen);
        ex.dwLongNameLen = static_cast<DWORD>(std::strlen(entry.long_name) + 1);
        std::memcpy(ex.szLongName, entry.long_name, ex.dwLongNameLen);
        record.assign(reinterpret_cast<const uint8_t*>(&ex), reinterpret_cast<const uint8_t*>(&ex) + sizeof(ex));
      } else {
        PROV_ENUMALGS plain{};
        plain.aiAlgid = entry.id;
        plain.dwBitLen = entry.default_bits;
        plain.dwNameLen = static_cast<DWORD>(std::strlen(entry.name) + 1);
        std::memcpy(plain.szName, entry.name, plain.dwNameLen);
        record.assign(reinterpret_cast<const uint8_t*>(&plain),
                      reinterpret_cast<const uint8_t*>(&plain) + sizeof(plain));
      }
      const Win32Error error = CopyOutput(record, data, length);
      // A size query (null data) leaves the cursor where it is, so the next call returns the same
      // algorithm.
      if (error == ERROR_SUCCESS && data != nullptr) ++context.next_algorithm;
      return error;
    }
    case PP_NAME:
      if (flags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
      return CopyOutput(TextWithNul(name_utf8_), data, length);
    case PP_CONTAINER:
      if (flags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
      // A context acquired with CRYPT_VERIFYCONTEXT and no name carries no container.
      if (!context.container) return ErrorFromResult(NTE_BAD_KEYSET);
      return CopyOutput(TextWithNul(*context.container), data, length);
    // Unlike the cases above, these three fixed answers do not check flags.
    case PP_PROVTYPE:
      return CopyOutput(DwordBytes(type()), data, length);
    case PP_VERSION:
      return CopyOutput(DwordBytes(0x200), data, length);
    case PP_IMPTYPE:
      return CopyOutput(DwordBytes(CRYPT_IMPL_SOFTWARE), data, length);
    default:
      return ErrorFromResult(NTE_BAD_TYPE);
  }
}

}  // namespace tessaline::crypt
