/*
 * Turns a 64-byte raw SM2 signature, r followed by s, into the DER SEQUENCE of two INTEGERs: each
 * 32-byte half goes through ComposeHalf, s's element is appended to r's, and the pair is wrapped
 * in one SEQUENCE.
 */
#include "Tessaline/SM2EncodeRawSignature.h"

#include <algorithm>

#include "Tessaline/ASN1Encoder.h"
#include "Tessaline/Trace.h"
#include "platform/base/DerTags.h"
#include "platform/base/Errors.h"

namespace tessaline {
namespace {

constexpr size_t kHalf = 32;

// One half as an INTEGER of 32 content bytes, or 33 when a zero byte must
// keep it positive.
HRESULT ComposeHalf(const uint8_t* half, std::vector<uint8_t>* element) {
  uint8_t content[kHalf + 1] = {0};
  // A first byte of 0x80 or more would read as negative, so 9A.. becomes 00 9A.. of 33 bytes; 7F..
  // stays at 32 bytes.
  const size_t pad = half[0] >= 0x80 ? 1 : 0;
  std::copy(half, half + kHalf, content + pad);
  return ASN1Encode(kTagInteger, content, kHalf + pad, element, nullptr);
}

}  // namespace

HRESULT SM2EncodeRawSignature(const uint8_t* raw, size_t raw_length, std::vector<uint8_t>* der,
                              size_t* der_length) {
  TL_TRACE_SCOPE("SM2EncodeRawSignature");
  if (der == nullptr) return E_POINTER;
  if (raw == nullptr || raw_length != 2 * kHalf) {
    TL_TRACE_ERROR("SM2EncodeRawSignature: raw signature of %zu bytes", raw_length);
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  std::vector<uint8_t> r, s;
  TL_RETURN_IF_STEP_FAILED(ComposeHalf(raw, &r));
  TL_RETURN_IF_STEP_FAILED(ComposeHalf(raw + kHalf, &s));
  r.insert(r.end(), s.begin(), s.end());
  return TL_STEP(ASN1Encode(kTagSequence, r.data(), r.size(), der, der_length));
}

}  // namespace tessaline
