/*
 * Converts object identifiers between dotted decimal text and the base-128 content octets of a DER
 * OBJECT IDENTIFIER. Encoding reads each arc with ReadArc and emits it with AppendBase128, folding
 * the first two arcs into one subidentifier. Decoding reverses this and splits the first
 * subidentifier back into two arcs.
 */
#include "platform/asn1/ObjectIdentifier.h"

#include <limits>

namespace tessaline {
namespace {

// Reads one arc at *POS, stopping after its digits.
bool ReadArc(std::string_view text, size_t* pos, uint64_t* arc) {
  const size_t start = *pos;
  uint64_t value = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[*pos] - '0');
    // Checks for 64-bit overflow before value * 10 + digit is formed.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++*pos;
  }
  const size_t digits = *pos - start;
  // Rejects an empty arc, as in "1..2", and a leading zero, as in "1.02"; a lone "0" passes.
  if (digits == 0 || (digits > 1 && text[start] == '0')) return false;
  *arc = value;
  return true;
}

// Base 128, most significant group first, bit 8 set on all but the last.
void AppendBase128(uint64_t value, std::vector<uint8_t>* out) {
  // Ten groups of 7 bits cover any 64-bit value. For 840 the groups come out as 0x48 and then
  // 0x06, and are written as 86 48.
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 0) {
    --n;
    out->push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
  }
}

}  // namespace

bool EncodeObjectIdentifier(std::string_view dotted, std::vector<uint8_t>* content) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  uint64_t first = 0, second = 0;
  if (!ReadArc(dotted, &pos, &first) || first > 2) return false;
  if (pos >= dotted.size() || dotted[pos++] != '.') return false;
  if (!ReadArc(dotted, &pos, &second)) return false;
  if (first < 2 && second >= 40) return false;
  // First is at most 2, so 40 x first is at most 80, and this bound keeps the sum from
  // overflowing. For "1.2.840" the sum is 42 (0x2A), followed by 86 48.
  if (second > std::numeric_limits<uint64_t>::max() - 80) return false;
  // The first two arcs share one subidentifier: 40 x first + second.
  AppendBase128(first * 40 + second, &out);
  while (pos < dotted.size()) {
    uint64_t arc = 0;
    if (dotted[pos++] != '.' || !ReadArc(dotted, &pos, &arc)) return false;
    AppendBase128(arc, &out);
  }
  *content = std::move(out);
  return true;
}

bool DecodeObjectIdentifier(ByteView contents, std::string* dotted) {
  dotted->clear();
  if (contents.empty()) return false;
  bool first = true;
  while (!contents.empty()) {
    uint64_t arc = 0;
    uint8_t b;
    size_t length = 0;
    do {
      if (!contents.ReadU8(&b)) return false;     // last octet had the continuation bit
      if (length == 0 && b == 0x80) return false;  // not minimal
      // Refuses a shift that would push set bits past 64.
      if (arc > (UINT64_MAX >> 7)) return false;
      arc = (arc << 7) | (b & 0x7F);
      ++length;
    } while ((b & 0x80) != 0);
    if (first) {
      // Arc 2 takes every value from 80 up. So 42 gives 1.2, and 88 37 (1079) gives 2.999.
      const uint64_t top = arc < 40 ? 0 : (arc < 80 ? 1 : 2);
      dotted->append(std::to_string(top));
      dotted->push_back('.');
      dotted->append(std::to_string(arc - top * 40));
      first = false;
    } else {
      dotted->push_back('.');
      dotted->append(std::to_string(arc));
    }
  }
  return true;
}

}  // namespace tessaline
