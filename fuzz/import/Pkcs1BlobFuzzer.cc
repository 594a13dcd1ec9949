// The plain route's private key blob from arbitrary bytes: the first two
// select the key length (16-bit steps), the rest is taken as the DER
// RSAPrivateKey. A blob that comes out has the length its key length gives
// and the blob header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tessaline/EncryptCertImport.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t bits = 16 * ((data[0] << 8 | data[1]) % 512);
  const std::vector<uint8_t> der(data + 2, data + size);
  std::vector<uint8_t> blob;
  tessaline::Pkcs1PrivateKey key;
  if (SUCCEEDED(tessaline::getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(der, bits, &blob, &key))) {
    Check(bits > 0 && blob.size() == 20 + 9 * static_cast<size_t>(bits / 16));
    Check(blob[0] == 0x07 && blob[1] == 0x02 && key.modulus.size() == static_cast<size_t>(bits / 8));
  }
  return 0;
}
