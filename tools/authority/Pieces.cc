// The pieces envelopes are made of: text fields and parts, keys, and the
// three ciphers (RSA PKCS#1 v1.5, SM2, 3DES-ECB).
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/authority/Support.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::testca {
namespace {

// Writes a DER definite length. A length below 0x80 takes one byte; otherwise the first byte is
// 0x80 plus the count of big-endian length bytes that follow. For example, 300 (0x12C) gives 82 01
// 2C, and 128 gives 81 80.
void AppendLength(Bytes* out, size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
    return;
  }
  Bytes digits;
  for (size_t n = length; n != 0; n >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(n));
  out->push_back(static_cast<uint8_t>(0x80 | digits.size()));
  out->insert(out->end(), digits.begin(), digits.end());
}

// One primitive element; an unsigned INTEGER gets its sign byte.
void AppendElement(Bytes* out, uint8_t tag, const Bytes& content) {
  // The tag is a single byte, and the constructed SEQUENCE tag is passed in the same way.
  out->push_back(tag);
  AppendLength(out, content.size());
  out->insert(out->end(), content.begin(), content.end());
}

// Makes DER INTEGER content from big-endian magnitude bytes. Leading zeros are stripped down to
// one byte, and 0x00 is prefixed when the high bit is set so the value stays positive: 00 00 9A
// becomes 00 9A, and 00 05 becomes 05. SIZE must be at least one.
Bytes UnsignedInteger(const uint8_t* bytes, size_t size) {
  while (size > 1 && bytes[0] == 0) ++bytes, --size;
  const size_t sign = (bytes[0] & 0x80) != 0 ? 1 : 0;
  Bytes content(sign + size, 0);
  std::copy(bytes, bytes + size, content.begin() + static_cast<std::ptrdiff_t>(sign));
  return content;
}

// Returns the minimal big-endian byte length of a named RSA key parameter. The fetched BIGNUM is
// freed through owned.
size_t BnBytes(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  Check(EVP_PKEY_get_bn_param(key, name, &value) == 1, name);
  Bn owned(value);
  return static_cast<size_t>(BN_num_bytes(value));
}

// True when n and d take the full key length and p, q, dP, dQ and qInv take half of it. For 2048
// bits that is 256 and 128 bytes, so a component with a leading zero byte fails.
bool HasFullLengthComponents(EVP_PKEY* key, unsigned bits) {
  const size_t f = bits / 8;
  const size_t h = bits / 16;
  return BnBytes(key, OSSL_PKEY_PARAM_RSA_N) == f && BnBytes(key, OSSL_PKEY_PARAM_RSA_D) == f &&
         BnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR1) == h && BnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR2) == h &&
         BnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT1) == h && BnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT2) == h &&
         BnBytes(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1) == h;
}

}  // namespace

std::string Base64Encode(const Bytes& bytes) {
  // EVP_EncodeBlock writes four padded characters per three input bytes, with no line breaks, and
  // then a NUL. The extra byte holds that NUL, and the resize drops it. Five bytes give 8
  // characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

Bytes Base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    // Commas and white space are removed, so text made by WithCommas decodes directly.
    if (c != ',' && !std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
  }
  if (clean.size() % 4 != 0) Fail("Base64 text of a length that is not a multiple of 4");
  Bytes bytes(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) Fail("bad Base64 text");
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts three bytes for every four characters, padding included, so one byte is
  // taken off per trailing '='. For example, "QUI=" gives n = 3 and then 2 bytes.
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) --size;
  bytes.resize(size);
  return bytes;
}

std::string Field(long long value) {
  char text[32];
  // Zero-padded to 16 decimal digits, so 306 becomes "0000000000000306".
  std::snprintf(text, sizeof(text), "%016lld", value);
  return text;
}

std::string Header(int device_type, int encrypt_type, int session_key_type) {
  // For non-negative values that fit in 16 digits, the header is 48 characters.
  return Field(device_type) + Field(encrypt_type) + Field(session_key_type);
}

// Encodes SEQUENCE { INTEGER integer, OCTET STRING encrypted_key }. OpenSSL DER-encodes the
// INTEGER, the OCTET STRING is appended after it, and the two are wrapped together.
Bytes PartObject(const Bytes& encrypted_key, long integer) {
  ASN1_INTEGER* number = ASN1_INTEGER_new();
  Check(number != nullptr && ASN1_INTEGER_set(number, integer) == 1, "INTEGER");
  unsigned char* encoded = nullptr;
  const int size = i2d_ASN1_INTEGER(number, &encoded);
  ASN1_INTEGER_free(number);
  Check(size > 0, "INTEGER encoding");
  Bytes content(encoded, encoded + size);
  OPENSSL_free(encoded);
  AppendElement(&content, V_ASN1_OCTET_STRING, encrypted_key);
  Bytes object;
  AppendElement(&object, V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, content);
  return object;
}

