// Whether a certificate belongs to a key: its SubjectPublicKeyInfo must
// carry that key's public key. A certificate bound to a key that cannot use
// it would be reported installed and then fail the user at the bank.
#include <algorithm>
#include <memory>
#include <span>
#include <string_view>

#include "Tessaline/ASN1Engine.h"
#include "Tessaline/CertificateImport.h"
#include "Tessaline/PKCS10Request.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"
#include "Tessaline/VendorEnvelopeImport.h"
#include "platform/base/DerTags.h"

namespace tessaline {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr size_t kSm2CoordinateBytes = 32;

// The certificate's public key algorithm, its parameters (DER) and the
// contents of its subjectPublicKey BIT STRING.
HRESULT CertificatePublicKey(const std::vector<uint8_t>& der, std::string* algorithm, std::vector<uint8_t>* key,
                             std::vector<uint8_t>* parameters = nullptr) {
  CertContextHandle context;
  context.p = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
  if (context.p == nullptr) return TL_STEP_RESULT(ProviderErrorResult(), "CertCreateCertificateContext");
  const CERT_PUBLIC_KEY_INFO& info = context.p->pCertInfo->SubjectPublicKeyInfo;
  // A key is whole octets. With unused bits the last octet means less than
  // its bytes say (OpenSSL clears them), so the certificate would name
  // another key than the one these bytes match.
  if (info.PublicKey.cUnusedBits != 0) return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "read the certificate's public key");
  *algorithm = info.Algorithm.pszObjId != nullptr ? info.Algorithm.pszObjId : "";
  key->assign(info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
  if (parameters != nullptr) {
    parameters->assign(info.Algorithm.Parameters.pbData,
                       info.Algorithm.Parameters.pbData + info.Algorithm.Parameters.cbData);
  }
  return S_OK;
}

// Whether PARAMETERS name the SM2 curve: the same point on another curve is
// another key.
bool NamesSm2Curve(const std::vector<uint8_t>& parameters) {
  std::vector<uint8_t> sm2;
  return SUCCEEDED(ComposeObjectIdentifier(kSm2CurveOid, &sm2)) && parameters == sm2;
}

std::span<const uint8_t> WithoutLeadingZeros(std::span<const uint8_t> number) {
  size_t skip = 0;
  while (skip < number.size() && number[skip] == 0) ++skip;
  return number.subspan(skip);
}

bool SameNumber(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const auto x = WithoutLeadingZeros(a), y = WithoutLeadingZeros(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The uncompressed point 04 || X || Y of the vendor provider's SM2
// PUBLICKEYBLOB, whose coordinates are stored least significant byte first.
HRESULT Sm2PointOfKey(HCRYPTKEY key, std::vector<uint8_t>* point) {
  DWORD size = 0;
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptExportKey(size)");
  }
  std::vector<uint8_t> blob;
  blob.assign(size, 0);
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &size)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptExportKey");
  }
  if (size < SM2_PUBLICKEYBLOB_SIZE) return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "read the SM2 public key blob");
  point->assign(1, 0x04);
  for (DWORD offset : {SM2_PUBLICKEYBLOB_X_OFFSET, SM2_PUBLICKEYBLOB_Y_OFFSET}) {
    for (size_t i = 0; i < kSm2CoordinateBytes; ++i) point->push_back(blob[offset + kSm2CoordinateBytes - 1 - i]);
  }
  return S_OK;
}

// The DER RSAPublicKey the provider exports for KEY_SPEC.
HRESULT RsaPublicKeyOfKey(HCRYPTPROV provider, DWORD key_spec, std::vector<uint8_t>* key) {
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(provider, key_spec, kEncoding, nullptr, &size)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptExportPublicKeyInfo(size)");
  }
  std::vector<uint8_t> buffer;
  buffer.assign(std::max<size_t>(size, sizeof(CERT_PUBLIC_KEY_INFO)), 0);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
  if (!CryptExportPublicKeyInfo(provider, key_spec, kEncoding, info, &size)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptExportPublicKeyInfo");
  }
  if (std::string_view(info->Algorithm.pszObjId != nullptr ? info->Algorithm.pszObjId : "") != kRsaPublicKeyOid) {
    return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "compare the key algorithms");
  }
  key->assign(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
  return S_OK;
}

}  // namespace

HRESULT CheckCertificateMatchesKey(HCRYPTPROV provider, DWORD key_spec, HCRYPTKEY key,
                                   const std::vector<uint8_t>& der) {
  TL_TRACE_SCOPE("CheckCertificateMatchesKey");
  std::string algorithm;
  std::vector<uint8_t> certified, held, parameters;
  RETURN_IF_FAILED(CertificatePublicKey(der, &algorithm, &certified, &parameters));
  if (algorithm == kRsaPublicKeyOid) {
    RETURN_IF_FAILED(RsaPublicKeyOfKey(provider, key_spec, &held));
  } else if (algorithm == kEcPublicKeyOid) {
    if (!NamesSm2Curve(parameters)) return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "recognise the certificate's curve");
    RETURN_IF_FAILED(Sm2PointOfKey(key, &held));
  } else {
    return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "recognise the certificate's key algorithm");
  }
  // Both sides are DER (RSAPublicKey) or the uncompressed point: one
  // encoding each, so equal keys have equal bytes.
  if (certified != held) return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "compare the public keys");
  return S_OK;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
HRESULT CheckCertificateMatchesRsaKey(const std::vector<uint8_t>& der, const std::vector<uint8_t>& modulus,
                                      const std::vector<uint8_t>& public_exponent) {
  TL_TRACE_SCOPE("CheckCertificateMatchesRsaKey");
  std::string algorithm;
  std::vector<uint8_t> certified;
  RETURN_IF_FAILED(CertificatePublicKey(der, &algorithm, &certified));
  if (algorithm != kRsaPublicKeyOid || certified.empty()) {
    return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "recognise the certificate's key algorithm");
  }
  std::unique_ptr<ASN1Node> root;
  if (DecodeASN1Memory(&root, certified.data(), certified.size()) != S_OK || root->tag != kTagSequence ||
      root->children.size() != 2 || root->children[0]->tag != kTagInteger || root->children[1]->tag != kTagInteger) {
    return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "decode the certificate's RSAPublicKey");
  }
  const ASN1Node& n = *root->children[0];
  const ASN1Node& e = *root->children[1];
  if (!SameNumber({n.value(), n.value_length}, modulus) || !SameNumber({e.value(), e.value_length}, public_exponent)) {
    return TL_STEP_RESULT(NTE_BAD_PUBLIC_KEY, "compare the public keys");
  }
  return S_OK;
}

}  // namespace tessaline
