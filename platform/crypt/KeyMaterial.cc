/*
 * Wraps OpenSSL 3 EVP keys for the RSA and SM2 work of the providers: generation, PKCS#8 encoding
 * and decoding, moving RSA numbers in and out, building an SM2 key from its scalar, signing,
 * decryption, and checking a certificate's key. ToPkcs8 and FromPkcs8 share one process-wide cache
 * of decoded keys keyed by their exact DER bytes, so repeatedly loading a stored key skips the
 * decode. RSA numbers travel as big-endian byte vectors in RsaNumbers, the form KeyBlobs converts
 * to and from blobs. Results come back through UniquePtr owners, or through out parameters that
 * are written only on success.
 */
#include "platform/crypt/KeyMaterial.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/DerTags.h"
#include "platform/base/DerWriter.h"

namespace tessaline::crypt {
namespace {

// Gives the minimal big-endian form, so 65537 becomes 01 00 01, and zero becomes an empty vector.
std::vector<uint8_t> BnBytes(const BIGNUM* bn) {
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
  if (!out.empty()) BN_bn2bin(bn, out.data());
  return out;
}

// Returns false when the key lacks the parameter; GetRsaNumbers relies on this to tell a public
// key (no D) from a private one.
bool GetBn(const EVP_PKEY* key, const char* name, std::vector<uint8_t>* out) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
  UniquePtr<BIGNUM> bn(raw);
  *out = BnBytes(bn.get());
  return true;
}

UniquePtr<BIGNUM> ToBn(std::span<const uint8_t> big_endian) {
  return UniquePtr<BIGNUM>(BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr));
}

// rsa_bits 0 leaves the key size unset, which the SM2 path uses.
UniquePtr<EVP_PKEY> Generate(const char* type, DWORD rsa_bits) {
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return nullptr;
  if (rsa_bits != 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(rsa_bits)) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) != 1) return nullptr;
  return UniquePtr<EVP_PKEY>(key);
}

// Decoding a PKCS#8 key costs far more than signing with it, and stored keys
// are read again for every operation: decoded keys are kept by their DER.
class DecodedKeyCache {
 public:
  // Takes its own reference under the lock, so the caller's key stays valid even if Put clears the
  // map right afterwards.
  UniquePtr<EVP_PKEY> Find(std::span<const uint8_t> der) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = keys_.find(Key(der));
    if (it == keys_.end() || EVP_PKEY_up_ref(it->second.get()) != 1) return nullptr;
    return UniquePtr<EVP_PKEY>(it->second.get());
  }

  // The reference is taken before locking, and a failed up_ref caches nothing. When the map
  // reaches 64 entries it is emptied in one step rather than evicting one entry, and the same DER
  // stored twice replaces the older reference.
  void Put(std::span<const uint8_t> der, EVP_PKEY* key) {
    if (EVP_PKEY_up_ref(key) != 1) return;
    UniquePtr<EVP_PKEY> reference(key);
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.size() >= kCapacity) keys_.clear();
    keys_[Key(der)] = std::move(reference);
  }

 private:
  static constexpr size_t kCapacity = 64;
  // The whole DER is the key, so only byte-identical encodings match.
  static std::string Key(std::span<const uint8_t> der) { return std::string(der.begin(), der.end()); }
  std::mutex mutex_;
  std::unordered_map<std::string, UniquePtr<EVP_PKEY>> keys_;
};

DecodedKeyCache& Cache() {
  static DecodedKeyCache* cache = new DecodedKeyCache;  // used until the last static destructor
  return *cache;
}

}  // namespace

UniquePtr<EVP_PKEY> GenerateRsaKey(DWORD bits) { return Generate("RSA", bits); }
UniquePtr<EVP_PKEY> GenerateSm2Key() { return Generate("SM2", 0); }

bool IsSm2Key(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "SM2") == 1; }

DWORD KeyBits(const EVP_PKEY* key) { return static_cast<DWORD>(EVP_PKEY_get_bits(key)); }

// False also when no context can be made, so the caller sees the same answer for that case as for
// a mismatched pair.
bool IsConsistentKeyPair(EVP_PKEY* key) {
  const UniquePtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  return context && EVP_PKEY_pairwise_check(context.get()) == 1;
}

