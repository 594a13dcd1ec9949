// Shared pieces of the provider tests: key export helpers and the
// conversions that turn our blobs into files the openssl command
// line reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/base/DerTags.h"
#include "platform/base/DerWriter.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/CryptHandles.h"
#include "platform/crypt/ProviderCatalog.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {

// Appends a process-wide counter to PREFIX, so each call in this process gives a new name, such as
// c0 then c1. The counter is atomic so that concurrent calls still get distinct numbers.
inline std::u16string UniqueName(const std::u16string& prefix = u"c") {
  static std::atomic<int> counter{0};
  const std::string n = std::to_string(counter++);
  return prefix + std::u16string(n.begin(), n.end());
}

inline DWORD LastError() { return GetLastError(); }
inline DWORD Code(HRESULT hr) { return ResultBits(hr); }

// Makes two calls: the first asks for the size, the second fills the blob, which is then trimmed
// to the size actually written. Any failure gives an empty vector, which looks the same as an
// empty blob.
inline std::vector<uint8_t> Export(HCRYPTKEY key, DWORD type) {
  DWORD size = 0;
  if (!CryptExportKey(key, 0, type, 0, nullptr, &size)) return {};
  std::vector<uint8_t> blob(size);
  if (!CryptExportKey(key, 0, type, 0, blob.data(), &size)) return {};
  blob.resize(size);
  return blob;
}

// Uses the same two-call pattern as Export, for a key parameter, and gives an empty vector on
// failure.
inline std::vector<uint8_t> GetKeyParam(HCRYPTKEY key, DWORD param) {
  DWORD size = 0;
  if (!CryptGetKeyParam(key, param, nullptr, &size, 0)) return {};
  std::vector<uint8_t> value(size);
  if (!CryptGetKeyParam(key, param, value.data(), &size, 0)) return {};
  value.resize(size);
  return value;
}

inline DWORD GetKeyDword(HCRYPTKEY key, DWORD param) {
  const std::vector<uint8_t> value = GetKeyParam(key, param);
  DWORD result = 0;
  // Reads the bytes little-endian, so 01 02 00 00 gives 0x201. Any size other than 4, including a
  // failed read, gives 0. The last byte is widened first so that the shift by 24 is done on an
  // unsigned value.
  if (value.size() == 4) result = value[0] | (value[1] << 8) | (value[2] << 16) | (static_cast<DWORD>(value[3]) << 24);
  return result;
}

// Signs DATA with the container's key of KEY_SPEC; returns the provider's
// little-endian signature.
inline std::vector<uint8_t> SignData(HCRYPTPROV prov, ALG_ID hash_alg, DWORD key_spec,
                                     const std::vector<uint8_t>& data) {
  HashHandle hash;
  if (!CryptCreateHash(prov, hash_alg, 0, 0, &hash.h)) return {};
  // In pieces, as callers feed large inputs.
  for (size_t offset = 0; offset < data.size(); offset += 7) {
    // Feeds the data seven bytes at a time, so 20 bytes go in as 7, 7 and 6, and empty data adds
    // nothing.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(7, data.size() - offset));
    if (!CryptHashData(hash.h, data.data() + offset, piece, 0)) return {};
  }
  DWORD size = 0;
  // Asks for the size first, then for the signature, and gives an empty vector on any failure.
  if (!CryptSignHashW(hash.h, key_spec, nullptr, 0, nullptr, &size)) return {};
  std::vector<uint8_t> signature(size);
  if (!CryptSignHashW(hash.h, key_spec, nullptr, 0, signature.data(), &size)) return {};
  signature.resize(size);
  return signature;
}

// Rebuilds the DER SubjectPublicKeyInfo from the provider's decoded structure so that openssl can
// read it.
inline std::vector<uint8_t> PublicKeyInfoDer(HCRYPTPROV prov, DWORD key_spec) {
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(prov, key_spec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr, &size)) return {};
  std::vector<uint8_t> buffer(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
  if (!CryptExportPublicKeyInfo(prov, key_spec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info, &size)) return {};
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
  const std::string oid = info->Algorithm.pszObjId;
  // Only rsaEncryption gets the RSA identifier; every other algorithm gets the second identifier.
  const bool rsa = oid == "1.2.840.113549.1.1.1";
  const std::vector<uint8_t> rsa_oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  const std::vector<uint8_t> ec_oid = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  DerWriter der;
  const size_t spki = der.Open(kTagSequence);
  const size_t algorithm = der.Open(kTagSequence);
  der.AddBytes(rsa ? rsa_oid : ec_oid);
  // The parameters are already DER, so they go in unchanged.
  der.AddBytes({info->Algorithm.Parameters.pbData, info->Algorithm.Parameters.cbData});
  der.Close(algorithm);
  // The leading zero is the BIT STRING's unused-bits count.
  std::vector<uint8_t> bits = {0};
  bits.insert(bits.end(), info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
  der.AddElement(kTagBitString, bits);
  der.Close(spki);
  return der.Finish();
}

// Writes the public key of the container's KEY_SPEC as PEM to PATH.
inline bool WritePublicKeyPem(HCRYPTPROV prov, DWORD key_spec, const TempDir& dir, const std::string& name) {
  const std::vector<uint8_t> der = PublicKeyInfoDer(prov, key_spec);
  if (der.empty()) return false;
  WriteFileBytes(dir.File(name + ".der"), der);
  return RunCommand("openssl pkey -pubin -inform DER -in " + name + ".der -out " + name, dir.path()).exit_code == 0;
}

// Has openssl write a throw-away self-signed RSA certificate as c.der (its
// key as k.pem) in DIR; returns the command's exit code.
inline int MakeCertificateFile(const TempDir& dir) {
  // The command runs inside DIR, so both output files land there.
  return RunCommand("openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj /CN=t -days 1 "
                    "-outform DER -out c.der 2>/dev/null",
                    dir.path())
      .exit_code;
}

// Takes its argument by value and returns a reversed copy, for switching between little-endian and
// big-endian byte order.
inline std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Writes two lowercase digits per byte, high nibble first, so {0x0A, 0xFF} gives 0aff.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace tessaline::test
