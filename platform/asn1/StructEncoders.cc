/*
 * Builds the DER for three CryptEncodeObject inputs: a name value as one string element, a bit
 * string, and an attribute whose values are already DER. Each encoder first checks that a nonzero
 * length comes with a non-null pointer and validates the content. It then writes through DerWriter
 * and returns the bytes from Finish. BlobBytes keeps a zero-length blob from forming a span over a
 * null pointer.
 */
#include "platform/asn1/StructEncoders.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/asn1/ObjectIdentifier.h"
#include "platform/base/ByteView.h"
#include "platform/base/DerTags.h"
#include "platform/base/DerWriter.h"
#include "platform/base/Errors.h"
#include "platform/base/Utf.h"

namespace tessaline {
namespace {

// The PrintableString alphabet is letters, digits, space and the punctuation listed here.
bool IsPrintableChar(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::span<const uint8_t> BlobBytes(const CRYPT_DATA_BLOB& blob) {
  if (blob.cbData == 0) return {};
  return {blob.pbData, blob.cbData};
}

}  // namespace

// NameValue ::= CHOICE { OCTET STRING, PrintableString, IA5String, UTF8String }
Win32Error EncodeNameValue(const CERT_NAME_VALUE& value, std::vector<uint8_t>* der) {
  if (value.Value.cbData != 0 && value.Value.pbData == nullptr) return ERROR_INVALID_PARAMETER;
  const std::span<const uint8_t> bytes = BlobBytes(value.Value);
  DerWriter writer;
  switch (value.dwValueType) {
    case CERT_RDN_OCTET_STRING:
      writer.AddElement(kTagOctetString, bytes);
      break;
    case CERT_RDN_PRINTABLE_STRING:
      if (!std::all_of(bytes.begin(), bytes.end(), IsPrintableChar)) {
        return ErrorFromResult(CRYPT_E_INVALID_PRINTABLE_STRING);
      }
      writer.AddElement(kTagPrintableString, bytes);
      break;
    case CERT_RDN_IA5_STRING:
      // IA5 admits only 7-bit values.
      if (!std::all_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c < 0x80; })) {
        return ErrorFromResult(CRYPT_E_INVALID_IA5_STRING);
      }
      writer.AddElement(kTagIa5String, bytes);
      break;
    // The input bytes are UTF-16 code units in host byte order, so an odd count cannot be a whole
    // string. They are converted to UTF-8 before tagging.
    case CERT_RDN_UTF8_STRING: {
      if (bytes.size() % 2 != 0) return ERROR_INVALID_PARAMETER;
      std::u16string wide(bytes.size() / 2, u'\0');
      if (!bytes.empty()) std::memcpy(wide.data(), bytes.data(), bytes.size());
      const std::string utf8 = Utf16ToUtf8(wide);
      writer.AddElement(kTagUtf8String, {reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()});
      break;
    }
    default:
      return ERROR_NOT_SUPPORTED;
  }
  *der = writer.Finish();
  return ERROR_SUCCESS;
}

// BIT STRING: one octet of unused bits, then the bits; DER wants the unused
// bits of the last octet zero.
Win32Error EncodeBits(const CRYPT_BIT_BLOB& bits, std::vector<uint8_t>* der) {
  if (bits.cbData != 0 && bits.pbData == nullptr) return ERROR_INVALID_PARAMETER;
  // At most 7 bits may be unused, and an empty string must declare none.
  if (bits.cUnusedBits > 7 || (bits.cbData == 0 && bits.cUnusedBits != 0)) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> content;
  content.reserve(bits.cbData + 1);
  content.push_back(static_cast<uint8_t>(bits.cUnusedBits));
  if (bits.cbData != 0) {
    content.insert(content.end(), bits.pbData, bits.pbData + bits.cbData);
    // Clears the declared unused low bits: with cUnusedBits 3, a last octet of 0xFF becomes 0xF8.
    content.back() &= static_cast<uint8_t>(0xFF << bits.cUnusedBits);
  }
  DerWriter writer;
  writer.AddElement(kTagBitString, content);
  *der = writer.Finish();
  return ERROR_SUCCESS;
}

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }
Win32Error EncodeAttribute(const CRYPT_ATTRIBUTE& attribute, std::vector<uint8_t>* der) {
  if (attribute.pszObjId == nullptr || (attribute.cValue != 0 && attribute.rgValue == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<uint8_t> oid;
  if (!EncodeObjectIdentifier(attribute.pszObjId, &oid)) return ERROR_INVALID_PARAMETER;
  std::vector<std::span<const uint8_t>> values;
  values.reserve(attribute.cValue);
  for (DWORD i = 0; i < attribute.cValue; ++i) {
    const CRYPT_DATA_BLOB& blob = attribute.rgValue[i];
    if (blob.cbData != 0 && blob.pbData == nullptr) return ERROR_INVALID_PARAMETER;
    // Each value is copied unchanged, so it must be exactly one element.
    ByteView view(blob.pbData, blob.cbData);
    uint8_t tag;
    ByteView contents;
    // A value with trailing bytes or a broken header would corrupt the SET once copied in, so it
    // is refused.
    if (!view.ReadAnyDer(&tag, &contents) || !view.empty()) return ErrorFromResult(CRYPT_E_ASN1_CORRUPT);
    values.push_back(BlobBytes(blob));
  }
  // DER orders the members of a SET OF by their encodings.
  std::sort(values.begin(), values.end(), [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  DerWriter writer;
  const size_t sequence = writer.Open(kTagSequence);
  writer.AddElement(kTagOid, oid);
  const size_t set = writer.Open(kTagSet);
  // Values are appended raw because each already carries its own tag and length.
  for (const auto& value : values) writer.AddBytes(value);
  writer.Close(set);
  writer.Close(sequence);
  *der = writer.Finish();
  return ERROR_SUCCESS;
}

}  // namespace tessaline
