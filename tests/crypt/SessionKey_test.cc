// Plain session-key import through the exponent-one key: the key material
// travels in a SIMPLEBLOB under a key whose private operation is the
// identity, then decrypts data made by openssl enc.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/crypt/CryptFixture.h"

namespace tessaline::test {
namespace {

// The exchange key of the container, re-imported with every exponent set
// to one.
bool CreateExponentOneKey(HCRYPTPROV prov, HCRYPTKEY* out) {
  KeyHandle generated;
  if (!CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &generated.h)) return false;
  std::vector<uint8_t> blob = Export(generated.h, PRIVATEKEYBLOB);
  // A blob under 20 bytes has no bit length to read and no key fields to patch.
  if (blob.size() < 20) return false;
  DWORD bits = 0;
  // The bit length sits at bytes 12 to 15; for 1024 bits, full is 128 and half is 64.
  std::memcpy(&bits, blob.data() + 12, 4);
  const size_t full = bits / 8, half = bits / 16;
  // A field is stored least significant byte first, so zeroing it and setting its first byte to 1
  // writes the value one.
  auto set_one = [&](size_t offset, size_t size) {
    std::fill(blob.begin() + offset, blob.begin() + offset + size, 0);
    blob[offset] = 1;
  };
  set_one(16, 4);                           // public exponent
  // After the 20-byte header come the modulus (full bytes) and two primes (half each); for 1024
  // bits, exponent 1 starts at 20 + 128 + 128 = 276.
  set_one(20 + full + 2 * half, half);      // exponent 1
  // For 1024 bits, exponent 2 starts at 20 + 128 + 192 = 340.
  set_one(20 + full + 3 * half, half);      // exponent 2
  // The coefficient is skipped, so for 1024 bits the private exponent starts at 20 + 128 + 320 =
  // 468 and spans full bytes.
  set_one(20 + full + 5 * half, full);      // private exponent
  return CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, out) != FALSE;
}

// SIMPLEBLOB of KEY under the exponent-one key: a PKCS#1 v1.5 type-2
// block stored least significant byte first.
std::vector<uint8_t> SimpleBlob(HCRYPTPROV prov, HCRYPTKEY exponent_one, const std::vector<uint8_t>& key) {
  // e is the modulus length in bytes, and the size of the padded block the blob carries.
  const DWORD wrap_alg = GetKeyDword(exponent_one, KP_ALGID);
  const size_t e = GetKeyDword(exponent_one, KP_KEYLEN) / 8;
  // An 8-byte blob header plus the 4-byte wrapping algorithm make up the 12 bytes ahead of the
  // e-byte block.
  std::vector<uint8_t> blob(e + 12, 0);
  blob[0] = SIMPLEBLOB;
  blob[1] = 2;
  const ALG_ID alg = CALG_3DES;
  std::memcpy(blob.data() + 4, &alg, 4);
  std::memcpy(blob.data() + 8, &wrap_alg, 4);
  // The key is written reversed at the low end of the block; byte 12 + key.size() stays zero as
  // the separator.
  for (size_t i = 0; i < key.size(); ++i) blob[12 + i] = key[key.size() - 1 - i];
  // The 3 bytes are the leading zero, the type byte and the separator; with e = 128 and a 24-byte
  // key, that leaves 101 random bytes.
  const size_t random_size = e - key.size() - 3;
  EXPECT_TRUE(CryptGenRandom(prov, static_cast<DWORD>(random_size), blob.data() + 12 + key.size() + 1));
  for (size_t i = 0; i < random_size; ++i) {
    // Padding bytes must be non-zero so that the first zero after them marks the separator; a
    // random zero becomes 1.
    if (blob[12 + key.size() + 1 + i] == 0) blob[12 + key.size() + 1 + i] = 1;
  }
  // blob[e + 10] is the next-to-highest byte of the block and takes the type 2; blob[e + 11] stays
  // the leading zero.
  blob[e + 10] = 0x02;
  return blob;
}

class SessionKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = UniqueName(u"scratch");
    // The container is created for each test, and TearDown deletes it.
    ASSERT_TRUE(CryptAcquireContextW(&prov_.h, scratch_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    ASSERT_TRUE(CreateExponentOneKey(prov_.h, &exponent_one_.h));
    // Byte i is 0x11 * (i % 15) + i; for example, i = 16 gives 0x11 + 16 = 33.
    for (size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<uint8_t>(0x11 * (i % 15) + i);
  }
  void TearDown() override {
    // CRYPT_DELETEKEYSET gives back no handle to use, so the output is ignored.
    HCRYPTPROV ignored = 0;
    EXPECT_TRUE(CryptAcquireContextW(&ignored, scratch_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                     CRYPT_DELETEKEYSET));
  }

  std::vector<uint8_t> Decrypt(HCRYPTKEY key, std::vector<uint8_t> data) {
    DWORD size = static_cast<DWORD>(data.size());
    // On failure a one-byte marker comes back, so the caller's comparison fails instead of seeing
    // a partly written buffer.
    if (!CryptDecrypt(key, 0, TRUE, 0, data.data(), &size)) return {0xEE};
    data.resize(size);
    return data;
  }

  TempDir dir_;
  std::u16string scratch_;
  ProviderHandle prov_;
  KeyHandle exponent_one_;
  std::vector<uint8_t> key_ = std::vector<uint8_t>(24);
};

TEST_F(SessionKeyTest, ImportedKeyDecryptsOpensslEcbOutput) {
  // The wrapping key must be an RSA exchange key, because SimpleBlob copies its algorithm into the
  // blob.
  EXPECT_EQ(GetKeyDword(exponent_one_.h, KP_ALGID), CALG_RSA_KEYX);
  const std::vector<uint8_t> blob = SimpleBlob(prov_.h, exponent_one_.h, key_);
  KeyHandle session;
  ASSERT_TRUE(CryptImportKey(prov_.h, blob.data(), static_cast<DWORD>(blob.size()), exponent_one_.h,
                             CRYPT_EXPORTABLE, &session.h));
  EXPECT_EQ(GetKeyDword(session.h, KP_ALGID), CALG_3DES);
  // A 24-byte 3DES key reports 24 * 8 = 192 bits.
  EXPECT_EQ(GetKeyDword(session.h, KP_KEYLEN), 192u);
  const DWORD ecb = CRYPT_MODE_ECB;
  // openssl -des-ede3 is ECB, so the imported key is switched to ECB to match.
  ASSERT_TRUE(CryptSetKeyParam(session.h, KP_MODE, reinterpret_cast<const BYTE*>(&ecb), 0));

  // Lengths around the block size: padding of 1 to 8 bytes.
  for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{600}}) {
    std::vector<uint8_t> plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 31 + 5);
    WriteFileBytes(dir_.File("plain"), plain);
    // -K passes the raw key in hex, so no key is derived from a password and both sides use key_
    // as it stands.
    const auto enc = RunCommand("openssl enc -des-ede3 -K " + Hex(key_) + " -in plain -out ct", dir_.path());
    ASSERT_EQ(enc.exit_code, 0) << enc.output;
    EXPECT_EQ(Decrypt(session.h, ReadFileBytes(dir_.File("ct"))), plain) << length;
  }
}