// Uses two i2d passes, first for the size and then to write; the second advances cursor, and its
// count must match. An empty vector means failure. The key is also cached under these bytes, so a
// later FromPkcs8 of them skips decoding.
std::vector<uint8_t> ToPkcs8(EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                 PKCS8_PRIV_KEY_INFO_free);
  if (!info) return {};
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (size <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(size));
  uint8_t* cursor = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != size) return {};
  Cache().Put(der, key);
  return der;
}

// On a cache hit, every caller gets a reference to the same EVP_PKEY object rather than a fresh
// decode.
UniquePtr<EVP_PKEY> FromPkcs8(std::span<const uint8_t> der) {
  if (UniquePtr<EVP_PKEY> cached = Cache().Find(der)) return cached;
  const uint8_t* cursor = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())), PKCS8_PRIV_KEY_INFO_free);
  // Trailing bytes after the PKCS#8 structure are rejected, so the cache is filled only for an
  // exact encoding.
  if (!info || cursor != der.data() + der.size()) return nullptr;
  UniquePtr<EVP_PKEY> key(EVP_PKCS82PKEY(info.get()));
  if (key) Cache().Put(der, key.get());
  return key;
}

// SM2 and other non-RSA keys return false. The private numbers are read only when D exists, so a
// public key leaves them empty, matching RsaBlob's public form.
bool GetRsaNumbers(const EVP_PKEY* key, RsaNumbers* out) {
  if (EVP_PKEY_is_a(key, "RSA") != 1) return false;
  RsaNumbers numbers;
  if (!GetBn(key, OSSL_PKEY_PARAM_RSA_N, &numbers.modulus) || !GetBn(key, OSSL_PKEY_PARAM_RSA_E, &numbers.public_exponent)) {
    return false;
  }
  if (GetBn(key, OSSL_PKEY_PARAM_RSA_D, &numbers.private_exponent)) {
    if (!GetBn(key, OSSL_PKEY_PARAM_RSA_FACTOR1, &numbers.prime1) ||
        !GetBn(key, OSSL_PKEY_PARAM_RSA_FACTOR2, &numbers.prime2) ||
        !GetBn(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, &numbers.exponent1) ||
        !GetBn(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, &numbers.exponent2) ||
        !GetBn(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &numbers.coefficient)) {
      return false;
    }
  }
  *out = std::move(numbers);
  return true;
}

// The presence of a private exponent alone selects a key pair over a public key, so the other
// private fields must then be filled too, or a push or the import fails.
UniquePtr<EVP_PKEY> RsaKeyFromNumbers(const RsaNumbers& numbers) {
  const bool is_private = !numbers.private_exponent.empty();
  UniquePtr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder) return nullptr;
  std::vector<UniquePtr<BIGNUM>> owned;
  // Every BIGNUM goes into owned, so each stays alive until the function returns, past
  // OSSL_PARAM_BLD_to_param, which reads them.
  auto push = [&](const char* name, const std::vector<uint8_t>& value) {
    owned.push_back(ToBn(value));
    return owned.back() && OSSL_PARAM_BLD_push_BN(builder.get(), name, owned.back().get()) == 1;
  };
  bool ok = push(OSSL_PKEY_PARAM_RSA_N, numbers.modulus) && push(OSSL_PKEY_PARAM_RSA_E, numbers.public_exponent);
  if (ok && is_private) {
    ok = push(OSSL_PKEY_PARAM_RSA_D, numbers.private_exponent) && push(OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.prime1) &&
         push(OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.prime2) &&
         push(OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.exponent1) &&
         push(OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.exponent2) &&
         push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.coefficient);
  }
  if (!ok) return nullptr;
  UniquePtr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return UniquePtr<EVP_PKEY>(key);
}

// Encodes the RSAPublicKey SEQUENCE { modulus, publicExponent }, the bytes an RSA certificate's
// subjectPublicKey holds; a non-RSA key gives an empty vector.
std::vector<uint8_t> RsaPublicKeyDer(const EVP_PKEY* key) {
  RsaNumbers numbers;
  if (!GetRsaNumbers(key, &numbers)) return {};
  DerWriter der;
  const size_t sequence = der.Open(kTagSequence);
  der.AddUnsignedInteger(numbers.modulus);
  der.AddUnsignedInteger(numbers.public_exponent);
  der.Close(sequence);
  return der.Finish();
}

