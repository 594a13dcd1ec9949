// Envelope texts for the decoding tests, written the way an authority lays
// them out: 16-digit zero-padded fields and length-prefixed Base64 parts
// (OpenSSL's encoder, commas sprinkled in, a comma at the end).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessaline::test {

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// VALUE zero-padded to 16 characters ("0000000000000306").
inline std::string Field(long long value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%016lld", value);
  return text;
}

inline std::string OpensslBase64(const std::vector<uint8_t>& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

// The Base64 of DER with a comma after every EVERY characters (0: none)
// and one at the end, behind its 16-digit length.
inline std::string Part(const std::vector<uint8_t>& der, size_t every = 7) {
  std::string base64 = OpensslBase64(der), text;
  for (size_t i = 0; i < base64.size(); ++i) {
    text += base64[i];
    if (every != 0 && (i + 1) % every == 0) text += ',';
  }
  text += ',';
  return Field(static_cast<long long>(text.size())) + text;
}

// SEQUENCE { INTEGER 1, OCTET STRING KEY }, in DER (KEY under 65536 bytes).
inline std::vector<uint8_t> KeyObject(const std::vector<uint8_t>& key) {
  auto length = [](size_t n) {
    if (n < 0x80) return std::vector<uint8_t>{static_cast<uint8_t>(n)};
    if (n < 0x100) return std::vector<uint8_t>{0x81, static_cast<uint8_t>(n)};
    return std::vector<uint8_t>{0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  };
  std::vector<uint8_t> octets = {0x04};
  const auto key_length = length(key.size());
  octets.insert(octets.end(), key_length.begin(), key_length.end());
  octets.insert(octets.end(), key.begin(), key.end());
  std::vector<uint8_t> body = {0x02, 0x01, 0x01};
  body.insert(body.end(), octets.begin(), octets.end());
  std::vector<uint8_t> der = {0x30};
  const auto body_length = length(body.size());
  der.insert(der.end(), body_length.begin(), body_length.end());
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

inline std::string Header(long long device, long long encrypt, long long session) {
  return Field(device) + Field(encrypt) + Field(session);
}

}  // namespace tessaline::test
