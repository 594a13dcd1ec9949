// The key algorithm of the agent's requests and installations, as the page
// names it with VEXA_SetKeyAlgorithm.
#pragma once

#include <string_view>

namespace tessaline {

enum class KeyAlgorithm {
  kUnset,  // the page has chosen none
  kRsa,    // Microsoft's RSA providers: SHA-1 or MD5 with RSA
  kSm2,    // a vendor's SM2 provider: SM2 with SM3
};

// "RSA" or "SM2", ASCII letters in any case; kUnset for any other text (the
// empty text among them).
KeyAlgorithm KeyAlgorithmNamed(std::u16string_view name);

// "RSA", "SM2", or "" for kUnset.
const char16_t* KeyAlgorithmName(KeyAlgorithm algorithm);

}  // namespace tessaline
