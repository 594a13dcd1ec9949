// The composed key structure of the vendor RSA import blob.

#include "Tessaline/ASN1Composer.h"
#include "Tessaline/ASN1Encoder.h"
#include "Tessaline/Trace.h"
#include "Tessaline/VendorEnvelopeImport.h"
#include "platform/asn1/StructTypes.h"
#include "platform/base/DerTags.h"

namespace tessaline {
namespace {

constexpr char kRsaEncryptionOid[] = "1.2.840.113549.1.1.1";
constexpr char kVendorSymmetricOid[] = "1.3.6.1.4.1.4929.1.7";
constexpr uint8_t kVersionOne[] = {kTagInteger, 0x01, 0x01};

// An OCTET STRING of BYTES; an empty one is 04 00, which the element
// builders do not make.
HRESULT OctetString(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* element) {
  if (bytes.empty()) {
    *element = {kTagOctetString, 0x00};
    return S_OK;
  }
  return TL_STEP(ComposeAnyString(bytes.size(), CERT_RDN_OCTET_STRING, bytes.data(), element, nullptr));
}

}  // namespace

// SEQUENCE { OBJECT IDENTIFIER, NULL } without its two-byte header and the
// trailing 05 00 is the OBJECT IDENTIFIER element.
HRESULT ComposeObjectIdentifier(const char* oid, std::vector<uint8_t>* element) {
  TL_TRACE_SCOPE("ComposeObjectIdentifier");
  if (oid == nullptr || element == nullptr) return E_POINTER;
  std::vector<uint8_t> sequence;
  TL_RETURN_IF_STEP_FAILED(ComposeSpecialAttribute(oid, nullptr, 0, &sequence, nullptr));
  // A short-form header: every identifier used here is far below 128 bytes.
  if (sequence.size() < 6 || sequence[0] != kTagSequence || sequence[1] >= 0x80) return E_FAIL;
  element->assign(sequence.begin() + 2, sequence.end() - 2);
  return S_OK;
}

HRESULT ComposeRSAEVPPrivateKey(const std::vector<uint8_t>& private_key, const std::vector<uint8_t>& session_key,
                                std::vector<uint8_t>* composed) {
  TL_TRACE_SCOPE("ComposeRSAEVPPrivateKey");
  if (composed == nullptr) return E_POINTER;
  std::vector<uint8_t> asymmetric, symmetric, session, key;
  RETURN_IF_FAILED(ComposeObjectIdentifier(kRsaEncryptionOid, &asymmetric));
  RETURN_IF_FAILED(ComposeObjectIdentifier(kVendorSymmetricOid, &symmetric));
  RETURN_IF_FAILED(OctetString(session_key, &session));
  RETURN_IF_FAILED(OctetString(private_key, &key));
  std::vector<uint8_t> body(std::begin(kVersionOne), std::end(kVersionOne));
  for (const auto* part : {&asymmetric, &symmetric, &session, &key}) body.insert(body.end(), part->begin(), part->end());
  return TL_STEP(ASN1Encode(kTagSequence, body.data(), body.size(), composed, nullptr));
}

}  // namespace tessaline
