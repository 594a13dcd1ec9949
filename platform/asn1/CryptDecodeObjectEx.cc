/*
 * Decodes two DER shapes for CryptDecodeObjectEx: an OCTET STRING into a CRYPT_DATA_BLOB and a BIT
 * STRING into a CRYPT_BIT_BLOB. KindOf maps the requested structure type, numeric or OID text, to
 * one of the two shapes. The input must then be exactly one DER element with the matching tag.
 * Deliver lays out the result, either in the caller's buffer through WriteOutput or, with
 * CRYPT_DECODE_ALLOC_FLAG, in memory from the caller's pfnAlloc. The contents octets follow the
 * structure unless CRYPT_DECODE_NOCOPY_FLAG leaves pbData pointing into the input.
 */
#include "platform/asn1/CryptDecodeObjectEx.h"

#include <cstring>

#include "platform/base/ByteView.h"
#include "platform/base/DerTags.h"
#include "platform/base/Errors.h"
#include "platform/base/TwoCallOutput.h"

namespace {

using tessaline::kTagBitString;
using tessaline::kTagOctetString;

enum class Kind { kOctetString, kBitString };

// Type identifiers at or below 0xFFFF arrive as integers cast to a pointer rather than as text, so
// they are compared as numbers and never dereferenced.
bool IsNumber(const char* type) { return reinterpret_cast<uintptr_t>(type) <= 0xFFFF; }

bool KindOf(const char* type, Kind* kind) {
  if (type == nullptr) return false;
  if (IsNumber(type)) {
    switch (reinterpret_cast<uintptr_t>(type)) {
      case 25:  // X509_OCTET_STRING
        *kind = Kind::kOctetString;
        return true;
      case 14:  // X509_KEY_USAGE
      case 26:  // X509_BITS
        *kind = Kind::kBitString;
        return true;
      default:
        return false;
    }
  }
  // Text types must match one of the two supported OIDs in full; any other type makes
  // CryptDecodeObjectEx fail with ERROR_FILE_NOT_FOUND.
  if (std::strcmp(type, szOID_SUBJECT_KEY_IDENTIFIER) == 0) {
    *kind = Kind::kOctetString;
    return true;
  }
  if (std::strcmp(type, szOID_KEY_USAGE) == 0) {
    *kind = Kind::kBitString;
    return true;
  }
  return false;
}

// Delivers a structure of SIZE bytes followed by TAIL (unless NOCOPY), built
// by FILL once the destination is known.
template <typename Struct, typename Fill>
BOOL Deliver(DWORD flags, const CRYPT_DECODE_PARA* para, void* out, DWORD* out_size, tessaline::ByteView tail,
             Fill fill) {
  // With NOCOPY the result's pbData points into pbEncoded itself, so the input must outlive the
  // structure, and total is just the structure's size.
  const bool copy = (flags & CRYPT_DECODE_NOCOPY_FLAG) == 0;
  const size_t total = sizeof(Struct) + (copy ? tail.size() : 0);
  if (total > 0xFFFFFFFFu) return FailWith(ERROR_INVALID_DATA);
  const auto write = [&](BYTE* buffer) {
    BYTE* data = const_cast<BYTE*>(tail.data());
    if (copy) {
      data = buffer + sizeof(Struct);
      if (!tail.empty()) std::memcpy(data, tail.data(), tail.size());
    }
    Struct result{};
    fill(&result, data);
    std::memcpy(buffer, &result, sizeof(Struct));
  };
  // Without the alloc flag OUT is the caller's buffer and OUT_SIZE its capacity; with it OUT
  // receives a pointer to the new memory and OUT_SIZE is optional.
  if ((flags & CRYPT_DECODE_ALLOC_FLAG) == 0) {
    const DWORD error = tessaline::WriteOutput(out, out_size, static_cast<DWORD>(total), write);
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
  }
  if (out == nullptr || para == nullptr || para->pfnAlloc == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  auto* buffer = static_cast<BYTE*>(para->pfnAlloc(total));
  if (buffer == nullptr) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  *static_cast<void**>(out) = buffer;
  write(buffer);
  if (out_size != nullptr) *out_size = static_cast<DWORD>(total);
  return TRUE;
}

}  // namespace

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, const char* lpszStructType, const BYTE* pbEncoded,
                         DWORD cbEncoded, DWORD dwFlags, const CRYPT_DECODE_PARA* pDecodePara, void* pvStructInfo,
                         DWORD* pcbStructInfo) {
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || (pbEncoded == nullptr && cbEncoded != 0)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if ((dwFlags & CRYPT_DECODE_ALLOC_FLAG) == 0 && pcbStructInfo == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  Kind kind;
  if (!KindOf(lpszStructType, &kind)) return FailWith(ERROR_FILE_NOT_FOUND);

  tessaline::ByteView input(pbEncoded, cbEncoded);
  uint8_t tag;
  tessaline::ByteView contents;
  // Bytes left after the one element count as corruption, just as a truncated or malformed element
  // does.
  if (!input.ReadAnyDer(&tag, &contents) || !input.empty()) {
    return FailWith(ErrorFromResult(CRYPT_E_ASN1_CORRUPT));
  }

  if (kind == Kind::kOctetString) {
    // SubjectKeyIdentifier ::= KeyIdentifier
    // KeyIdentifier ::= OCTET STRING
    if (tag != kTagOctetString) return FailWith(ErrorFromResult(CRYPT_E_ASN1_BADTAG));
    return Deliver<CRYPT_DATA_BLOB>(dwFlags, pDecodePara, pvStructInfo, pcbStructInfo, contents,
                                    [&](CRYPT_DATA_BLOB* blob, BYTE* data) {
                                      blob->cbData = static_cast<DWORD>(contents.size());
                                      // An empty string yields a null pbData, never a pointer just
                                      // past the structure.
                                      blob->pbData = contents.empty() ? nullptr : data;
                                    });
  }

  // KeyUsage ::= BIT STRING { digitalSignature (0), nonRepudiation (1), ... }
  // The first content octet counts the unused bits of the last octet.
  if (tag != kTagBitString) return FailWith(ErrorFromResult(CRYPT_E_ASN1_BADTAG));
  uint8_t unused;
  // For 03 02 07 80 the contents are 07 80: unused is 7 and one octet 0x80 remains, so the blob
  // gets cbData 1 and cUnusedBits 7. An empty bit string may declare only 0 unused bits.
  if (!contents.ReadU8(&unused) || unused > 7 || (contents.empty() && unused != 0)) {
    return FailWith(ErrorFromResult(CRYPT_E_ASN1_CORRUPT));
  }
  return Deliver<CRYPT_BIT_BLOB>(dwFlags, pDecodePara, pvStructInfo, pcbStructInfo, contents,
                                 [&](CRYPT_BIT_BLOB* blob, BYTE* data) {
                                   blob->cbData = static_cast<DWORD>(contents.size());
                                   blob->pbData = contents.empty() ? nullptr : data;
                                   blob->cUnusedBits = unused;
                                 });
}