std::string WithCommas(std::string_view base64, size_t every) {
  std::string text;
  for (size_t i = 0; i < base64.size(); ++i) {
    // A comma goes before every EVERY-th character after the first, and one always ends the text.
    // "ABCDEFG" with EVERY 3 gives "ABC,DEF,G,", and EVERY 0 leaves only the final comma.
    if (every != 0 && i != 0 && i % every == 0) text.push_back(',');
    text.push_back(base64[i]);
  }
  text.push_back(',');
  return text;
}

std::string Part(const Bytes& part_object, size_t comma_every) {
  const std::string text = WithCommas(Base64Encode(part_object), comma_every);
  // The length field counts the text with its commas, the trailing one included, so a
  // ten-character text is prefixed by "0000000000000010".
  return Field(static_cast<long long>(text.size())) + text;
}

// An absent part is only a zero length field with no text after it.
std::string EmptyPart() { return Field(0); }

PKey GenerateRsaKey(unsigned bits, unsigned long exponent, bool full_length_components) {
  // When full-length components are required, fresh keys are generated until one qualifies, for up
  // to 1000 tries. Otherwise the first key is returned.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Bn e(BN_new());
    Check(ctx && e && BN_set_word(e.get(), exponent) == 1 && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1,
          "RSA key generation parameters");
    EVP_PKEY* key = nullptr;
    Check(EVP_PKEY_keygen(ctx.get(), &key) == 1, "RSA key generation");
    PKey owned(key);
    if (!full_length_components || HasFullLengthComponents(key, bits)) return owned;
  }
  Fail("no RSA key with full-length components");
}

PKey GenerateSm2Key() {
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  Check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &key) == 1, "SM2 key generation");
  return PKey(key);
}

PKey PrivateKeyFromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  // The key type is detected from the DER itself.
  PKey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  if (!key) Fail("unreadable private key");
  return key;
}

Bytes Pkcs1PrivateKey(EVP_PKEY* rsa) {
  Check(EVP_PKEY_is_a(rsa, "RSA") == 1, "not an RSA key");
  unsigned char* der = nullptr;
  // For an RSA key this yields the PKCS#1 RSAPrivateKey structure. The OpenSSL buffer is wiped as
  // it is freed because it holds private key material.
  const int size = i2d_PrivateKey(rsa, &der);
  Check(size > 0, "RSAPrivateKey encoding");
  Bytes bytes(der, der + size);
  OPENSSL_clear_free(der, static_cast<size_t>(size));
  return bytes;
}

Bytes Pkcs8PrivateKey(EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free<PKCS8_PRIV_KEY_INFO_free>> info(EVP_PKEY2PKCS8(key));
  unsigned char* der = nullptr;
  // If EVP_PKEY2PKCS8 fails, size stays at -1, so the same Check reports both failures.
  const int size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
  Check(size > 0, "PKCS#8 encoding");
  Bytes bytes(der, der + size);
  OPENSSL_clear_free(der, static_cast<size_t>(size));
  return bytes;
}

Bytes PublicKeyInfo(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key, &der);
  Check(size > 0, "SubjectPublicKeyInfo encoding");
  Bytes bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

// Returns a copy of the certificate DER whose subjectPublicKey BIT STRING has its unused-bits
// octet set to 1. Every other byte is kept.
Bytes WithPaddedKeyBits(const Bytes& certificate) {
  const unsigned char* cursor = certificate.data();
  Cert cert(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
  Check(cert != nullptr, "certificate decoding");
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert.get());
  const unsigned char* bits = nullptr;
  int bits_size = 0;
  Check(X509_PUBKEY_get0_param(nullptr, &bits, &bits_size, nullptr, key) == 1, "subjectPublicKey");
  unsigned char* der = nullptr;
  // The SubjectPublicKeyInfo is re-encoded so its bytes can be found inside the certificate. The
  // Check keeps the offset arithmetic below from pointing before that block's start.
  const int der_size = i2d_X509_PUBKEY(key, &der);
  Check(der_size > bits_size, "SubjectPublicKeyInfo encoding");
  const Bytes info(der, der + der_size);
  OPENSSL_free(der);
  // The BIT STRING ends the SubjectPublicKeyInfo: its unused-bits octet
  // sits just before the bits.
  const auto at = std::search(certificate.begin(), certificate.end(), info.begin(), info.end());
  Check(at != certificate.end(), "SubjectPublicKeyInfo in the certificate");
  Bytes padded = certificate;
  // With the info found at offset a, of size s, and b key bytes, the octet at a + s - b - 1 is
  // changed. For a = 200, s = 294 and b = 270 that is offset 223. The first match in the
  // certificate is used.
  padded[static_cast<size_t>(at - certificate.begin()) + info.size() - static_cast<size_t>(bits_size) - 1] = 1;
  return padded;
}

