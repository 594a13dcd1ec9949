// The plain route's private key blob from a PKCS#1 key that OpenSSL made:
// every field holds OpenSSL's number least significant byte first, the
// public exponent is the key's own, and only what cannot be held is refused.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "Tessaline/EncryptCertImport.h"
#include "Tessaline/ErrorCodes.h"
#include "platform/crypt/Crypt.h"

namespace tessaline::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns an empty Pkey when any step fails, because key stays null unless EVP_PKEY_keygen is
// reached; callers check it with ASSERT_TRUE. The exponent BIGNUM and the context are freed on
// every path, success or not.
Pkey GenerateRsa(unsigned bits, unsigned long exponent) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && e != nullptr && BN_set_word(e, exponent) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1) {
    (void)EVP_PKEY_keygen(ctx, &key);
  }
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// RSAPrivateKey DER, as OpenSSL writes it.
std::vector<uint8_t> Pkcs1(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // i2d_PrivateKey allocates the buffer itself because der starts null; on failure size is
  // negative and std::max turns it into an empty vector.
  const int size = i2d_PrivateKey(key, &der);
  std::vector<uint8_t> out(der, der + std::max(size, 0));
  OPENSSL_free(der);
  return out;
}

// Writes the named key number into exactly WIDTH bytes, least significant first, with zeros
// filling the high end; BN_bn2lebinpad returns -1 when the number needs more than WIDTH bytes,
// which fails the second expectation.
std::vector<uint8_t> LittleEndian(EVP_PKEY* key, const char* param, size_t width) {
  BIGNUM* value = nullptr;
  std::vector<uint8_t> out(width);
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, param, &value), 1) << param;
  EXPECT_EQ(BN_bn2lebinpad(value, out.data(), static_cast<int>(width)), static_cast<int>(width)) << param;
  BN_free(value);
  return out;
}

// Size example: at 1024 bits half is 64, so the blob must be 20 + 9 × 64 = 596 bytes. That is a
// 20-byte header, then the modulus and private exponent at two halves each and five numbers at one
// half each.
void ExpectBlobHolds(const std::vector<uint8_t>& blob, EVP_PKEY* key, unsigned bits, uint32_t exponent) {
  const size_t full = bits / 8, half = bits / 16;
  ASSERT_EQ(blob.size(), 20 + 9 * half);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 4), (std::vector<uint8_t>{0x07, 0x02, 0x00, 0x00}));
  uint32_t fields[4];
  // memcpy reads the four 32-bit header fields in host byte order, so no unaligned pointer cast of
  // blob.data() + 4 is needed.
  std::memcpy(fields, blob.data() + 4, sizeof(fields));
  EXPECT_EQ(fields[0], CALG_RSA_KEYX);
  EXPECT_EQ(fields[1], 0x32415352u);  // "RSA2"
  EXPECT_EQ(fields[2], bits);
  EXPECT_EQ(fields[3], exponent);
  // The fields follow one another with no gaps. At 1024 bits the modulus sits at bytes 20..147 and
  // the first prime at 148..211. The private exponent comes last, at 20 + 128 + 320 = 468 up to
  // 595, the blob's final byte.
  const struct {
    const char* param;
    size_t offset, width;
  } parts[] = {
      {OSSL_PKEY_PARAM_RSA_N, 20, full},
      {OSSL_PKEY_PARAM_RSA_FACTOR1, 20 + full, half},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, 20 + full + half, half},
      {OSSL_PKEY_PARAM_RSA_EXPONENT1, 20 + full + 2 * half, half},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, 20 + full + 3 * half, half},
      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 20 + full + 4 * half, half},
      {OSSL_PKEY_PARAM_RSA_D, 20 + full + 5 * half, full},
  };
  for (const auto& part : parts) {
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + part.offset, blob.begin() + part.offset + part.width),
              LittleEndian(key, part.param, part.width))
        << part.param;
  }
}

