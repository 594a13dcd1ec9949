// Which rules a provider and key algorithm select.
#include "Tessaline/CertificateImport.h"

namespace tessaline {

bool IsMicrosoftProvider(std::u16string_view provider_name) {
  return provider_name.find(u"Microsoft") != std::u16string_view::npos;
}

bool IsRsaAlgorithm(std::u16string_view key_algorithm) {
  if (key_algorithm.size() != 3) return false;
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  return fold(key_algorithm[0]) == u'R' && fold(key_algorithm[1]) == u'S' && fold(key_algorithm[2]) == u'A';
}

}  // namespace tessaline
