// The serialized certificate blob reader on arbitrary bytes (Base64-encoded
// by OpenSSL, as a root entry's Content carries them). The rule: it agrees
// with a plain reference walk of the property records, so it finds exactly
// the first property 32 that lies wholly inside the blob, and fails for a
// blob without one or with a record (header or data) running past the end.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tessaline/CertificateChainImport.h"
#include "platform/base/Utf.h"

namespace {

void Check(bool condition, const char* rule) {
  if (!condition) {
    std::fprintf(stderr, "rule broken: %s\n", rule);
    std::abort();
  }
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The reference: true with the certificate's offset and length.
bool ReferenceWalk(const uint8_t* data, size_t size, size_t* offset, size_t* length) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 12) return false;
    const uint32_t id = Le32(data + at) & 0xFFFFFF;
    const size_t n = Le32(data + at + 8) & 0xFFFFFF;
    if (size - at - 12 < n) return false;
    if (id == 32) {
      *offset = at + 12;
      *length = n;
      return true;
    }
    at += 12 + n;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int chars = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<size_t>(chars));
  const std::u16string content = Utf8ToUtf16(text);

  std::vector<uint8_t> certificate;
  DWORD length = 0;
  const HRESULT result = tessaline::GetCertFromCertificateBlobProperties(&certificate, &length, content.c_str());
  size_t offset = 0;
  size_t expected = 0;
  const bool found = ReferenceWalk(data, size, &offset, &expected);
  if (size == 0) {
    Check(FAILED(result), "an empty blob has no certificate");
    return 0;
  }
  Check(found == (result == S_OK), "found exactly when the reference walk finds it");
  Check(result == S_OK || result == E_FAIL, "a bad blob fails with E_FAIL");
  if (found) {
    Check(length == expected && certificate.size() == expected, "the certificate's length");
    Check(std::equal(certificate.begin(), certificate.end(), data + offset), "the certificate's bytes");
  }
  return 0;
}
