// The certificate type a page gives a request and a signing certificate
// import (lCertType). The operations take it as the page sent it, any 32-bit
// value; the values named here are the ones they accept.
#pragma once

#include <cstdint>

namespace tessaline {

enum class CertificateType : int32_t {
  // One key pair, which signs and decrypts (key specification AT_KEYEXCHANGE).
  kSingle = 1,
  // A signing key pair (AT_SIGNATURE); the authority returns an encryption
  // key pair for the temporary exchange key the request carries.
  kDouble = 2,
  // A signing certificate import of a dual-algorithm enrolment: an RSA
  // certificate, then an SM2 signing certificate, then the SM2 encryption
  // certificate.
  kDualAlgorithm = 3,
};

}  // namespace tessaline
