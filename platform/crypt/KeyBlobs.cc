/*
 * Builds and parses CryptoAPI key blobs as raw bytes. The structures hold numbers big-endian, and
 * the blobs hold them little-endian, so PutLittleEndian and ReadLittleEndian reverse bytes at that
 * boundary. Each parser reads its ByteView field by field, and each read advances the view, so the
 * order of reads is the layout. A parser writes to out only after every check passes, and it
 * reports failure as a Win32Error made from an NTE code. The vendor blobs carry an in-process
 * address in place of their payload, and ParseVendorRsaPayload splits that payload's DER into
 * views that point into it.
 */
#include "platform/crypt/KeyBlobs.h"

#include <algorithm>
#include <cstring>

#include "platform/base/DerTags.h"
#include "platform/base/Result.h"
#include "platform/crypt/Crypt.h"

namespace tessaline::crypt {
namespace {

using tessaline::ByteView;

// Writes V least significant byte first, so 1024 (0x400) becomes 00 04 00 00.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends BIG_ENDIAN least significant byte first in WIDTH bytes.
bool PutLittleEndian(std::vector<uint8_t>* out, const std::vector<uint8_t>& big_endian, size_t width) {
  // Leading zero bytes are skipped only to measure the number's real width; the copy loop indexes
  // from the end, so they never reach the output. An empty or all-zero input writes WIDTH zero
  // bytes and succeeds.
  size_t skip = 0;
  while (skip < big_endian.size() && big_endian[skip] == 0) ++skip;
  if (big_endian.size() - skip > width) return false;
  for (size_t i = 0; i < width; ++i) {
    // Example: {00 01 00 01} with width 4 gives skip 1, length 3, output 01 00 01 00.
    out->push_back(i < big_endian.size() - skip ? big_endian[big_endian.size() - 1 - i] : 0);
  }
  return true;
}

// Unlike PutLittleEndian, this keeps high zero bytes, so the result is always exactly WIDTH bytes
// long.
bool ReadLittleEndian(ByteView* in, size_t width, std::vector<uint8_t>* big_endian) {
  ByteView field;
  if (!in->ReadBytes(width, &field)) return false;
  big_endian->assign(field.data(), field.data() + width);
  std::reverse(big_endian->begin(), big_endian->end());
  return true;
}

}  // namespace

// bits is not checked here; full and half come from integer division, so the field widths follow
// whatever key.bits holds. For 1024 bits, the modulus and private exponent take 128 bytes and each
// CRT value takes 64.
bool BuildRsaBlob(const RsaBlob& key, bool with_private, std::vector<uint8_t>* out) {
  const size_t full = key.bits / 8, half = key.bits / 16;
  std::vector<uint8_t> blob;
  blob.push_back(static_cast<uint8_t>(with_private ? PRIVATEKEYBLOB : PUBLICKEYBLOB));
  blob.push_back(CUR_BLOB_VERSION);
  // The two reserved header bytes are written as zero.
  blob.push_back(0);
  blob.push_back(0);
  PutU32(&blob, key.algorithm);
  PutU32(&blob, with_private ? RSA2_MAGIC : RSA1_MAGIC);
  PutU32(&blob, key.bits);
  std::vector<uint8_t> exponent;
  // A four-byte field, so an exponent wider than 32 bits makes the build fail before anything is
  // appended.
  if (!PutLittleEndian(&exponent, key.numbers.public_exponent, 4)) return false;
  blob.insert(blob.end(), exponent.begin(), exponent.end());
  bool ok = PutLittleEndian(&blob, key.numbers.modulus, full);
  if (with_private) {
    ok = ok && PutLittleEndian(&blob, key.numbers.prime1, half) && PutLittleEndian(&blob, key.numbers.prime2, half) &&
         PutLittleEndian(&blob, key.numbers.exponent1, half) && PutLittleEndian(&blob, key.numbers.exponent2, half) &&
         PutLittleEndian(&blob, key.numbers.coefficient, half) &&
         PutLittleEndian(&blob, key.numbers.private_exponent, full);
  }
  // out is assigned only after every field fits, so on failure the caller's vector is left as it
  // was.
  if (!ok) return false;
  *out = std::move(blob);
  return true;
}

// The blob is taken by value, and the reads advance this copy as the header and body are consumed.
Win32Error ParseRsaBlob(ByteView blob, RsaBlob* out) {
  uint8_t type = 0, version = 0;
  uint16_t reserved = 0;
  uint32_t algorithm = 0, magic = 0, bits = 0, exponent = 0;
  if (!blob.ReadU8(&type) || !blob.ReadU8(&version) || !blob.ReadU16LE(&reserved) || !blob.ReadU32LE(&algorithm)) {
    return ErrorFromResult(NTE_BAD_DATA);
  }
  if (type != PUBLICKEYBLOB && type != PRIVATEKEYBLOB) return ErrorFromResult(NTE_BAD_TYPE);
  if (version != CUR_BLOB_VERSION) return ErrorFromResult(NTE_BAD_VER);
  if (algorithm != CALG_RSA_KEYX && algorithm != CALG_RSA_SIGN) return ErrorFromResult(NTE_BAD_ALGID);
  const bool is_private = type == PRIVATEKEYBLOB;
  if (!blob.ReadU32LE(&magic) || !blob.ReadU32LE(&bits) || !blob.ReadU32LE(&exponent)) {
    return ErrorFromResult(NTE_BAD_DATA);
  }
  if (magic != (is_private ? RSA2_MAGIC : RSA1_MAGIC)) return ErrorFromResult(NTE_BAD_DATA);
  // The range keeps sizes bounded, and the multiple of 16 makes half an exact byte count for the
  // CRT fields.
  if (bits < kMinRsaBits || bits > kMaxRsaBits || bits % 16 != 0) return ErrorFromResult(NTE_BAD_DATA);
  const size_t full = bits / 8, half = bits / 16;
  // A private body is modulus (2 halves) + five CRT values + private exponent (2 halves) = 9
  // halves; for 2048 bits that is 9 * 128 = 1152 bytes, against 256 for a public body.
  const size_t expected = is_private ? 9 * half : full;
  if (blob.size() != expected) return ErrorFromResult(NTE_BAD_DATA);

  RsaBlob key;
  key.algorithm = algorithm;
  key.bits = bits;
  // Emits the exponent most significant byte first and drops leading zeros, so 65537 (0x00010001)
  // becomes {01 00 01}, and a zero exponent leaves the vector empty.
  for (int i = 3; i >= 0; --i) {
    const uint8_t byte = static_cast<uint8_t>(exponent >> (8 * i));
    if (!key.numbers.public_exponent.empty() || byte != 0) key.numbers.public_exponent.push_back(byte);
  }
  if (key.numbers.public_exponent.empty()) return ErrorFromResult(NTE_BAD_DATA);
  bool ok = ReadLittleEndian(&blob, full, &key.numbers.modulus);
  if (is_private) {
    ok = ok && ReadLittleEndian(&blob, half, &key.numbers.prime1) &&
         ReadLittleEndian(&blob, half, &key.numbers.prime2) && ReadLittleEndian(&blob, half, &key.numbers.exponent1) &&
         ReadLittleEndian(&blob, half, &key.numbers.exponent2) &&
         ReadLittleEndian(&blob, half, &key.numbers.coefficient) &&
         ReadLittleEndian(&blob, full, &key.numbers.private_exponent);
  }
  // The size check above already fixes every field's length, so a failure here can come only from
  // the reads themselves.
  if (!ok) return ErrorFromResult(NTE_BAD_DATA);
  // The modulus must really have the stated length.
  if (key.numbers.modulus.empty() || (key.numbers.modulus[0] & 0x80) == 0) return ErrorFromResult(NTE_BAD_DATA);
  *out = std::move(key);
  return ERROR_SUCCESS;
}

// Each coordinate is written reversed into its fixed offset, and bytes not set stay zero from the
// initial fill.
std::vector<uint8_t> BuildSm2PublicKeyBlob(ALG_ID algorithm, const std::array<uint8_t, 32>& x,
                                           const std::array<uint8_t, 32>& y) {
  std::vector<uint8_t> blob(SM2_PUBLICKEYBLOB_SIZE, 0);
  blob[0] = static_cast<uint8_t>(PUBLICKEYBLOB);
  blob[1] = CUR_BLOB_VERSION;
  // The ALG_ID is written least significant byte first at offset 4, after type, version and two
  // reserved zero bytes.
  for (int i = 0; i < 4; ++i) blob[4 + i] = static_cast<uint8_t>(algorithm >> (8 * i));
  blob[8] = 0x00;  // 256 bits, little-endian
  blob[9] = 0x01;
  for (size_t i = 0; i < 32; ++i) {
    blob[SM2_PUBLICKEYBLOB_X_OFFSET + i] = x[31 - i];
    blob[SM2_PUBLICKEYBLOB_Y_OFFSET + i] = y[31 - i];
  }
  return blob;
}

// The wrapped key's length is not checked against the wrapping key; any non-empty remainder is
// accepted.
Win32Error ParseSimpleBlob(ByteView blob, SimpleBlob* out) {
  uint8_t type = 0, version = 0;
  uint16_t reserved = 0;
  uint32_t algorithm = 0, wrapping = 0;
  if (!blob.ReadU8(&type) || !blob.ReadU8(&version) || !blob.ReadU16LE(&reserved) || !blob.ReadU32LE(&algorithm) ||
      !blob.ReadU32LE(&wrapping)) {
    return ErrorFromResult(NTE_BAD_DATA);
  }
  if (type != SIMPLEBLOB) return ErrorFromResult(NTE_BAD_TYPE);
  if (version != CUR_BLOB_VERSION) return ErrorFromResult(NTE_BAD_VER);
  if (blob.empty()) return ErrorFromResult(NTE_BAD_DATA);
  SimpleBlob result;
  result.algorithm = algorithm;
  result.wrapping_algorithm = wrapping;
  result.encrypted_key.assign(blob.data(), blob.data() + blob.size());
  // The ciphertext is stored least significant byte first, so it is reversed into the big-endian
  // order that SimpleBlob documents.
  std::reverse(result.encrypted_key.begin(), result.encrypted_key.end());
  *out = std::move(result);
  return ERROR_SUCCESS;
}

// Only the first four bytes are examined, and the caller's view is not advanced because the blob
// is passed by value.
bool IsVendorBlob(ByteView blob) {
  uint8_t type = 0, version = 0;
  uint16_t reserved = 0;
  return blob.ReadU8(&type) && blob.ReadU8(&version) && blob.ReadU16LE(&reserved) && type == PRIVATEKEYBLOB &&
         reserved == VENDOR_BLOB_RESERVED;
}

Win32Error ParseVendorBlob(ByteView blob, VendorBlob* out) {
  // Payloads are encrypted keys; anything larger is not one.
  constexpr uint32_t kMaxPayloadBytes = 1u << 20;
  // IsVendorBlob gets its own copy, so the reads below start again at offset 0, and header takes
  // the same four bytes as one word.
  if (!IsVendorBlob(blob)) return ErrorFromResult(NTE_BAD_TYPE);
  uint32_t header = 0, header_algorithm = 0, algorithm = 0, key_bits = 0, payload_bits = 0;
  if (!blob.ReadU32LE(&header) || !blob.ReadU32LE(&header_algorithm) || !blob.ReadU32LE(&algorithm)) {
    return ErrorFromResult(NTE_BAD_DATA);
  }
  if (header_algorithm != algorithm) return ErrorFromResult(NTE_BAD_DATA);
  VendorBlob result;
  result.algorithm = algorithm;
  // An RSA blob has a key-bits word that an SM2 blob lacks, so the two layouts differ by four
  // bytes and key_bits stays 0 for SM2.
  if (algorithm == CALG_RSA_KEYX) {
    if (!blob.ReadU32LE(&key_bits)) return ErrorFromResult(NTE_BAD_DATA);
  } else if (algorithm != CALG_SM2_KEYX) {
    return ErrorFromResult(NTE_BAD_ALGID);
  }
  result.key_bits = key_bits;
  // After the payload length, exactly one pointer's worth of bytes must remain: eight on a 64-bit
  // build, which makes an RSA blob 28 bytes and an SM2 blob 24.
  if (!blob.ReadU32LE(&payload_bits) || blob.size() != sizeof(void*)) return ErrorFromResult(NTE_BAD_DATA);
  if (payload_bits == 0 || payload_bits % 8 != 0 || payload_bits / 8 > kMaxPayloadBytes) {
    return ErrorFromResult(NTE_BAD_DATA);
  }
  const uint8_t* address = nullptr;
  // memcpy reads the pointer's bytes without assuming the blob data is aligned for a pointer.
  std::memcpy(&address, blob.data(), sizeof(address));
  if (address == nullptr) return ErrorFromResult(NTE_BAD_DATA);
  // The view only refers to that memory; the caller keeps it alive, as the header states.
  result.payload = ByteView(address, payload_bits / 8);
  *out = result;
  return ERROR_SUCCESS;
}

// Every field must appear in order with nothing after the SEQUENCE or inside it past the last
// OCTET STRING, so any extra or missing element gives NTE_BAD_DATA.
Win32Error ParseVendorRsaPayload(ByteView der, VendorRsaPayload* out) {
  ByteView sequence, version;
  VendorRsaPayload result;
  if (!der.ReadDer(kTagSequence, &sequence) || !der.empty() || !sequence.ReadDer(kTagInteger, &version) ||
      !sequence.ReadDer(kTagOid, &result.asymmetric_oid) || !sequence.ReadDer(kTagOid, &result.symmetric_oid) ||
      !sequence.ReadDer(kTagOctetString, &result.encrypted_session_key) ||
      !sequence.ReadDer(kTagOctetString, &result.encrypted_private_key) || !sequence.empty()) {
    return ErrorFromResult(NTE_BAD_DATA);
  }
  // The version's contents must be the single byte 1.
  if (version.size() != 1 || version.data()[0] != 1) return ErrorFromResult(NTE_BAD_DATA);
  *out = result;
  return ERROR_SUCCESS;
}

}  // namespace tessaline::crypt
