/*
 * Recovers and checks the key material of issued certificates, then stores it with one synced
 * write. InstallEnvelope skips the envelope's 48-character header and reads two length-prefixed
 * Base64 parts through NextPart. The temporary key's type then picks the check: the RSA path
 * unwraps a 3DES session key and decrypts a PKCS#1 private key, and the SM2 path decrypts a raw
 * scalar and recomputes its public point. Either path must match the certificate's public key
 * before DurableWrite stores the key material followed by the certificate's DER.
 */
#include "bench/import/OpensslInstall.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/base/OpenSsl.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::bench {
namespace {

using Bytes = std::vector<uint8_t>;

// Frees the stack together with every ASN1_TYPE it holds.
struct SequenceFree {
  void operator()(STACK_OF(ASN1_TYPE) * items) const { sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free); }
};
using Sequence = std::unique_ptr<STACK_OF(ASN1_TYPE), SequenceFree>;

// Base64 without the commas an authority puts in; empty on failure.
Bytes Base64(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  // EVP_DecodeBlock only takes whole 4-character groups, so any other length is rejected before
  // decoding.
  if (text.empty() || text.size() % 4 != 0) return {};
  Bytes out(text.size() / 4 * 3);
  const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return {};
  // EVP_DecodeBlock gives 3 bytes per group and counts padding as data, so the trailing '=' are
  // cut. For example, "QQ==" decodes to 3 bytes, 2 of them padding, which leaves 1. The text is at
  // least 4 characters here, so end() - 2 is in range.
  const size_t padding = static_cast<size_t>(std::count(text.end() - 2, text.end(), '='));
  out.resize(static_cast<size_t>(size) - padding);
  return out;
}

UniquePtr<X509> Certificate(const std::string& base64) {
  const Bytes der = Base64(base64);
  const unsigned char* cursor = der.data();
  return UniquePtr<X509>(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// The encrypted key of the part at *AT: its 16-digit length, its Base64 text,
// and in it SEQUENCE { INTEGER, OCTET STRING key }. Empty for an empty part.
bool NextPart(const std::string& envelope, size_t* at, Bytes* key) {
  if (*at + 16 > envelope.size()) return false;
  // Reads a decimal length such as "0000000000000172" (172). Text with no digits gives 0 and reads
  // as an empty part.
  const size_t length = std::strtoul(envelope.substr(*at, 16).c_str(), nullptr, 10);
  *at += 16;
  if (*at + length > envelope.size()) return false;
  key->clear();
  // An empty part succeeds with KEY cleared and *AT just past the length field.
  if (length == 0) return true;
  const Bytes der = Base64(envelope.substr(*at, length));
  *at += length;
  const unsigned char* cursor = der.data();
  Sequence items(d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(der.size())));
  // Only the count and the second element's type are checked. The INTEGER is never read.
  if (!items || sk_ASN1_TYPE_num(items.get()) != 2) return false;
  const ASN1_TYPE* octets = sk_ASN1_TYPE_value(items.get(), 1);
  if (octets->type != V_ASN1_OCTET_STRING) return false;
  key->assign(octets->value.octet_string->data, octets->value.octet_string->data + octets->value.octet_string->length);
  return true;
}

bool Decrypt(EVP_PKEY* key, const Bytes& ciphertext, Bytes* plain) {
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t size = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
  if (EVP_PKEY_is_a(key, "RSA") == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
  // The first call, with no output buffer, asks for the largest possible size. The second call
  // gives the real size, so the buffer is resized twice.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, ciphertext.data(), ciphertext.size()) != 1) return false;
  plain->resize(size);
  if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &size, ciphertext.data(), ciphertext.size()) != 1) return false;
  plain->resize(size);
  return true;
}

bool TripleDesEcbDecrypt(const Bytes& key, const Bytes& ciphertext, Bytes* plain) {
  UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int first = 0, last = 0;
  // Leaves one spare 8-byte block of room, as EVP decryption may write that much. Three-key 3DES
  // needs 24 key bytes, which is checked before the key is used.
  plain->resize(ciphertext.size() + 8);
  if (key.size() < 24 || !ctx || EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain->data(), &first, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain->data() + first, &last) != 1) {
    return false;
  }
  // DecryptFinal strips the block padding and fails when that padding is bad.
  plain->resize(static_cast<size_t>(first + last));
  return true;
}

