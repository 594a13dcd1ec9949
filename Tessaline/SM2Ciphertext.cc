// The two component orders of an SM2 ciphertext: C1 (X || Y, 64 bytes),
// C3 (the SM3 digest, 32 bytes) and C2 (as long as the plaintext).
#include "Tessaline/EncryptedKeyEnvelope.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"

namespace tessaline {
namespace {

constexpr size_t kC1Bytes = 64;
constexpr size_t kC3Bytes = 32;

// C1 stays in front and the two pieces after it change places; FIRST_LENGTH
// is the length of the piece that follows C1 in the input.
HRESULT SwapPieces(const uint8_t* in, size_t length, size_t first_length, std::vector<uint8_t>* out) {
  if (out == nullptr) return E_POINTER;
  if (in == nullptr || length < kC1Bytes + kC3Bytes) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the ciphertext length");
  }
  std::vector<uint8_t> result;
  result.reserve(length);
  result.insert(result.end(), in, in + kC1Bytes);
  result.insert(result.end(), in + kC1Bytes + first_length, in + length);
  result.insert(result.end(), in + kC1Bytes, in + kC1Bytes + first_length);
  *out = std::move(result);
  return S_OK;
}

}  // namespace

HRESULT ConvertC1C3C2ToC1C2C3(const uint8_t* ciphertext, size_t length, std::vector<uint8_t>* out) {
  return SwapPieces(ciphertext, length, kC3Bytes, out);
}

HRESULT ConvertC1C2C3ToC1C3C2(const uint8_t* ciphertext, size_t length, std::vector<uint8_t>* out) {
  return SwapPieces(ciphertext, length, length >= kC1Bytes + kC3Bytes ? length - kC1Bytes - kC3Bytes : 0, out);
}

}  // namespace tessaline
