// Which rules a provider selects.
#include "Tessaline/CertificateImport.h"

namespace tessaline {

bool IsMicrosoftProvider(std::u16string_view provider_name) {
  return provider_name.find(u"Microsoft") != std::u16string_view::npos;
}

}  // namespace tessaline