TEST(Pkcs1Blob, HoldsOpensslsNumbersAndTheKeysOwnExponent) {
  const struct {
    unsigned bits;
    unsigned long exponent;
  } cases[] = {{1024, 65537}, {1024, 3}, {2048, 65537}, {512, 0xFFFFFFFFul - 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, exponent " << c.exponent);
    Pkey key = GenerateRsa(c.bits, c.exponent);
    ASSERT_TRUE(key);
    std::vector<uint8_t> blob;
    Pkcs1PrivateKey parts;
    ASSERT_EQ(getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(Pkcs1(key.get()), static_cast<int32_t>(c.bits), &blob, &parts),
              S_OK);
    ExpectBlobHolds(blob, key.get(), c.bits, static_cast<uint32_t>(c.exponent));
  }
}

TEST(Pkcs1Blob, NumbersShorterThanTheirFieldAreZeroFilled) {
  // About one key in 256 has a private exponent with a zero top byte; it is
  // as good a key as any other.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    Pkey key = GenerateRsa(512, 65537);
    ASSERT_TRUE(key);
    BIGNUM* d = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_D, &d), 1);
    const int d_bytes = BN_num_bytes(d);
    BN_free(d);
    // 64 bytes is the full width of a 512-bit number, so such a key does not exercise zero
    // filling.
    if (d_bytes == 64) continue;
    std::vector<uint8_t> blob;
    Pkcs1PrivateKey parts;
    ASSERT_EQ(getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(Pkcs1(key.get()), 512, &blob, &parts), S_OK);
    ExpectBlobHolds(blob, key.get(), 512, 65537);
    return;
  }
  FAIL() << "no key with a short private exponent";
}

TEST(Pkcs1Blob, RefusesWhatTheBlobCannotHold) {
  Pkey big_exponent = GenerateRsa(1024, 0x100000001ul);
  ASSERT_TRUE(big_exponent);
  Pkey key = GenerateRsa(1024, 65537);
  ASSERT_TRUE(key);
  // This is a SEQUENCE whose length 0x18 = 24 bytes holds eight three-byte INTEGERs of value 1.
  // That is one short of the nine elements an RSAPrivateKey has.
  std::vector<uint8_t> eight_elements = {0x30, 0x18};
  for (int i = 0; i < 8; ++i) eight_elements.insert(eight_elements.end(), {0x02, 0x01, 0x01});
  const struct {
    const char* what;
    std::vector<uint8_t> der;
    int32_t bits;
    HRESULT expected;
  } cases[] = {
      {"exponent beyond 32 bits", Pkcs1(big_exponent.get()), 1024, TL_E_IMPORT_ENCRYPT_CERT},
      {"key longer than the key length", Pkcs1(key.get()), 512, TL_E_IMPORT_ENCRYPT_CERT},
      {"key shorter than the key length", Pkcs1(key.get()), 2048, TL_E_IMPORT_ENCRYPT_CERT},
      {"key length not a multiple of 16", Pkcs1(key.get()), 1016, TL_E_IMPORT_ENCRYPT_CERT},
      {"eight elements", eight_elements, 1024, TL_E_IMPORT_ENCRYPT_CERT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The blob starts as {9} so that each refusal can be checked to leave the output untouched.
    std::vector<uint8_t> blob = {9};
    Pkcs1PrivateKey parts;
    EXPECT_EQ(getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(c.der, c.bits, &blob, &parts), c.expected);
    EXPECT_EQ(blob, std::vector<uint8_t>{9});
  }
  std::vector<uint8_t> blob;
  Pkcs1PrivateKey parts;
  // The input does not start with the 0x30 tag used above. Only a failure is required here, not a
  // particular code.
  EXPECT_TRUE(FAILED(getMicrosoftSoftPkcs1PrivateKeyBlob_RSA({0x04, 0x01}, 1024, &blob, &parts)));
}

}  // namespace
}  // namespace tessaline::test
