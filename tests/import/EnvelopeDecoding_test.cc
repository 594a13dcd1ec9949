// The encrypted key envelope: header checks in their order and with their
// codes, the length-prefixed parts, both variants, and the two SM2
// ciphertext orders.
#include <gtest/gtest.h>

#include <numeric>

#include "Tessaline/EncryptedKeyEnvelope.h"
#include "Tessaline/ErrorCodes.h"
#include "platform/crypt/Crypt.h"
#include "tests/import/EnvelopeText.h"

namespace tessaline::test {
namespace {

// Consecutive values from first, wrapping after 0xFF. For example, Bytes(200, 0x40) runs 0x40 to
// 0xFF and then 0x00 to 0x07, so every position is recognisable.
std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// At 128 and 200 bytes, both keys take the 0x81 long length form in KeyObject.
const std::vector<uint8_t> kSessionKey = Bytes(128, 0x10);
const std::vector<uint8_t> kPrivateKey = Bytes(200, 0x40);
const std::string kSessionPart = Part(KeyObject(kSessionKey));
// Commas every 3 characters instead of 7: the decoder must drop commas wherever they fall.
const std::string kPrivatePart = Part(KeyObject(kPrivateKey), 3);

// Pairs a label with one of the two decoders, so each test runs both through the same loop.
struct Variant {
  const char* name;
  HRESULT (*parse)(std::u16string_view, EnvelopeKeys*);
};
const Variant kPlain{"plain", &ParseEncryptCertPrivateKeyData};
const Variant kExtended{"extended", &ParseEncryptCertPrivateKeyDataEx};

TEST(EnvelopeDecoding, BothVariantsYieldTheEncryptedKeys) {
  // Header(1, 1, 306) means device type 1, encrypt type 1 and session key type 306, which both
  // decoders map to CALG_3DES. Text after the private key part is never read.
  const std::string envelope = Header(1, 1, 306) + kSessionPart + kPrivatePart + "trailing text is ignored";
  for (const Variant& variant : {kPlain, kExtended}) {
    SCOPED_TRACE(variant.name);
    EnvelopeKeys keys;
    ASSERT_EQ(variant.parse(Wide(envelope), &keys), S_OK);
    EXPECT_EQ(keys.algorithm, CALG_3DES);
    EXPECT_EQ(keys.session_key, kSessionKey);
    EXPECT_EQ(keys.private_key, kPrivateKey);
  }
}

TEST(EnvelopeDecoding, OnlyTheExtendedVariantTakesAnEnvelopeWithoutSessionKey) {
  // The empty session part still has its length field: the private key
  // part's starts at position 64.
  const std::string envelope = Header(2, 2, 0) + Field(0) + kPrivatePart;
  // The plain decoder refuses session key type 0; the extended one returns algorithm 0 and an
  // empty session key.
  EnvelopeKeys keys;
  EXPECT_EQ(ParseEncryptCertPrivateKeyData(Wide(envelope), &keys), TL_E_INVALID_SESSION_KEY_TYPE);
  ASSERT_EQ(ParseEncryptCertPrivateKeyDataEx(Wide(envelope), &keys), S_OK);
  EXPECT_EQ(keys.algorithm, 0u);
  EXPECT_TRUE(keys.session_key.empty());
  EXPECT_EQ(keys.private_key, kPrivateKey);

  // A session part is still read past, but not decoded, when its type is 0.
  const std::string ignored = Header(0, 1, 0) + Field(4) + "@@@," + kPrivatePart;
  ASSERT_EQ(ParseEncryptCertPrivateKeyDataEx(Wide(ignored), &keys), S_OK);
  EXPECT_TRUE(keys.session_key.empty());
  EXPECT_EQ(keys.private_key, kPrivateKey);
}

// The cases fix the check order: header length, device type, encrypt type, session key type,
// extraction of both parts, Base64 decoding of both, then DER parsing of both. The earlier check's
// code wins over a later fault. Accepted values seen in this file: device 0 to 2, encrypt 1 and 2,
// session key 0 and 306.
TEST(EnvelopeDecoding, FailuresInTheirOrderWithTheirCodes) {
  const std::string good_parts = kSessionPart + kPrivatePart;
  const std::string three_elements = Part({0x30, 0x09, 0x02, 0x01, 0x01, 0x04, 0x01, 0xAA, 0x04, 0x01, 0xBB});
  const std::string not_der = Part({0x04, 0x05, 0x01});
  // A three-character part made only of commas extracts as empty, and an empty part fails Base64
  // decoding with E_FAIL, as the empty private key part below also shows.
  const std::string only_commas = Field(3) + ",,,";
  // The length fields "-000000000000012" and a 15-character field both fail at extraction, as does
  // a length of 13 over 12 remaining characters. A part must also end in a comma at its stated
  // length.
  const struct {
    const char* what;
    std::string envelope;
    HRESULT plain, extended;
  } cases[] = {
      {"shorter than the header", Header(1, 1, 306).substr(0, 47), TL_E_IMPORT_ENCRYPT_CERT,
       TL_E_IMPORT_ENCRYPT_CERT},
      {"device type 3, before the other fields", Header(3, 7, 5) + good_parts, TL_E_INVALID_DEVICE_TYPE,
       TL_E_INVALID_DEVICE_TYPE},
      {"device type -1", Field(-1) + Field(1) + Field(306) + good_parts, TL_E_INVALID_DEVICE_TYPE,
       TL_E_INVALID_DEVICE_TYPE},
      {"encrypt type 0, before the session key type", Header(0, 0, 5) + good_parts, TL_E_INVALID_ENCRYPT_TYPE,
       TL_E_INVALID_ENCRYPT_TYPE},
      {"encrypt type 3", Header(0, 3, 306) + good_parts, TL_E_INVALID_ENCRYPT_TYPE, TL_E_INVALID_ENCRYPT_TYPE},
      {"session key type 305", Header(1, 1, 305) + good_parts, TL_E_INVALID_SESSION_KEY_TYPE,
       TL_E_INVALID_SESSION_KEY_TYPE},
      {"header only", Header(1, 1, 306), TL_E_IMPORT_ENCRYPT_CERT, TL_E_IMPORT_ENCRYPT_CERT},
      {"length field cut short", Header(1, 1, 306) + "000000000000012", TL_E_IMPORT_ENCRYPT_CERT,
       TL_E_IMPORT_ENCRYPT_CERT},
      {"part longer than what is left", Header(1, 1, 306) + Field(13) + "AAAAAAAAAAA,", TL_E_IMPORT_ENCRYPT_CERT,
       TL_E_IMPORT_ENCRYPT_CERT},
      {"negative part length", Header(1, 1, 306) + Field(-12) + good_parts, TL_E_IMPORT_ENCRYPT_CERT,
       TL_E_IMPORT_ENCRYPT_CERT},
      {"twelfth character not a comma", Header(1, 1, 306) + Field(12) + "AAAA,AAAAAAA" + kPrivatePart,
       TL_E_IMPORT_ENCRYPT_CERT, TL_E_IMPORT_ENCRYPT_CERT},
      {"no private key part", Header(1, 1, 306) + kSessionPart, TL_E_IMPORT_ENCRYPT_CERT, TL_E_IMPORT_ENCRYPT_CERT},
      // Both parts are extracted before either is decoded.
      {"undecodable session key, private key part missing", Header(1, 1, 306) + only_commas,
       TL_E_IMPORT_ENCRYPT_CERT, TL_E_IMPORT_ENCRYPT_CERT},
      {"session key part of commas only", Header(1, 1, 306) + only_commas + kPrivatePart, E_FAIL, E_FAIL},
      // Both parts are Base64-decoded before either is parsed as DER.
      {"three elements, then an undecodable private key", Header(1, 1, 306) + three_elements + only_commas,
       E_FAIL, E_FAIL},
      {"session key object of three elements", Header(1, 1, 306) + three_elements + kPrivatePart,
       TL_E_IMPORT_ENCRYPT_CERT, TL_E_IMPORT_ENCRYPT_CERT},
      {"private key object not DER", Header(1, 1, 306) + kSessionPart + not_der, TL_E_IMPORT_ENCRYPT_CERT,
       TL_E_IMPORT_ENCRYPT_CERT},
      {"empty private key part", Header(1, 1, 306) + kSessionPart + Field(0), E_FAIL, E_FAIL},
      {"no session key, private key object of three elements", Header(1, 1, 0) + Field(0) + three_elements,
       TL_E_INVALID_SESSION_KEY_TYPE, TL_E_IMPORT_ENCRYPT_CERT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvelopeKeys keys;
    // A marker value: output is written only on success, so every failing case must leave it as it
    // is.
    keys.algorithm = 0x1234;
    EXPECT_EQ(ParseEncryptCertPrivateKeyData(Wide(c.envelope), &keys), c.plain);
    EXPECT_EQ(ParseEncryptCertPrivateKeyDataEx(Wide(c.envelope), &keys), c.extended);
    EXPECT_EQ(keys.algorithm, 0x1234u) << "nothing is handed over on failure";
  }
}

// Each field is exactly 16 characters at a fixed position. "306abcdefghijklm" reads as 306, while
// "x306" and all spaces read as 0, meaning no session key. "0000000000003060" reads as 3060, which
// is refused.
TEST(EnvelopeDecoding, DecimalFieldsReadLikeTheCRuntime) {
  // Leading white space and a sign are allowed; reading stops at the first
  // other character; no digits at all reads as 0.
  const struct {
    std::string session_type;
    HRESULT extended;
  } cases[] = {
      {"             306", S_OK},
      {"\t+306           ", S_OK},
      {"306abcdefghijklm", S_OK},
      {"0000000000000306", S_OK},
      {"                ", S_OK},  // 0: no session key
      {"x306            ", S_OK},  // 0 as well
      {"0000000000003060", TL_E_INVALID_SESSION_KEY_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session_type);
    // The session part's length field must start at character 48, so a shorter or longer field
    // would shift it.
    ASSERT_EQ(c.session_type.size(), 16u);
    const std::string envelope = Field(1) + Field(1) + c.session_type + kSessionPart + kPrivatePart;
    EnvelopeKeys keys;
    EXPECT_EQ(ParseEncryptCertPrivateKeyDataEx(Wide(envelope), &keys), c.extended);
  }
}

// Cursor 2 skips "xx". The call reads the 16-digit length 12, takes 12 characters and strips their
// three commas, leaving the cursor at 2 + 16 + 12 = 30.
TEST(EnvelopeDecoding, PartsAreExtractedAtTheCursorWithTheirCommasRemoved) {
  const std::u16string envelope = u"xx" + Wide(Field(12)) + u"AB,CD,EFGHI," + u"rest";
  size_t cursor = 2;
  std::u16string part = u"stale";
  ASSERT_EQ(GetBase64KeyFromEncryptedData(envelope, &part, &cursor), S_OK);
  EXPECT_EQ(part, u"ABCDEFGHI");
  EXPECT_EQ(cursor, 30u);
  // At 30 only "rest" is left, which cannot hold a 16-character length field.
  EXPECT_EQ(GetBase64KeyFromEncryptedData(envelope, &part, &cursor), TL_E_IMPORT_ENCRYPT_CERT);
  EXPECT_EQ(part, u"") << "the part is emptied first";

  cursor = 0;
  const std::u16string empty = Wide(Field(0));
  // A zero length yields an empty part and moves the cursor past the length field alone, to 16.
  ASSERT_EQ(GetBase64KeyFromEncryptedData(empty, &part, &cursor), S_OK);
  EXPECT_EQ(part, u"");
  EXPECT_EQ(cursor, 16u);
}

// The key is the contents of the object's second element, which gives kSessionKey from KeyObject's
// SEQUENCE { INTEGER, OCTET STRING }.
TEST(EnvelopeDecoding, KeyObjectsNeedExactlyTwoElements) {
  std::vector<uint8_t> key;
  const std::vector<uint8_t> object = KeyObject(kSessionKey);
  ASSERT_EQ(GetSessionKeyorPrivateKeyFromASN1Obj(object.data(), object.size(), &key), S_OK);
  EXPECT_EQ(key, kSessionKey);
  // The tags are not enforced, only the count.
  const std::vector<uint8_t> other_tags = {0x31, 0x06, 0x04, 0x01, 0x00, 0x02, 0x01, 0x7F};
  ASSERT_EQ(GetSessionKeyorPrivateKeyFromASN1Obj(other_tags.data(), other_tags.size(), &key), S_OK);
  EXPECT_EQ(key, std::vector<uint8_t>{0x7F});
  // Rejected: one element, three elements, and a sequence whose stated length runs past its bytes.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01},
                                          std::vector<uint8_t>{0x30, 0x09, 0x02, 0x01, 0x01, 0x04, 0x01, 0xAA, 0x04,
                                                               0x01, 0xBB},
                                          std::vector<uint8_t>{0x30, 0x10, 0x02, 0x01}}) {
    EXPECT_EQ(GetSessionKeyorPrivateKeyFromASN1Obj(bad.data(), bad.size(), &key), TL_E_IMPORT_ENCRYPT_CERT);
  }
}

// C1 is 64 bytes, C3 is 32 and C2 is the rest, so 96 bytes means an empty C2. Input bytes equal
// their index, so each slice below can be matched against Bytes at the expected offset.
TEST(Sm2Ciphertext, TheTwoOrdersAreEachOthersInverse) {
  for (size_t length : {96u, 128u, 160u, 200u}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> c1c3c2 = Bytes(length, 0);
    std::vector<uint8_t> c1c2c3, back;
    ASSERT_EQ(ConvertC1C3C2ToC1C2C3(c1c3c2.data(), c1c3c2.size(), &c1c2c3), S_OK);
    ASSERT_EQ(c1c2c3.size(), length);
    // C1 stays, C3 (input bytes 64-95) moves to the end.
    EXPECT_EQ(std::vector<uint8_t>(c1c2c3.begin(), c1c2c3.begin() + 64), Bytes(64, 0));
    EXPECT_EQ(std::vector<uint8_t>(c1c2c3.end() - 32, c1c2c3.end()), Bytes(32, 64));
    // C2, input bytes 96 onward, now sits right after C1.
    EXPECT_EQ(std::vector<uint8_t>(c1c2c3.begin() + 64, c1c2c3.end() - 32), Bytes(length - 96, 96));
    ASSERT_EQ(ConvertC1C2C3ToC1C3C2(c1c2c3.data(), c1c2c3.size(), &back), S_OK);
    EXPECT_EQ(back, c1c3c2);
  }
  // With a 32-byte C2 both conversions swap the same two halves.
  const std::vector<uint8_t> ciphertext = Bytes(128, 0);
  std::vector<uint8_t> one, other;
  ASSERT_EQ(ConvertC1C3C2ToC1C2C3(ciphertext.data(), 128, &one), S_OK);
  ASSERT_EQ(ConvertC1C2C3ToC1C3C2(ciphertext.data(), 128, &other), S_OK);
  EXPECT_EQ(one, other);
}

// 95 bytes cannot hold a 64-byte C1 and a 32-byte C3. Both directions refuse and leave the output
// vector as it was.
TEST(Sm2Ciphertext, ShorterThanC1AndC3IsRefused) {
  const std::vector<uint8_t> short_text = Bytes(95, 0);
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_EQ(ConvertC1C3C2ToC1C2C3(short_text.data(), short_text.size(), &out), TL_E_IMPORT_ENCRYPT_CERT);
  EXPECT_EQ(ConvertC1C2C3ToC1C3C2(short_text.data(), short_text.size(), &out), TL_E_IMPORT_ENCRYPT_CERT);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tessaline::test
