/*
 * Builds DER elements by passing platform structures to CryptEncodeObject and, for attributes,
 * reshaping its output with the local decoder and encoder. EncodeObject runs the usual two calls:
 * a size query, then the encode into a buffer of that size. Output moves the bytes into the
 * caller's vector and reports their length. ComposeSpecialAttribute encodes a PKCS attribute
 * first, then either patches its empty SET into NULL or decodes it and rebuilds SEQUENCE { OID,
 * value } from the parts.
 */
#include "Tessaline/ASN1Composer.h"

#include "Tessaline/ASN1Encoder.h"
#include "Tessaline/ASN1Engine.h"
#include "Tessaline/Trace.h"
#include "platform/asn1/CryptEncodeObject.h"
#include "platform/base/DerTags.h"
#include "platform/base/Errors.h"

namespace tessaline {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Must run straight after the failing platform call, before anything else can overwrite the
// thread's last error.
HRESULT PlatformFailure() {
  const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
  // An encoder that failed without saying why still failed.
  return SUCCEEDED(hr) ? E_FAIL : hr;
}

HRESULT Output(std::vector<uint8_t>&& bytes, std::vector<uint8_t>* element, size_t* element_length) {
  // The length is taken before the move, which leaves BYTES empty.
  if (element_length != nullptr) *element_length = bytes.size();
  *element = std::move(bytes);
  return S_OK;
}

// Platform blob lengths are DWORD, so larger sizes would be cut by the casts that follow.
bool BlobFits(size_t length) { return length <= 0xFFFFFFFFu; }

}  // namespace

HRESULT EncodeObject(const void* structure, size_t* length, int struct_type, std::vector<uint8_t>* encoded) {
  if (encoded == nullptr) return E_POINTER;
  DWORD size = 0;
  if (!CryptEncodeObject(kEncoding, struct_type, structure, nullptr, &size))
    return TL_STEP_RESULT(PlatformFailure(), "size query");
  std::vector<uint8_t> bytes(size);
  if (!CryptEncodeObject(kEncoding, struct_type, structure, bytes.data(), &size)) {
    return TL_STEP_RESULT(PlatformFailure(), "CryptEncodeObject");
  }
  // The second call may report fewer bytes than the size query did, so the buffer is trimmed to
  // it.
  bytes.resize(size);
  return Output(std::move(bytes), encoded, length);
}

HRESULT ComposeAnyString(size_t length, DWORD string_type, const uint8_t* bytes, std::vector<uint8_t>* element,
                         size_t* element_length) {
  if (!BlobFits(length)) return E_INVALIDARG;
  CERT_NAME_VALUE value{string_type, {static_cast<DWORD>(length), const_cast<BYTE*>(bytes)}};
  return TL_STEP(EncodeObject(&value, element_length, X509_NAME_VALUE, element));
}

HRESULT ComposeBITString(size_t length, const uint8_t* bytes, std::vector<uint8_t>* element,
                         size_t* element_length) {
  if (!BlobFits(length)) return E_INVALIDARG;
  // The third field is the count of unused bits in the last byte.
  CRYPT_BIT_BLOB bits{static_cast<DWORD>(length), const_cast<BYTE*>(bytes), 0};
  return TL_STEP(EncodeObject(&bits, element_length, X509_BITS, element));
}

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY } is
// the platform's form; the callers want the value without the SET:
// SEQUENCE { OBJECT IDENTIFIER, value } (an algorithm identifier, a name
// attribute), or SEQUENCE { OBJECT IDENTIFIER, NULL } without a value.
HRESULT ComposeSpecialAttribute(const char* oid, const uint8_t* value, size_t value_length,
                                std::vector<uint8_t>* element, size_t* element_length) {
  if (oid == nullptr || element == nullptr) return E_POINTER;
  if (value != nullptr && !BlobFits(value_length)) return E_INVALIDARG;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(value_length), const_cast<BYTE*>(value)};
  // With VALUE null the attribute has no values, so it encodes with an empty SET OF and
  // VALUE_LENGTH is ignored.
  CRYPT_ATTRIBUTE attribute{const_cast<char*>(oid), value != nullptr ? 1u : 0u, value != nullptr ? &blob : nullptr};
  std::vector<uint8_t> encoded;
  TL_RETURN_IF_STEP_FAILED(EncodeObject(&attribute, nullptr, PKCS_ATTRIBUTE, &encoded));
  if (value == nullptr) {
    // The empty SET 31 00 at the end becomes NULL 05 00.
    encoded[encoded.size() - 2] = kTagNull;
    encoded[encoded.size() - 1] = 0x00;
    return Output(std::move(encoded), element, element_length);
  }
  std::unique_ptr<ASN1Node> root;
  const HRESULT hr = TL_STEP(DecodeASN1Memory(&root, encoded.data(), encoded.size()));
  // The tree must be SEQUENCE { OID, SET } with exactly one element in the SET; any other shape,
  // and any decoder error, gives E_FAIL.
  if (FAILED(hr) || root->children.size() != 2 || root->children[1]->children.size() != 1) return E_FAIL;
  const ASN1Node* id = root->children[0].get();
  const ASN1Node* inner = root->children[1]->children[0].get();
  std::vector<uint8_t> id_element, value_element, body, out;
  TL_RETURN_IF_STEP_FAILED(ASN1Encode(id->tag, id->value(), id->value_length, &id_element, nullptr));
  // Elements are rebuilt from tag and content, so a value whose tag ASN1Encode refuses, or whose
  // content is empty, fails here.
  TL_RETURN_IF_STEP_FAILED(ASN1Encode(inner->tag, inner->value(), inner->value_length, &value_element, nullptr));
  body.reserve(id_element.size() + value_element.size());
  body.insert(body.end(), id_element.begin(), id_element.end());
  body.insert(body.end(), value_element.begin(), value_element.end());
  // OID 06 03 55 04 03 plus value 0C 02 41 42 make a 9-byte body, so the output is 30 09 06 03 55
  // 04 03 0C 02 41 42.
  TL_RETURN_IF_STEP_FAILED(ASN1Encode(kTagSequence, body.data(), body.size(), &out, nullptr));
  return Output(std::move(out), element, element_length);
}

}  // namespace tessaline