Bytes Sm2PrivateScalar(EVP_PKEY* sm2) {
  BIGNUM* d = nullptr;
  Check(EVP_PKEY_get_bn_param(sm2, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1, "SM2 private scalar");
  Bn owned(d);
  Bytes scalar(32);
  // The scalar is written big-endian and left-padded with zeros to exactly 32 bytes. BN_bn2binpad
  // returns -1 for a value that does not fit, which fails the check.
  Check(BN_bn2binpad(d, scalar.data(), 32) == 32, "SM2 private scalar size");
  return scalar;
}

Bytes RandomBytes(size_t count) {
  Bytes bytes(count);
  Check(RAND_bytes(bytes.data(), static_cast<int>(count)) == 1, "random bytes");
  return bytes;
}

Bytes TripleDesKey() {
  Bytes key = RandomBytes(24);
  // Each byte gets odd parity through its low bit. 0x12 has two bits set, so it becomes 0x13; 0x0E
  // already has three and stays 0x0E.
  for (uint8_t& byte : key) {
    byte &= 0xFE;
    if (__builtin_popcount(byte) % 2 == 0) byte |= 1;
  }
  return key;
}

Bytes TripleDesEcbEncrypt(const Bytes& key24, const Bytes& plain) {
  Check(key24.size() == 24, "3DES key is not 24 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Check(ctx && EVP_EncryptInit_ex2(ctx.get(), EVP_des_ede3_ecb(), key24.data(), nullptr, nullptr) == 1,
        "3DES-ECB set-up");
  // With default padding the ciphertext is the plaintext rounded up to the next multiple of 8,
  // with a whole extra block when the input is already aligned: 100 bytes give 104, and 96 bytes
  // also give 104. Plain size plus 8 is therefore always enough.
  Bytes out(plain.size() + 8);
  int n = 0;
  int tail = 0;
  Check(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1,
        "3DES-ECB encryption");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

Bytes EncryptTo(EVP_PKEY* key, const Bytes& plain, Sm2Order order) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  Check(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1, "encryption set-up");
  const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
  if (rsa) Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "PKCS#1 v1.5 padding");
  size_t size = 0;
  // The first call, with a null output, only reports a maximum size. The second call encrypts and
  // sets the actual size, which is then used to trim the buffer.
  Check(EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plain.data(), plain.size()) == 1, "encryption size");
  Bytes out(size);
  Check(EVP_PKEY_encrypt(ctx.get(), out.data(), &size, plain.data(), plain.size()) == 1, "encryption");
  out.resize(size);
  // OpenSSL gives SM2 ciphertext as DER SM2Cipher, which is turned into raw bytes in the requested
  // order. The order argument plays no part for RSA.
  return rsa ? out : Sm2RawFromDer(out, order);
}

// SM2Cipher ::= SEQUENCE { XCoordinate INTEGER, YCoordinate INTEGER,
//                          HASH OCTET STRING (SIZE(32)), CipherText OCTET STRING }
Bytes Sm2RawFromDer(const Bytes& der, Sm2Order order) {
  const uint8_t* cursor = der.data();
  Element sequence;
  Check(NextElement(&cursor, der.data() + der.size(), &sequence) && sequence.tag == V_ASN1_SEQUENCE,
        "SM2 ciphertext is not a SEQUENCE");
  Element x, y, hash, text;
  cursor = sequence.content;
  Check(NextElement(&cursor, sequence.end, &x) && NextElement(&cursor, sequence.end, &y) &&
            NextElement(&cursor, sequence.end, &hash) && NextElement(&cursor, sequence.end, &text) &&
            hash.content_length() == 32,
        "SM2 ciphertext elements");
  // raw is C1 as x and y, each exactly 32 bytes with no point-format prefix, followed by C3 (the
  // 32-byte hash) and C2 in the chosen order.
  Bytes raw;
  for (const Element* coordinate : {&x, &y}) {
    const uint8_t* p = coordinate->content;
    size_t n = coordinate->content_length();
    while (n > 32 && *p == 0) ++p, --n;
    Check(n <= 32, "SM2 coordinate longer than 32 bytes");
    raw.insert(raw.end(), 32 - n, 0);
    raw.insert(raw.end(), p, p + n);
  }
  if (order == Sm2Order::kC1C3C2) {
    raw.insert(raw.end(), hash.content, hash.end);
    raw.insert(raw.end(), text.content, text.end);
  } else {
    raw.insert(raw.end(), text.content, text.end);
    raw.insert(raw.end(), hash.content, hash.end);
  }
  return raw;
}

