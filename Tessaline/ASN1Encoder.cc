/*
 * Writes DER tag-length-value elements by hand for a fixed list of tags. CalculateASNValueLength
 * turns a content length into DER length octets. ASN1Encode checks the tag against the list, gets
 * those octets and joins tag, length and content into the caller's vector.
 */
#include "Tessaline/ASN1Encoder.h"

#include <algorithm>

#include "Tessaline/Trace.h"
#include "platform/base/DerTags.h"

namespace tessaline {
namespace {

// The only elements the request and envelope builders produce directly.
constexpr uint8_t kEncodableTags[] = {
    kTagInteger,
    kTagOctetString,
    kTagOid,
    kTagUtf8String,
    kTagPrintableString,
    kTagIa5String,
    kTagBmpString,
    kTagSequence,
    kTagSet,
    ContextTag(0),
    ConstructedContextTag(0),
};

}  // namespace

HRESULT CalculateASNValueLength(size_t length, std::vector<uint8_t>* octets, size_t* count) {
  if (octets == nullptr) return E_POINTER;
  // A zero length is refused, so no empty element such as NULL can be produced here.
  if (length == 0 || length > 0xFFFFFFFFu) return E_FAIL;
  std::vector<uint8_t> out;
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    // k is the number of big-endian bytes the length needs, at most 4; for 300 (0x12C), k becomes
    // 2.
    size_t k = 1;
    while (k < 4 && (length >> (8 * k)) != 0) ++k;
    out.push_back(static_cast<uint8_t>(0x80 + k));
    // For 300 the octets are 82 01 2C; 0x80 gives 81 80, and 0x7F gives the single byte 7F.
    for (size_t i = k; i > 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * (i - 1))));
  }
  if (count != nullptr) *count = out.size();
  *octets = std::move(out);
  return S_OK;
}

HRESULT ASN1Encode(uint8_t tag, const uint8_t* value, size_t length, std::vector<uint8_t>* element,
                   size_t* element_length) {
  if (element == nullptr || (value == nullptr && length != 0)) return E_POINTER;
  // Any tag outside kEncodableTags is traced and gives E_FAIL.
  if (std::find(std::begin(kEncodableTags), std::end(kEncodableTags), tag) == std::end(kEncodableTags)) {
    TL_TRACE_ERROR("ASN1Encode: tag 0x%02X is not supported", tag);
    return E_FAIL;
  }
  std::vector<uint8_t> octets;
  TL_RETURN_IF_STEP_FAILED(CalculateASNValueLength(length, &octets, nullptr));
  std::vector<uint8_t> out;
  // Room for tag, length octets and content, so the vector grows only once.
  out.reserve(1 + octets.size() + length);
  out.push_back(tag);
  out.insert(out.end(), octets.begin(), octets.end());
  out.insert(out.end(), value, value + length);
  if (element_length != nullptr) *element_length = out.size();
  *element = std::move(out);
  return S_OK;
}

}  // namespace tessaline
