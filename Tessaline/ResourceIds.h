// The ids of the documents compiled into both deliverables from resources/.
#pragma once

namespace tessaline {

// Resource type of the CA chain documents (resources/CERTIFICATE/<id>.xml).
inline constexpr char16_t kCertificateResourceType[] = u"CERTIFICATE";

// The four CA chains.
inline constexpr int IDR_RSA_CERTIFICATE_CHAIN = 208;       // RSA, production
inline constexpr int IDR_SM2_CERTIFICATE_CHAIN = 209;       // SM2, production
inline constexpr int IDR_TEST_RSA_CERTIFICATE_CHAIN = 210;  // RSA, test
inline constexpr int IDR_TEST_SM2_CERTIFICATE_CHAIN = 211;  // SM2, test

}  // namespace tessaline
