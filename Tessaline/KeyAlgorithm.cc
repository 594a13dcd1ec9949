/*
 * Maps the key algorithm values to the names "RSA" and "SM2" and back, matching names without
 * regard to ASCII letter case.
 */
#include "Tessaline/KeyAlgorithm.h"

namespace tessaline {
namespace {

// Only a to z are folded to upper case, so other letters must match exactly; different lengths
// never match.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

KeyAlgorithm KeyAlgorithmNamed(std::u16string_view name) {
  // Only kRsa and kSm2 are tried, so the empty name reaches kUnset through the fallback below.
  for (KeyAlgorithm algorithm : {KeyAlgorithm::kRsa, KeyAlgorithm::kSm2}) {
    if (EqualsIgnoringAsciiCase(name, KeyAlgorithmName(algorithm))) return algorithm;
  }
  return KeyAlgorithm::kUnset;
}

const char16_t* KeyAlgorithmName(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::kRsa:
      return u"RSA";
    case KeyAlgorithm::kSm2:
      return u"SM2";
    case KeyAlgorithm::kUnset:
      break;
  }
  return u"";
}

}  // namespace tessaline
