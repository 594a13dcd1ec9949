// A well-formed certificate, made by the test authority, for tests in which
// the certificate only has to be one.
#pragma once

#include <string>

#include "tools/authority/TestAuthority.h"

namespace tessaline::test {

// Base64 DER.
inline const std::string& AnyCertificateText() {
  static const std::string text =
      testca::Base64Encode(testca::TestAuthority::Create(testca::Algorithm::kSm2).CertificateDer());
  return text;
}

inline const std::u16string& AnyCertificate() {
  static const std::u16string wide(AnyCertificateText().begin(), AnyCertificateText().end());
  return wide;
}

}  // namespace tessaline::test
