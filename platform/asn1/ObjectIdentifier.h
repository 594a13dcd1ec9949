// Object identifiers between dotted decimal text and DER content octets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ByteView.h"

namespace tessaline {

// The content octets of the OBJECT IDENTIFIER for DOTTED ("1.2.840.113549"):
// at least two arcs of decimal digits without leading zeros, the first 0, 1
// or 2, the second below 40 unless the first is 2. False for anything else.
[[nodiscard]] bool EncodeObjectIdentifier(std::string_view dotted, std::vector<uint8_t>* content);

// The dotted decimal text of an OBJECT IDENTIFIER's CONTENTS: minimal
// base-128 subidentifiers, the first one split into two arcs. False when
// malformed.
[[nodiscard]] bool DecodeObjectIdentifier(ByteView contents, std::string* dotted);

}  // namespace tessaline
