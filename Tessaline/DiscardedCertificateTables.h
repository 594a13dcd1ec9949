// The retired CA certificates of the authority, one table per hierarchy,
// processed top to bottom. Each root row follows the intermediate rows it
// issued, so that intermediates go before their root. The rows are made by
// tools/anchors/generate_anchors.py (DiscardedCertificateTables.cc).
#pragma once

#include <cstddef>

namespace tessaline {

enum class DiscardedKind { kIntermediate, kRoot };

// DNs in the text form of the certificate filters (relative names joined by
// ", ", the most specific first); the serial number as even-length hex text,
// most significant digit first; the thumbprint (root rows only) as 40
// upper-case hex digits.
struct DiscardedCertificate {
  DiscardedKind kind;
  const char16_t* issuer;
  const char16_t* serial;
  const char16_t* subject;
  const char16_t* thumbprint;
};

extern const DiscardedCertificate kRSADiscardedCertificates[];
extern const size_t kRSADiscardedCertificateCount;
extern const DiscardedCertificate kSM2DiscardedCertificates[];
extern const size_t kSM2DiscardedCertificateCount;

}  // namespace tessaline
