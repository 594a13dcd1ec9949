// The encrypted key envelope of a double certificate, as the authority
// sends it:
//
//   positions 0-15   device type       decimal, 0, 1 or 2
//            16-31   encrypt type      decimal, 1 or 2
//            32-47   session key type  decimal, 306 (3DES); the extended
//                                      variant also takes 0 (no session key)
//            48-     session key part, then private key part
//
// A part is 16 characters holding a decimal length N, then N characters of
// Base64 whose last one is ',' (commas anywhere are removed); N = 0 is an
// empty part. Each part decodes to
//
//   SEQUENCE { INTEGER, OCTET STRING }   -- the OCTET STRING holds the
//                                        -- encrypted key bytes
//
// (tags not enforced, the element count is). Characters after the private
// key part are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/CryptTypes.h"
#include "platform/base/Result.h"

namespace tessaline {

// The envelope's pieces, still encrypted.
struct EnvelopeKeys {
  std::vector<uint8_t> session_key;  // empty when the extended variant carries none
  std::vector<uint8_t> private_key;
  ALG_ID algorithm = 0;  // CALG_3DES, or 0 without a session key
};

// The plain variant (session key type 306 only) and the extended one.
HRESULT ParseEncryptCertPrivateKeyData(std::u16string_view envelope, EnvelopeKeys* keys);
HRESULT ParseEncryptCertPrivateKeyDataEx(std::u16string_view envelope, EnvelopeKeys* keys);

// The textual stage: header checks, both parts extracted, Base64 decoded
// (the session key part only when it is used). *KEYS holds the parts' DER.
HRESULT GetSessionKeyandPrivateKeyASN1Obj(std::u16string_view envelope, EnvelopeKeys* keys);
HRESULT GetSessionKeyandPrivateKeyASN1ObjEx(std::u16string_view envelope, EnvelopeKeys* keys);

// Extracts the part at *CURSOR into *PART (commas removed) and moves the
// cursor past it.
HRESULT GetBase64KeyFromEncryptedData(std::u16string_view envelope, std::u16string* part, size_t* cursor);

// The OCTET STRING contents of one part's DER.
HRESULT GetSessionKeyorPrivateKeyFromASN1Obj(const uint8_t* der, size_t length, std::vector<uint8_t>* key);

// Reorders an SM2 ciphertext (C1 = X || Y, 64 bytes; C3, 32 bytes; C2, the
// rest) between its two component orders. Shorter than 96 bytes: 0xA0071403.
HRESULT ConvertC1C3C2ToC1C2C3(const uint8_t* ciphertext, size_t length, std::vector<uint8_t>* out);
HRESULT ConvertC1C2C3ToC1C3C2(const uint8_t* ciphertext, size_t length, std::vector<uint8_t>* out);

}  // namespace tessaline
