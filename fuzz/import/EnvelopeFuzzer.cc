// Both envelope variants on arbitrary text (one byte is one character).
// Beyond not crashing: a decoded envelope hands over what its variant
// promises, and the SM2 reorderings of its private key part undo each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Tessaline/EncryptedKeyEnvelope.h"
#include "platform/crypt/Crypt.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string envelope(data, data + size);
  tessaline::EnvelopeKeys plain, extended;
  const HRESULT plain_result = tessaline::ParseEncryptCertPrivateKeyData(envelope, &plain);
  const HRESULT extended_result = tessaline::ParseEncryptCertPrivateKeyDataEx(envelope, &extended);
  if (SUCCEEDED(plain_result)) {
    // What the plain variant reads, the extended one reads the same way.
    Check(plain.algorithm == CALG_3DES);
    Check(SUCCEEDED(extended_result));
    Check(extended.session_key == plain.session_key && extended.private_key == plain.private_key);
  }
  if (SUCCEEDED(extended_result)) {
    Check(extended.algorithm == CALG_3DES || (extended.algorithm == 0 && extended.session_key.empty()));
    const std::vector<uint8_t>& key = extended.private_key;
    std::vector<uint8_t> one, back;
    const HRESULT converted = tessaline::ConvertC1C3C2ToC1C2C3(key.data(), key.size(), &one);
    Check(SUCCEEDED(converted) == (key.size() >= 96));
    if (SUCCEEDED(converted)) {
      Check(one.size() == key.size());
      Check(SUCCEEDED(tessaline::ConvertC1C2C3ToC1C3C2(one.data(), one.size(), &back)) && back == key);
    }
  }
  return 0;
}
