// The plain route's PKCS#1 private key as a PRIVATEKEYBLOB.
#include <algorithm>
#include <memory>

#include "Tessaline/ASN1Engine.h"
#include "Tessaline/EncryptCertImport.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {
namespace {

constexpr size_t kPkcs1Elements = 9;
constexpr size_t kBlobHeaderBytes = 20;

// One INTEGER's magnitude: a leading zero byte dropped, the rest reversed
// (least significant byte first).
void CopyPrivateKeyAttribute(const ASN1Node& element, std::vector<uint8_t>* out) {
  const uint8_t* begin = element.value();
  const uint8_t* end = begin + element.value_length;
  if (begin != end && *begin == 0) ++begin;
  out->assign(std::reverse_iterator<const uint8_t*>(end), std::reverse_iterator<const uint8_t*>(begin));
}

void PutU32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A little-endian number in a field of WIDTH bytes, zero-filled at the high end.
void PutField(std::vector<uint8_t>* out, const std::vector<uint8_t>& little_endian, size_t width) {
  out->insert(out->end(), little_endian.begin(), little_endian.end());
  out->insert(out->end(), width - little_endian.size(), 0);
}

}  // namespace

// RSAPrivateKey ::= SEQUENCE {
//   version INTEGER, modulus INTEGER, publicExponent INTEGER,
//   privateExponent INTEGER, prime1 INTEGER, prime2 INTEGER,
//   exponent1 INTEGER, exponent2 INTEGER, coefficient INTEGER,
//   otherPrimeInfos OtherPrimeInfos OPTIONAL }
HRESULT DecodePrivateKey(const std::vector<uint8_t>& der, Pkcs1PrivateKey* key) {
  TL_TRACE_SCOPE("DecodePrivateKey");
  if (key == nullptr) return E_POINTER;
  if (der.empty()) return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the length");
  std::unique_ptr<ASN1Node> root;
  TL_RETURN_IF_STEP_FAILED(DecodeASN1Memory(&root, der.data(), der.size()));
  if (root->children.size() < kPkcs1Elements) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "count the elements");
  }
  const auto& e = root->children;
  Pkcs1PrivateKey parts;
  CopyPrivateKeyAttribute(*e[1], &parts.modulus);
  CopyPrivateKeyAttribute(*e[2], &parts.public_exponent);
  CopyPrivateKeyAttribute(*e[3], &parts.private_exponent);
  CopyPrivateKeyAttribute(*e[4], &parts.prime1);
  CopyPrivateKeyAttribute(*e[5], &parts.prime2);
  CopyPrivateKeyAttribute(*e[6], &parts.exponent1);
  CopyPrivateKeyAttribute(*e[7], &parts.exponent2);
  CopyPrivateKeyAttribute(*e[8], &parts.coefficient);
  *key = std::move(parts);
  return S_OK;
}

HRESULT getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(const std::vector<uint8_t>& der, int32_t key_bits,
                                                std::vector<uint8_t>* blob, Pkcs1PrivateKey* key) {
  constexpr const char* kFunction = "getMicrosoftSoftPkcs1PrivateKeyBlob_RSA";
  TL_TRACE_SCOPE(kFunction);
  if (blob == nullptr || key == nullptr) return E_POINTER;
  Pkcs1PrivateKey parts;
  RETURN_IF_FAILED(DecodePrivateKey(der, &parts));
  if (key_bits <= 0 || key_bits % 16 != 0) return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the key length");
  const size_t full = static_cast<size_t>(key_bits) / 8, half = full / 2;
  // The modulus has exactly the key's length. Every other number only has
  // to fit its field: about one key in a hundred has a private exponent or
  // a CRT exponent with a zero top byte, and is a good key all the same.
  const bool fits = parts.modulus.size() == full && parts.private_exponent.size() <= full &&
                    parts.prime1.size() <= half && parts.prime2.size() <= half && parts.exponent1.size() <= half &&
                    parts.exponent2.size() <= half && parts.coefficient.size() <= half;
  if (!fits) return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the lengths of the key's parts");
  // The key's own public exponent, which the blob holds in 32 bits.
  const std::vector<uint8_t>& exponent = parts.public_exponent;
  if (exponent.empty() || exponent.size() > 4 || std::all_of(exponent.begin(), exponent.end(), [](uint8_t b) {
        return b == 0;
      })) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the public exponent");
  }
  uint32_t public_exponent = 0;
  for (size_t i = 0; i < exponent.size(); ++i) public_exponent |= static_cast<uint32_t>(exponent[i]) << (8 * i);

  std::vector<uint8_t> out;
  out.reserve(kBlobHeaderBytes + 9 * half);
  out.push_back(static_cast<uint8_t>(PRIVATEKEYBLOB));
  out.push_back(CUR_BLOB_VERSION);
  out.push_back(0);
  out.push_back(0);
  PutU32(&out, CALG_RSA_KEYX);
  PutU32(&out, RSA2_MAGIC);
  PutU32(&out, static_cast<uint32_t>(key_bits));
  PutU32(&out, public_exponent);
  PutField(&out, parts.modulus, full);
  PutField(&out, parts.prime1, half);
  PutField(&out, parts.prime2, half);
  PutField(&out, parts.exponent1, half);
  PutField(&out, parts.exponent2, half);
  PutField(&out, parts.coefficient, half);
  PutField(&out, parts.private_exponent, full);
  *blob = std::move(out);
  *key = std::move(parts);
  return S_OK;
}

}  // namespace tessaline