// Reverses Sm2RawFromDer: after the 64 bytes of C1 come the hash and the text in ORDER. For 120
// raw bytes c2 is 24. C1C3C2 puts the hash at 64..95 and the text at 96..119; C1C2C3 puts the text
// at 64..87 and the hash at 88..119.
Bytes Sm2DerFromRaw(const Bytes& raw, Sm2Order order) {
  // More than 96 bytes are required so the text is never empty.
  Check(raw.size() > 96, "raw SM2 ciphertext of 96 bytes or fewer");
  const size_t c2 = raw.size() - 96;
  const uint8_t* hash = order == Sm2Order::kC1C3C2 ? raw.data() + 64 : raw.data() + 64 + c2;
  const uint8_t* text = order == Sm2Order::kC1C3C2 ? raw.data() + 96 : raw.data() + 64;
  Bytes content;
  AppendElement(&content, V_ASN1_INTEGER, UnsignedInteger(raw.data(), 32));
  AppendElement(&content, V_ASN1_INTEGER, UnsignedInteger(raw.data() + 32, 32));
  AppendElement(&content, V_ASN1_OCTET_STRING, Bytes(hash, hash + 32));
  AppendElement(&content, V_ASN1_OCTET_STRING, Bytes(text, text + c2));
  Bytes der;
  AppendElement(&der, V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, content);
  return der;
}

// Writes the header first, then two parts. Each part is a length field followed by comma-split
// Base64 of a SEQUENCE part object.
std::string BuildEnvelope(EVP_PKEY* temporary_key, EVP_PKEY* encryption_key, const EnvelopeOptions& options) {
  const bool sm2 = options.kind == EnvelopeKind::kSm2C1C3C2 || options.kind == EnvelopeKind::kSm2C1C2C3;
  Check(temporary_key != nullptr, "the request has no temporary key");
  // The temporary key must be SM2 exactly when the kind is one of the SM2 kinds.
  Check((EVP_PKEY_is_a(temporary_key, "SM2") == 1) == sm2, "the envelope kind does not fit the temporary key");
  // Negative option values select the defaults: session key type 0 for SM2 and 306 otherwise, and
  // encrypt type 2 for rsa-extended and 1 for the other kinds.
  const int session_key_type = options.session_key_type >= 0 ? options.session_key_type : (sm2 ? 0 : 306);
  const int encrypt_type =
      options.encrypt_type >= 0 ? options.encrypt_type : (options.kind == EnvelopeKind::kRsaExtended ? 2 : 1);
  std::string envelope = Header(options.device_type, encrypt_type, session_key_type);
  if (sm2) {
    const Sm2Order order = options.kind == EnvelopeKind::kSm2C1C3C2 ? Sm2Order::kC1C3C2 : Sm2Order::kC1C2C3;
    // With session key type 0 the first part is empty. Otherwise it carries a 3DES key encrypted
    // to the temporary key, which nothing else here uses.
    envelope += session_key_type == 0
                    ? EmptyPart()
                    : Part(PartObject(EncryptTo(temporary_key, TripleDesKey(), order)), options.comma_every);
    // The encryption private scalar is encrypted directly to the temporary key with SM2.
    envelope += Part(PartObject(EncryptTo(temporary_key, Sm2PrivateScalar(encryption_key), order)),
                     options.comma_every);
    return envelope;
  }
  Bytes session = TripleDesKey();
  Bytes sent = session;
  // Only the first 24 bytes key the 3DES step. When session_key_bytes is larger, random bytes pad
  // what is sent, so 32 adds eight; smaller values send just the 24-byte key.
  if (options.session_key_bytes > 24) {
    const Bytes extra = RandomBytes(options.session_key_bytes - 24);
    sent.insert(sent.end(), extra.begin(), extra.end());
  }
  envelope += Part(PartObject(EncryptTo(temporary_key, sent)), options.comma_every);
  Bytes pkcs1 = Pkcs1PrivateKey(encryption_key);
  // The PKCS#1 private key of the encryption key is encrypted with the 3DES session key and then
  // wiped from memory.
  envelope += Part(PartObject(TripleDesEcbEncrypt(session, pkcs1)), options.comma_every);
  OPENSSL_cleanse(pkcs1.data(), pkcs1.size());
  return envelope;
}

}  // namespace tessaline::testca
