// Reading a request the way an authority does. Our requests carry their
// attributes as plain pairs (no SET around the value); a SET is accepted too.
//
// CertificationRequest ::= SEQUENCE {
//   certificationRequestInfo SEQUENCE {
//     version INTEGER, subject Name, subjectPKInfo SubjectPublicKeyInfo,
//     attributes [0] IMPLICIT Attributes OPTIONAL },
//   signatureAlgorithm AlgorithmIdentifier, signature BIT STRING }
// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, value (SET OF) ANY }
// temporary key (1.2.840.113549.1.9.63): OCTET STRING containing
//   SEQUENCE { INTEGER 1, OCTET STRING key }
// key: RSA, the DER RSAPublicKey; SM2, 136 bytes: 00 B4 00 00, 00 01 00 00,
//   X field (64: X big-endian in its first 32 bytes), Y field (the same).
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>

#include "tools/authority/Support.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::testca {
namespace {

const uint8_t kTemporaryKeyOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x3F};
const uint8_t kSm2KeyMagic[] = {0x00, 0xB4, 0x00, 0x00};

Element Child(const uint8_t** cursor, const uint8_t* limit, int tag, const char* what) {
  Element element;
  if (!NextElement(cursor, limit, &element)) Fail(std::string("request: cannot read ") + what);
  if (tag >= 0 && element.tag != tag) Fail(std::string("request: unexpected tag for ") + what);
  return element;
}

PKey Sm2PublicKey(const uint8_t* x, const uint8_t* y) {
  uint8_t point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, x, 32);
  std::memcpy(point + 33, y, 32);
  std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD_free>> builder(OSSL_PARAM_BLD_new());
  Check(builder && OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)) == 1,
        "SM2 key parameters");
  std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(builder.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  Check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1, "SM2 key context");
  EVP_PKEY* key = nullptr;
  Check(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1, "request: bad SM2 temporary key");
  // A point off the curve must not pass for a key.
  PKeyCtx check(EVP_PKEY_CTX_new(key, nullptr));
  PKey owned(key);
  Check(check && EVP_PKEY_public_check(check.get()) == 1, "request: SM2 temporary key is not on the curve");
  return owned;
}

PKey TemporaryKey(const Element& value) {
  const uint8_t* cursor = value.content;
  const Element sequence = Child(&cursor, value.end, V_ASN1_SEQUENCE, "temporary key structure");
  cursor = sequence.content;
  Child(&cursor, sequence.end, V_ASN1_INTEGER, "temporary key version");
  const Element key = Child(&cursor, sequence.end, V_ASN1_OCTET_STRING, "temporary key");
  if (key.content_length() == 136 && std::equal(kSm2KeyMagic, kSm2KeyMagic + 4, key.content)) {
    return Sm2PublicKey(key.content + 8, key.content + 72);
  }
  const unsigned char* p = key.content;
  PKey rsa(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key.content_length())));
  if (!rsa) Fail("request: temporary key is neither an RSAPublicKey nor the SM2 structure");
  return rsa;
}

}  // namespace

Request ReadRequest(std::string_view request_base64) {
  Request request;
  request.der = Base64Decode(request_base64);
  const uint8_t* cursor = request.der.data();
  const uint8_t* limit = cursor + request.der.size();
  const Element outer = Child(&cursor, limit, V_ASN1_SEQUENCE, "CertificationRequest");
  cursor = outer.content;
  const Element info = Child(&cursor, outer.end, V_ASN1_SEQUENCE, "CertificationRequestInfo");
  cursor = info.content;
  Child(&cursor, info.end, V_ASN1_INTEGER, "version");
  const Element subject = Child(&cursor, info.end, V_ASN1_SEQUENCE, "subject");
  request.subject_der.assign(subject.begin, subject.end);
  const Element spki = Child(&cursor, info.end, V_ASN1_SEQUENCE, "SubjectPublicKeyInfo");
  const unsigned char* p = spki.begin;
  request.public_key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!request.public_key) Fail("request: unreadable SubjectPublicKeyInfo");
  if (cursor == info.end) return request;

  const Element attributes = Child(&cursor, info.end, 0, "attributes");
  if (attributes.tag_class != V_ASN1_CONTEXT_SPECIFIC) Fail("request: attributes are not [0]");
  cursor = attributes.content;
  while (cursor < attributes.end) {
    const Element attribute = Child(&cursor, attributes.end, V_ASN1_SEQUENCE, "attribute");
    const uint8_t* inner = attribute.content;
    const Element type = Child(&inner, attribute.end, V_ASN1_OBJECT, "attribute type");
    Element value = Child(&inner, attribute.end, -1, "attribute value");
    if (!std::equal(type.content, type.end, kTemporaryKeyOid, kTemporaryKeyOid + sizeof(kTemporaryKeyOid))) continue;
    if (value.tag == V_ASN1_SET) {
      const uint8_t* in_set = value.content;
      value = Child(&in_set, value.end, -1, "temporary key value");
    }
    if (value.tag != V_ASN1_OCTET_STRING) Fail("request: temporary key attribute is not an OCTET STRING");
    request.temporary_key = TemporaryKey(value);
  }
  return request;
}

}  // namespace tessaline::testca