TEST_F(SessionKeyTest, CbcAcrossNonFinalCallsAndBadPadding) {
  const std::vector<uint8_t> blob = SimpleBlob(prov_.h, exponent_one_.h, key_);
  KeyHandle session;
  ASSERT_TRUE(
      CryptImportKey(prov_.h, blob.data(), static_cast<DWORD>(blob.size()), exponent_one_.h, 0, &session.h));
  const std::vector<uint8_t> iv = {8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_TRUE(CryptSetKeyParam(session.h, KP_IV, iv.data(), 0));
  std::vector<uint8_t> plain(100, 0x42);
  WriteFileBytes(dir_.File("plain"), plain);
  ASSERT_EQ(RunCommand("openssl enc -des-ede3-cbc -K " + Hex(key_) + " -iv " + Hex(iv) + " -in plain -out ct",
                       dir_.path())
                .exit_code,
            0);
  std::vector<uint8_t> ct = ReadFileBytes(dir_.File("ct"));
  // 100 bytes plus 4 bytes of padding make 104 bytes, or 13 blocks.
  ASSERT_EQ(ct.size(), 104u);
  // The split at 48 bytes falls on a block boundary (6 blocks), so the non-final call takes whole
  // blocks.
  std::vector<uint8_t> first(ct.begin(), ct.begin() + 48), second(ct.begin() + 48, ct.end());
  DWORD size = 48;
  // Final is FALSE: nothing is unpadded, size stays 48, and the CBC chain carries into the next
  // call.
  ASSERT_TRUE(CryptDecrypt(session.h, 0, FALSE, 0, first.data(), &size));
  EXPECT_EQ(size, 48u);
  size = static_cast<DWORD>(second.size());
  ASSERT_TRUE(CryptDecrypt(session.h, 0, TRUE, 0, second.data(), &size));
  // The second part gives 56 ciphertext bytes minus 4 bytes of padding = 52 plaintext bytes, which
  // completes the 100.
  first.insert(first.end(), second.begin(), second.begin() + size);
  EXPECT_EQ(first, plain);

  // The chain restarts after a final call; a wrong key leaves bad padding.
  std::vector<uint8_t> wrong = ct;
  // Changing the last ciphertext byte garbles the final decrypted block, so its padding check
  // fails.
  wrong[wrong.size() - 1] ^= 0x55;
  size = static_cast<DWORD>(wrong.size());
  EXPECT_FALSE(CryptDecrypt(session.h, 0, TRUE, 0, wrong.data(), &size));
  EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
  // After the failed final call the chain starts again from the IV, so the unchanged ciphertext
  // decrypts in full.
  EXPECT_EQ(Decrypt(session.h, ct), plain);
  std::vector<uint8_t> partial(7);
  size = 7;
  // 7 bytes is not a whole block, so the final call refuses it.
  EXPECT_FALSE(CryptDecrypt(session.h, 0, TRUE, 0, partial.data(), &size));
  EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
}

TEST_F(SessionKeyTest, SimpleBlobChecks) {
  std::vector<uint8_t> blob = SimpleBlob(prov_.h, exponent_one_.h, key_);
  KeyHandle session;
  // Without an unwrapping key a SIMPLEBLOB is refused with NTE_BAD_PUBLIC_KEY.
  EXPECT_FALSE(CryptImportKey(prov_.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &session.h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_PUBLIC_KEY));
  std::vector<uint8_t> wrong_alg = blob;
  // Byte 4 is the low byte of the session algorithm that SimpleBlob set to CALG_3DES.
  wrong_alg[4] = 0x01;  // not 3DES
  EXPECT_FALSE(
      CryptImportKey(prov_.h, wrong_alg.data(), static_cast<DWORD>(blob.size()), exponent_one_.h, 0, &session.h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_ALGID));
  std::vector<uint8_t> bad_block = blob;
  // blob.size() - 2 is e + 10, the type byte that SimpleBlob set to 2.
  bad_block[blob.size() - 2] = 0x01;  // block type 1 is not an encryption block
  EXPECT_FALSE(
      CryptImportKey(prov_.h, bad_block.data(), static_cast<DWORD>(blob.size()), exponent_one_.h, 0, &session.h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
  EXPECT_FALSE(
      CryptImportKey(prov_.h, blob.data(), static_cast<DWORD>(blob.size() - 1), exponent_one_.h, 0, &session.h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
}

}  // namespace
}  // namespace tessaline::test