// Signs an already computed digest with PKCS#1 v1.5 padding. With md set, OpenSSL checks the
// digest length against it and wraps it in a DigestInfo; with md null, the bytes are padded as
// given.
bool RsaSignDigest(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest, std::vector<uint8_t>* out) {
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  if (md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return false;
  size_t size = 0;
  // The first call gives only an upper bound, so the signature is resized to the length the second
  // call reports.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1) return false;
  std::vector<uint8_t> signature(size);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) return false;
  signature.resize(size);
  *out = std::move(signature);
  return true;
}

// PKCS#1 v1.5 decryption, using the same two-pass sizing as signing; the final resize keeps only
// the recovered bytes.
bool RsaDecrypt(EVP_PKEY* key, std::span<const uint8_t> ciphertext, std::vector<uint8_t>* out) {
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, ciphertext.data(), ciphertext.size()) != 1) return false;
  std::vector<uint8_t> plain(size);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, ciphertext.data(), ciphertext.size()) != 1) return false;
  plain.resize(size);
  *out = std::move(plain);
  return true;
}

// Compares the certificate's public key bits with the key's own encoding: for SM2, 04 || X || Y
// (65 bytes); for RSA, the RSAPublicKey DER. A null key or certificate key gives false.
bool CertificateHoldsPublicKey(X509* certificate, const EVP_PKEY* key) {
  X509_PUBKEY* info = X509_get_X509_PUBKEY(certificate);
  const unsigned char* certified = nullptr;
  int certified_size = 0;
  ASN1_OBJECT* algorithm = nullptr;
  if (info == nullptr || key == nullptr ||
      X509_PUBKEY_get0_param(&algorithm, &certified, &certified_size, nullptr, info) != 1 || certified_size <= 0) {
    return false;
  }
  // The same bits under another algorithm, or on another curve, are
  // another key.
  if (OBJ_obj2nid(algorithm) != (IsSm2Key(key) ? NID_X9_62_id_ecPublicKey : NID_rsaEncryption)) return false;
  // An SM2 key must also name the sm2 curve OID as its EC parameter, so a generic EC certificate
  // with equal point bytes does not match.
  if (IsSm2Key(key)) {
    X509_ALGOR* algor = nullptr;
    int parameter_type = 0;
    const void* parameter = nullptr;
    if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algor, info) != 1 || algor == nullptr) return false;
    X509_ALGOR_get0(nullptr, &parameter_type, &parameter, algor);
    if (parameter_type != V_ASN1_OBJECT || OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter)) != NID_sm2) {
      return false;
    }
  }
  std::vector<uint8_t> held;
  if (IsSm2Key(key)) {
    std::array<uint8_t, 32> x{}, y{};
    if (!GetSm2Point(key, &x, &y)) return false;
    held.push_back(0x04);
    held.insert(held.end(), x.begin(), x.end());
    held.insert(held.end(), y.begin(), y.end());
  } else {
    held = RsaPublicKeyDer(key);
  }
  // std::equal over the held range with the certificate's end given also rejects a length
  // difference.
  return !held.empty() && std::equal(held.begin(), held.end(), certified, certified + certified_size);
}

// Each coordinate is left-padded to 32 big-endian bytes. The owners take both BIGNUMs before the
// check, so a half-finished fetch leaves nothing behind.
bool GetSm2Point(const EVP_PKEY* key, std::array<uint8_t, 32>* x, std::array<uint8_t, 32>* y) {
  BIGNUM* raw_x = nullptr;
  BIGNUM* raw_y = nullptr;
  const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &raw_x) == 1 &&
                   EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &raw_y) == 1;
  UniquePtr<BIGNUM> bx(raw_x), by(raw_y);
  if (!got) return false;
  return BN_bn2binpad(bx.get(), x->data(), 32) == 32 && BN_bn2binpad(by.get(), y->data(), 32) == 32;
}

