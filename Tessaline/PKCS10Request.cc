/*
 * Builds a Base64 PKCS#10 certification request for a key held by a CryptoAPI provider, for RSA or
 * for the SM2 key of a vendor provider. PKCS10RequestBase64 drives the steps: for SM2 it first
 * turns the provider's public-key blobs into a point and an exchange-key encoding, then composes
 * the CertificationRequestInfo (version, subject, SubjectPublicKeyInfo, optional [0] attributes)
 * and the signature AlgorithmIdentifier. PKCS10CalculateHashandSign hashes and signs that DER with
 * the provider, turning the provider's little-endian output big-endian, and ComposeSignature wraps
 * it in a BIT STRING. The assembled SEQUENCE is Base64 encoded and rewrapped at 64 characters per
 * line.
 */
#include "Tessaline/PKCS10Request.h"

#include <algorithm>
#include <initializer_list>

#include "Tessaline/ASN1Composer.h"
#include "Tessaline/ASN1Encoder.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderEnumeration.h"
#include "Tessaline/SM2EncodeRawSignature.h"
#include "Tessaline/SubjectName.h"
#include "Tessaline/Trace.h"
#include "platform/asn1/StructTypes.h"
#include "platform/base/ByteView.h"
#include "platform/base/DerTags.h"
#include "platform/base/Errors.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"

