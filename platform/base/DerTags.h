// The DER identifier octets that the platform and the core read and write.
// Every DER reader and builder names its tags from here.
#pragma once

#include <cstdint>

namespace tessaline {

// Universal class.
inline constexpr uint8_t kTagBoolean = 0x01;
inline constexpr uint8_t kTagInteger = 0x02;
inline constexpr uint8_t kTagBitString = 0x03;
inline constexpr uint8_t kTagOctetString = 0x04;
inline constexpr uint8_t kTagNull = 0x05;
inline constexpr uint8_t kTagOid = 0x06;
inline constexpr uint8_t kTagUtf8String = 0x0C;
inline constexpr uint8_t kTagNumericString = 0x12;
inline constexpr uint8_t kTagPrintableString = 0x13;
inline constexpr uint8_t kTagTeletexString = 0x14;
inline constexpr uint8_t kTagIa5String = 0x16;
inline constexpr uint8_t kTagUtcTime = 0x17;
inline constexpr uint8_t kTagGeneralizedTime = 0x18;
inline constexpr uint8_t kTagVisibleString = 0x1A;
inline constexpr uint8_t kTagGeneralString = 0x1B;
inline constexpr uint8_t kTagUniversalString = 0x1C;
inline constexpr uint8_t kTagBmpString = 0x1E;
inline constexpr uint8_t kTagSequence = 0x30;  // SEQUENCE and SEQUENCE OF, constructed
inline constexpr uint8_t kTagSet = 0x31;       // SET and SET OF, constructed

// Context-specific class: [N] over a primitive element (IMPLICIT of a
// primitive type), and [N] over a constructed one (EXPLICIT, or IMPLICIT of a
// SEQUENCE or SET).
constexpr uint8_t ContextTag(uint8_t n) { return static_cast<uint8_t>(0x80 | n); }
constexpr uint8_t ConstructedContextTag(uint8_t n) { return static_cast<uint8_t>(0xA0 | n); }

}  // namespace tessaline