// The scalar is big-endian and at most 32 bytes. limit becomes n-1, and the public point d·G is
// computed here and given to OpenSSL with d so the key pair is complete.
UniquePtr<EVP_PKEY> Sm2KeyFromScalar(std::span<const uint8_t> scalar) {
  if (scalar.empty() || scalar.size() > 32) return nullptr;
  UniquePtr<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
  UniquePtr<BIGNUM> d = ToBn(scalar);
  UniquePtr<BIGNUM> limit(BN_dup(group ? EC_GROUP_get0_order(group.get()) : nullptr));
  if (!group || !d || !limit || !BN_sub_word(limit.get(), 1)) return nullptr;
  // SM2 private keys lie in [1, n-2].
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), limit.get()) >= 0) return nullptr;
  UniquePtr<EC_POINT> point(EC_POINT_new(group.get()));
  UniquePtr<BN_CTX> bn_ctx(BN_CTX_new());
  if (!point || !bn_ctx || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bn_ctx.get()) != 1) {
    return nullptr;
  }
  uint8_t encoded[65];
  // An uncompressed point is 1 + 32 + 32 = 65 bytes, so any other length fails.
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof(encoded),
                         bn_ctx.get()) != sizeof(encoded)) {
    return nullptr;
  }
  UniquePtr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)) != 1) {
    return nullptr;
  }
  UniquePtr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) return nullptr;
  return UniquePtr<EVP_PKEY>(key);
}

// The message is hashed with SM3 inside DigestSign, and the DER signature is then turned into raw
// r || s, each left-padded to 32 bytes.
bool Sm2Sign(EVP_PKEY* key, std::span<const uint8_t> message, std::array<uint8_t, 64>* r_s) {
  UniquePtr<EVP_MD_CTX> md_ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pkey_ctx = nullptr;  // owned by md_ctx
  if (!md_ctx || EVP_DigestSignInit(md_ctx.get(), &pkey_ctx, EVP_sm3(), nullptr, key) != 1) return false;
  // Without an explicit identifier OpenSSL 3.0 hashes an empty one into Z.
  if (EVP_PKEY_CTX_set1_id(pkey_ctx, kSm2DefaultId, sizeof(kSm2DefaultId) - 1) != 1) return false;
  size_t size = 0;
  if (EVP_DigestSign(md_ctx.get(), nullptr, &size, message.data(), message.size()) != 1) return false;
  std::vector<uint8_t> der(size);
  if (EVP_DigestSign(md_ctx.get(), der.data(), &size, message.data(), message.size()) != 1) return false;
  const uint8_t* cursor = der.data();
  UniquePtr<ECDSA_SIG> signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size)));
  if (!signature) return false;
  return BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), r_s->data(), 32) == 32 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), r_s->data() + 32, 32) == 32;
}

// The input is C1 (X 32 bytes, Y 32 bytes, with no 04 prefix), then C3 (32-byte hash), then C2.
// The bound requires at least one C2 byte; a 100-byte input, for example, gives X 0..31, Y 32..63,
// hash 64..95 and 4 bytes of C2.
bool Sm2DecryptC1C3C2(EVP_PKEY* key, std::span<const uint8_t> ciphertext, std::vector<uint8_t>* out) {
  if (ciphertext.size() <= 96) return false;
  // SM2Cipher ::= SEQUENCE { XCoordinate INTEGER, YCoordinate INTEGER,
  //                          HASH OCTET STRING (SIZE(32)), CipherText OCTET STRING }
  DerWriter der;
  const size_t sequence = der.Open(kTagSequence);
  der.AddUnsignedInteger(ciphertext.subspan(0, 32));
  der.AddUnsignedInteger(ciphertext.subspan(32, 32));
  der.AddElement(kTagOctetString, ciphertext.subspan(64, 32));
  der.AddElement(kTagOctetString, ciphertext.subspan(96));
  der.Close(sequence);
  const std::vector<uint8_t> encoded = der.Finish();

  // OpenSSL decrypts the rebuilt DER form; the first call sizes the buffer, and the second gives
  // the real plaintext length.
  UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
  size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, encoded.data(), encoded.size()) != 1) return false;
  std::vector<uint8_t> plain(size);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, encoded.data(), encoded.size()) != 1) return false;
  plain.resize(size);
  *out = std::move(plain);
  return true;
}

}  // namespace tessaline::crypt