namespace tessaline {
namespace {

// DER INTEGER 0, the request version; kInteger1 is INTEGER 1, which leads the exchange-key
// SEQUENCE.
constexpr uint8_t kVersion0[] = {kTagInteger, 0x01, 0x00};
constexpr uint8_t kInteger1[] = {kTagInteger, 0x01, 0x01};
constexpr char kChallengePasswordOid[] = "1.2.840.113549.1.9.7";
constexpr char kChallengePassword[] = "730264";
constexpr char kExchangeKeyOid[] = "1.2.840.113549.1.9.63";
// Hashing in pieces keeps each length within the DWORD CryptHashData takes.
constexpr size_t kHashPiece = 16384;
constexpr DWORD kSm2SignatureBuffer = 16384;
constexpr size_t kCoordinate = 32;
// Each blob field is 64 bytes, its first 32 holding a coordinate least significant byte first.
constexpr size_t kField = 64;
constexpr size_t kBlobXOffset = 12;
constexpr size_t kBlobYOffset = 76;
static_assert(kBlobYOffset == kBlobXOffset + kField, "the Y field follows the X field");
constexpr size_t kBase64LineChars = 64;

HRESULT BadBlob() { return HRESULT_FROM_WIN32(ERROR_INVALID_DATA); }

// The Windows error of a failed provider call; a call that failed without
// saying why still failed.
HRESULT ProviderFailure() {
  // HRESULT_FROM_WIN32 of a zero last error is S_OK, hence the E_FAIL fallback.
  const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
  return FAILED(hr) ? hr : E_FAIL;
}

// Joins PARTS in order into a new vector that replaces *OUT.
HRESULT Concat(std::initializer_list<std::span<const uint8_t>> parts, std::vector<uint8_t>* out) {
  std::vector<uint8_t> joined;
  for (auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
  *out = std::move(joined);
  return S_OK;
}

// Reads the X and Y fields of an SM2 public-key blob.
HRESULT ReadBlobFields(std::span<const uint8_t> blob, ByteView* x, ByteView* y) {
  ByteView view(blob);
  // The blob must reach kSm2BlobSize and hold X at offset 12 with Y right after, 12 + 64 + 64 =
  // 140 bytes at least.
  if (blob.size() < kSm2BlobSize || !view.Skip(kBlobXOffset) || !view.ReadBytes(kField, x) ||
      !view.ReadBytes(kField, y)) {
    TL_TRACE_ERROR("SM2 public-key blob of %zu bytes, %zu needed", blob.size(), kSm2BlobSize);
    return BadBlob();
  }
  return S_OK;
}

// The field's coordinate most significant byte first, the rest unchanged.
void AppendField(ByteView field, bool whole, std::vector<uint8_t>* out) {
  const uint8_t* c = field.data();
  // Reverse iterators copy bytes 31 down to 0, so field bytes 01 02 ... 20 come out as 20 ... 02
  // 01, big-endian.
  out->insert(out->end(), std::reverse_iterator(c + kCoordinate), std::reverse_iterator(c));
  // With WHOLE, the field's last 32 bytes follow unchanged.
  if (whole) out->insert(out->end(), c + kCoordinate, c + kField);
}

}  // namespace

// Yields the 65-byte uncompressed point 04 || X || Y with both coordinates big-endian.
HRESULT Sm2PointFromBlob(std::span<const uint8_t> blob, std::vector<uint8_t>* point) {
  ByteView x, y;
  RETURN_IF_FAILED(ReadBlobFields(blob, &x, &y));
  std::vector<uint8_t> out = {0x04};
  AppendField(x, false, &out);
  AppendField(y, false, &out);
  *point = std::move(out);
  return S_OK;
}

HRESULT Sm2ExchangeKeyFromBlob(std::span<const uint8_t> blob, std::vector<uint8_t>* key) {
  ByteView x, y;
  RETURN_IF_FAILED(ReadBlobFields(blob, &x, &y));
  // An 8-byte fixed prefix, then both whole fields with their coordinates reversed: 8 + 64 + 64 =
  // 136 bytes.
  std::vector<uint8_t> out = {0x00, 0xB4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  AppendField(x, true, &out);
  AppendField(y, true, &out);
  *key = std::move(out);
  return S_OK;
}

// Builds SubjectPublicKeyInfo: SEQUENCE { AlgorithmIdentifier, BIT STRING holding PUBLIC_KEY }.
HRESULT ComposeSignPublicKeyData(const char* algorithm_oid, const char* parameters_oid,
                                 std::span<const uint8_t> public_key, std::vector<uint8_t>* element) {
  TL_TRACE_SCOPE("ComposeSignPublicKeyData");
  if (algorithm_oid == nullptr || element == nullptr) return E_POINTER;
  std::vector<uint8_t> algorithm;
  if (parameters_oid == nullptr || parameters_oid[0] == '\0') {
    // With no parameters OID the AlgorithmIdentifier is the algorithm OID followed by NULL.
    TL_RETURN_IF_STEP_FAILED(ComposeSpecialAttribute(algorithm_oid, nullptr, 0, &algorithm, nullptr));
  } else {
    // The parameters are a bare OBJECT IDENTIFIER: the one inside
    // SEQUENCE { OID, NULL }.
    std::vector<uint8_t> with_null;
    TL_RETURN_IF_STEP_FAILED(ComposeSpecialAttribute(parameters_oid, nullptr, 0, &with_null, nullptr));
    ByteView outer(with_null), inner, oid_contents, oid_element;
    // Anything but a SEQUENCE starting with an OID fails with E_FAIL; oid_element is the whole OID
    // TLV, which becomes the algorithm's parameters.
    if (!outer.ReadDer(kTagSequence, &inner) || !inner.ReadDer(kTagOid, &oid_contents, &oid_element)) {
      return E_FAIL;
    }
    TL_RETURN_IF_STEP_FAILED(
        ComposeSpecialAttribute(algorithm_oid, oid_element.data(), oid_element.size(), &algorithm, nullptr));
  }
  std::vector<uint8_t> bits, body;
  TL_RETURN_IF_STEP_FAILED(ComposeBITString(public_key.size(), public_key.data(), &bits, nullptr));
  RETURN_IF_FAILED(Concat({algorithm, bits}, &body));
  return TL_STEP(ASN1Encode(kTagSequence, body.data(), body.size(), element, nullptr));
}

// Builds the [0] attributes: the challenge password as PrintableString, then the exchange key as
// an OCTET STRING wrapping SEQUENCE { INTEGER 1, OCTET STRING key }.
HRESULT ComposeAttributes(std::span<const uint8_t> exchange_key, std::vector<uint8_t>* element) {
  TL_TRACE_SCOPE("ComposeAttributes");
  if (element == nullptr) return E_POINTER;
  std::vector<uint8_t> password, first, key_string, key_sequence, key_body, wrapped, second, both;
  // sizeof minus 1 leaves out the terminator.
  TL_RETURN_IF_STEP_FAILED(ComposeAnyString(sizeof(kChallengePassword) - 1, CERT_RDN_PRINTABLE_STRING,
                                            reinterpret_cast<const uint8_t*>(kChallengePassword), &password, nullptr));
  TL_RETURN_IF_STEP_FAILED(
      ComposeSpecialAttribute(kChallengePasswordOid, password.data(), password.size(), &first, nullptr));

  TL_RETURN_IF_STEP_FAILED(
      ComposeAnyString(exchange_key.size(), CERT_RDN_OCTET_STRING, exchange_key.data(), &key_string, nullptr));
  RETURN_IF_FAILED(Concat({kInteger1, key_string}, &key_body));
  TL_RETURN_IF_STEP_FAILED(ASN1Encode(kTagSequence, key_body.data(), key_body.size(), &key_sequence, nullptr));
  TL_RETURN_IF_STEP_FAILED(
      ComposeAnyString(key_sequence.size(), CERT_RDN_OCTET_STRING, key_sequence.data(), &wrapped, nullptr));
  TL_RETURN_IF_STEP_FAILED(ComposeSpecialAttribute(kExchangeKeyOid, wrapped.data(), wrapped.size(), &second, nullptr));

  RETURN_IF_FAILED(Concat({first, second}, &both));
  return TL_STEP(ASN1Encode(ConstructedContextTag(0), both.data(), both.size(), element, nullptr));
}

HRESULT ComposeCertRequestInfo(std::u16string_view subject, const char* algorithm_oid, const char* parameters_oid,
                               std::span<const uint8_t> public_key, std::span<const uint8_t> exchange_key,
                               std::vector<uint8_t>* element) {
  TL_TRACE_SCOPE("ComposeCertRequestInfo");
  if (element == nullptr) return E_POINTER;
  std::vector<uint8_t> name, key_info, attributes, body;
  TL_RETURN_IF_STEP_FAILED(ComposeSubject(subject, &name, nullptr));
  TL_RETURN_IF_STEP_FAILED(ComposeSignPublicKeyData(algorithm_oid, parameters_oid, public_key, &key_info));
  // Without an exchange key ATTRIBUTES stays empty and adds nothing below, so the request carries
  // no [0] element.
  if (!exchange_key.empty()) {
    TL_RETURN_IF_STEP_FAILED(ComposeAttributes(exchange_key, &attributes));
  }
  // Field order is fixed by PKCS#10: version, subject, SubjectPublicKeyInfo, attributes.
  RETURN_IF_FAILED(Concat({kVersion0, name, key_info, attributes}, &body));
  return TL_STEP(ASN1Encode(kTagSequence, body.data(), body.size(), element, nullptr));
}

HRESULT ComposeSignAlgorithm(const char* signature_oid, std::vector<uint8_t>* element) {
  if (signature_oid == nullptr || element == nullptr) return E_POINTER;
  return TL_STEP(ComposeSpecialAttribute(signature_oid, nullptr, 0, element, nullptr));
}

HRESULT PKCS10CalculateHashandSign(HCRYPTPROV provider, const char* algorithm_oid, std::span<const uint8_t> data,
                                   ALG_ID hash_algorithm, DWORD key_spec, std::vector<uint8_t>* signature,
                                   DWORD* signature_size) {
  TL_TRACE_SCOPE("PKCS10CalculateHashandSign");
  if (algorithm_oid == nullptr || signature == nullptr) return E_POINTER;
  // Only the RSA public key OID selects the RSA byte order below; any other OID is reordered as
  // SM2.
  const bool rsa = std::string_view(algorithm_oid) == kRsaPublicKeyOid;

  // Declared in this order, the hash goes before the key.
  KeyHandle key;
  HashHandle hash;

  // The key for KEY_SPEC is fetched first, so a container without it fails before any hashing.
  if (!CryptGetUserKey(provider, key_spec, &key.h)) return TL_STEP_RESULT(ProviderFailure(), "CryptGetUserKey");
  if (TraceEnabled(kTraceInfo)) {
    std::vector<BYTE> name;
    if (SUCCEEDED(GetProviderInfo(provider, PP_NAME, &name, nullptr))) {
      // The PP_NAME bytes get a terminator before being printed as a C string.
      name.push_back(0);
      TL_TRACE_INFO("signing with key specification %u of provider %s", key_spec,
                    reinterpret_cast<const char*>(name.data()));
    }
  }
  if (!CryptCreateHash(provider, hash_algorithm, 0, 0, &hash.h))
    return TL_STEP_RESULT(ProviderFailure(), "CryptCreateHash");
  // E.g. 40000 bytes are hashed as 16384, 16384, then 7232.
  for (size_t offset = 0; offset < data.size(); offset += kHashPiece) {
    const DWORD piece = static_cast<DWORD>(std::min(kHashPiece, data.size() - offset));
    if (!CryptHashData(hash.h, data.data() + offset, piece, 0))
      return TL_STEP_RESULT(ProviderFailure(), "CryptHashData");
  }
  DWORD size = 0;
  // This first call, with a null buffer, only asks for the signature size.
  if (!CryptSignHashW(hash.h, key_spec, nullptr, 0, nullptr, &size)) {
    return TL_STEP_RESULT(ProviderFailure(), "CryptSignHashW(size)");
  }
  // SM2 signatures are signed into a fixed, generous buffer, whatever size
  // the vendor provider announced.
  if (!rsa) size = kSm2SignatureBuffer;
  std::vector<uint8_t> out;
  out.assign(size, 0);
  if (!CryptSignHashW(hash.h, key_spec, nullptr, 0, out.data(), &size)) {
    return TL_STEP_RESULT(ProviderFailure(), "CryptSignHashW");
  }
  // SIZE now holds the bytes written; the min keeps the resize within the buffer.
  out.resize(std::min<size_t>(size, out.size()));
  // The provider writes little-endian numbers; DER wants them big-endian.
  if (rsa) {
    // An RSA signature is one number, reversed as a whole.
    std::reverse(out.begin(), out.end());
  } else if (out.size() >= 2 * kCoordinate) {
    // SM2's r and s are reversed as two separate 32-byte numbers; bytes past 64 stay as they are,
    // and a signature shorter than 64 bytes is left unordered.
    std::reverse(out.begin(), out.begin() + kCoordinate);
    std::reverse(out.begin() + kCoordinate, out.begin() + 2 * kCoordinate);
  }
  if (signature_size != nullptr) *signature_size = static_cast<DWORD>(out.size());
  *signature = std::move(out);
  return S_OK;
}

HRESULT ComposeSignature(KeyAlgorithm key_algorithm, std::span<const uint8_t> signature,
                         std::vector<uint8_t>* element) {
  if (element == nullptr) return E_POINTER;
  // Anything but kRsa, kUnset included, takes the SM2 path.
  const bool sm2 = key_algorithm != KeyAlgorithm::kRsa;
  std::vector<uint8_t> encoded;
  std::span<const uint8_t> bits = signature;
  if (sm2) {
    // The raw SM2 signature passes through SM2EncodeRawSignature, whose output fills the BIT
    // STRING; RSA bytes go in as they are.
    TL_RETURN_IF_STEP_FAILED(SM2EncodeRawSignature(signature.data(), signature.size(), &encoded, nullptr));
    bits = encoded;
  }
  return TL_STEP(ComposeBITString(bits.size(), bits.data(), element, nullptr));
}

// Drops existing CR and LF, then puts CR LF after every 64 characters with none at the end: 130
// characters become 64, CR LF, 64, CR LF, 2.
HRESULT TransformBase64EncodedDatatoHoldCRLFPer64Chars(std::string_view text, std::string* out) {
  if (out == nullptr) return E_POINTER;
  std::string wrapped;
  wrapped.reserve(text.size() + text.size() / kBase64LineChars * 2);
  size_t in_line = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    // The break is written only before a 65th character, so a text of exactly 64 gets none.
    if (in_line == kBase64LineChars) {
      wrapped += "\r\n";
      in_line = 0;
    }
    wrapped.push_back(c);
    ++in_line;
  }
  *out = std::move(wrapped);
  return S_OK;
}

HRESULT PKCS10RequestBase64(DWORD key_spec, HCRYPTPROV provider, std::u16string_view subject,
                            const char* algorithm_oid, const char* parameters_oid,
                            std::span<const uint8_t> public_key, std::span<const uint8_t> exchange_key,
                            ALG_ID hash_algorithm, const char* signature_oid, std::string* request,
                            size_t* request_length, KeyAlgorithm key_algorithm) {
  TL_TRACE_SCOPE("PKCS10RequestBase64");
  if (request == nullptr) return E_POINTER;
  // kUnset is treated as SM2 here as in ComposeSignature.
  const bool sm2 = key_algorithm != KeyAlgorithm::kRsa;
  std::vector<uint8_t> point, sm2_exchange_key;
  if (sm2) {
    // For SM2 PUBLIC_KEY and EXCHANGE_KEY arrive as provider blobs; the spans are rebound to local
    // vectors that live until return.
    TL_RETURN_IF_STEP_FAILED(Sm2PointFromBlob(public_key, &point));
    public_key = point;
    if (!exchange_key.empty()) {
      TL_RETURN_IF_STEP_FAILED(Sm2ExchangeKeyFromBlob(exchange_key, &sm2_exchange_key));
      exchange_key = sm2_exchange_key;
    }
  }
  std::vector<uint8_t> info, algorithm, signature, bits, body, der;
  TL_RETURN_IF_STEP_FAILED(
      ComposeCertRequestInfo(subject, algorithm_oid, parameters_oid, public_key, exchange_key, &info));
  TL_RETURN_IF_STEP_FAILED(ComposeSignAlgorithm(signature_oid, &algorithm));
  // Signs the DER of the CertificationRequestInfo exactly as it is placed into the request.
  TL_RETURN_IF_STEP_FAILED(
      PKCS10CalculateHashandSign(provider, algorithm_oid, info, hash_algorithm, key_spec, &signature, nullptr));
  TL_RETURN_IF_STEP_FAILED(ComposeSignature(key_algorithm, signature, &bits));
  // The CertificationRequest: SEQUENCE { info, signature algorithm, signature BIT STRING }.
  RETURN_IF_FAILED(Concat({info, algorithm, bits}, &body));
  TL_RETURN_IF_STEP_FAILED(ASN1Encode(kTagSequence, body.data(), body.size(), &der, nullptr));
  std::string base64, text;
  TL_RETURN_IF_STEP_FAILED(Base64EncodeEx(der.size(), &base64, der.data(), nullptr));
  // Base64EncodeEx breaks lines at 76 characters; this rewraps them at 64.
  TL_RETURN_IF_STEP_FAILED(TransformBase64EncodedDatatoHoldCRLFPer64Chars(base64, &text));
  if (request_length != nullptr) *request_length = text.size();
  *request = std::move(text);
  return S_OK;
}

}  // namespace tessaline