// The RSA key pair in the envelope's private key part matches CERTIFICATE.
bool RsaPairMatches(const Bytes& session_part, const Bytes& private_part, EVP_PKEY* temporary_key, X509* certificate,
                    Bytes* pkcs1) {
  Bytes session;
  // The session part is decrypted with the temporary key to give the 3DES key, which then decrypts
  // the private part into PKCS1. PKCS1 is the key material that gets stored.
  if (!Decrypt(temporary_key, session_part, &session) || !TripleDesEcbDecrypt(session, private_part, pkcs1)) {
    return false;
  }
  const unsigned char* cursor = pkcs1->data();
  UniquePtr<EVP_PKEY> pair(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(pkcs1->size())));
  // Compares the decoded pair's public key with the certificate's.
  return pair && EVP_PKEY_eq(pair.get(), X509_get0_pubkey(certificate)) == 1;
}

// The SM2 scalar in the envelope's private key part (C1 || C3 || C2) gives
// the certificate's public point.
bool Sm2PairMatches(const Bytes& private_part, EVP_PKEY* temporary_key, X509* certificate, Bytes* scalar) {
  // Parts of 96 bytes or less are rejected before Sm2DerFromRaw turns the raw ciphertext into DER
  // for Decrypt.
  if (private_part.size() <= 96 ||
      !Decrypt(temporary_key, testca::Sm2DerFromRaw(private_part, testca::Sm2Order::kC1C3C2), scalar)) {
    return false;
  }
  // The curve group is built once and shared by every call.
  static const UniquePtr<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
  UniquePtr<BIGNUM> d(BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr));
  UniquePtr<EC_POINT> point(EC_POINT_new(group.get()));
  unsigned char encoded[65];
  // Computes d times the generator. Its uncompressed form must take exactly 65 bytes, or the check
  // fails.
  if (!d || !point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof(encoded),
                         nullptr) != sizeof(encoded)) {
    return false;
  }
  const unsigned char* bits = nullptr;
  int size = 0;
  // Compares the recomputed point with the bytes of the certificate's subjectPublicKey. The
  // decrypted scalar becomes the key material.
  return X509_PUBKEY_get0_param(nullptr, &bits, &size, nullptr, X509_get_X509_PUBKEY(certificate)) == 1 &&
         size == static_cast<int>(sizeof(encoded)) && std::equal(encoded, encoded + sizeof(encoded), bits);
}

// KEY_MATERIAL and the certificate's DER, written and synced.
bool DurableWrite(const std::string& file, const Bytes& key_material, X509* certificate) {
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(certificate, &der);
  if (der_size <= 0) return false;
  // The file holds the key material followed by the certificate DER. With empty key material it
  // holds only the DER.
  Bytes content = key_material;
  content.insert(content.end(), der, der + der_size);
  OPENSSL_free(der);
  // Creates or truncates the file with owner-only permissions.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                       fsync(fd) == 0;
  // close runs even after a failed write or fsync. Success needs both to have succeeded.
  return close(fd) == 0 && written;
}

}  // namespace

bool InstallSigningCertificate(const std::string& certificate, EVP_PKEY* key, const std::string& file) {
  const UniquePtr<X509> x509 = Certificate(certificate);
  // Stores the certificate alone, and only when its public key equals KEY.
  return x509 && EVP_PKEY_eq(X509_get0_pubkey(x509.get()), key) == 1 && DurableWrite(file, {}, x509.get());
}

bool InstallEnvelope(const std::string& envelope, const std::string& certificate, EVP_PKEY* temporary_key,
                     const std::string& file) {
  // The first 48 characters are skipped unread, and the first part's length field starts at offset
  // 48.
  if (envelope.size() < 48) return false;
  size_t at = 48;
  Bytes session_part, private_part, key_material;
  const UniquePtr<X509> x509 = Certificate(certificate);
  if (!x509 || !NextPart(envelope, &at, &session_part) || !NextPart(envelope, &at, &private_part)) return false;
  // Every key that is not RSA takes the SM2 path, which ignores the session part.
  const bool matches = EVP_PKEY_is_a(temporary_key, "RSA") == 1
                           ? RsaPairMatches(session_part, private_part, temporary_key, x509.get(), &key_material)
                           : Sm2PairMatches(private_part, temporary_key, x509.get(), &key_material);
  return matches && DurableWrite(file, key_material, x509.get());
}

}  // namespace tessaline::bench
