// Installing the encryption key pair and certificate of a double
// certificate: route selection and the plain RSA route, on which the agent
// decrypts the envelope itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Tessaline/KeyAlgorithm.h"
#include "platform/base/CryptTypes.h"
#include "platform/base/Result.h"
#include "platform/base/Types.h"

namespace tessaline {

// What an encryption certificate import works with: the agent's settings
// and the page's three strings (already trimmed).
struct EncryptCertImport {
  std::u16string provider_name;
  std::u16string container_name;
  KeyAlgorithm key_algorithm = KeyAlgorithm::kUnset;
  std::u16string envelope;     // the encrypted key envelope
  std::u16string certificate;  // Base64 DER, commas allowed
  int32_t key_length = 0;      // bits
  DWORD flags = 0;             // CryptImportKey flags of the installed key
};

// Checks that nothing is empty or unset (E_INVALIDARG) and takes the route:
//   RSA on a Microsoft provider, or RSA with key length 1024: ImportEncryptCert;
//   any other RSA, and SM2: ImportEncryptCertByEncryptedFormat.
HRESULT ImportEncryptCertEx(const EncryptCertImport& request);

// The plain RSA route. The temporary exchange key of the container decrypts
// the 3DES session key, which decrypts the PKCS#1 key inside a scratch
// container; the key replaces the temporary key and the certificate is
// attached to it (vendor provider) or added to the MY store (Microsoft).
// All of it is one transaction of the user scope: a failure or a killed
// process leaves no scratch container, and the request container either as
// it was or complete. A PKCS#1 key that is not the certificate's is refused
// with NTE_BAD_PUBLIC_KEY before it is imported.
HRESULT ImportEncryptCert(const EncryptCertImport& request);

// The certificate text (commas removed in place) as DER, checked to be one
// whole certificate.
HRESULT ParseEncryptCertPublicKeyCert(std::u16string* certificate, std::vector<uint8_t>* der);

// Decrypts the envelope's session key (most significant byte first) with the
// exchange key of PROVIDER's container; a 32-byte result yields its first 24
// bytes.
HRESULT DecryptSessionKeywithTempKey(HCRYPTPROV provider, const std::vector<uint8_t>& encrypted_session_key,
                                     std::vector<uint8_t>* session_key);

// Decrypts the 3DES-ECB ENCRYPTED_PRIVATE_KEY with SESSION_KEY inside a
// scratch container of "Microsoft Enhanced Cryptographic Provider v1.0",
// which is deleted again on every path. *PKCS1 is the DER RSAPrivateKey.
HRESULT DecryptPrivateKeywithSessionKey(const std::vector<uint8_t>& session_key,
                                        const std::vector<uint8_t>& encrypted_private_key, std::vector<uint8_t>* pkcs1);

// A key pair in PROVIDER's container whose private operation is the
// identity (every exponent 1), for importing plain key material.
bool CreatePrivateExponentOneKey(HCRYPTPROV provider, HCRYPTKEY* key);

// Imports the COUNT plain bytes of KEY as a session key of ALGORITHM under
// the exponent-one key, through a SIMPLEBLOB.
bool ImportPlainSessionBlob(HCRYPTPROV provider, HCRYPTKEY exponent_one_key, ALG_ID algorithm, const uint8_t* key,
                            size_t count, HCRYPTKEY* session_key);

// The parts of a PKCS#1 RSAPrivateKey as CopyPrivateKeyAttribute leaves
// them: one leading zero byte dropped, least significant byte first.
struct Pkcs1PrivateKey {
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> public_exponent;
  std::vector<uint8_t> private_exponent;
  std::vector<uint8_t> prime1;
  std::vector<uint8_t> prime2;
  std::vector<uint8_t> exponent1;
  std::vector<uint8_t> exponent2;
  std::vector<uint8_t> coefficient;
};

// Reads the DER RSAPrivateKey. Fewer than nine elements: 0xA0071403.
HRESULT DecodePrivateKey(const std::vector<uint8_t>& der, Pkcs1PrivateKey* key);

// The PRIVATEKEYBLOB (CALG_RSA_KEYX) of the DER RSAPrivateKey for a key of
// KEY_BITS bits, with the key's own public exponent. A part too long for its
// field, a modulus of another length or an exponent beyond 32 bits:
// 0xA0071403. *KEY receives the decoded parts.
HRESULT getMicrosoftSoftPkcs1PrivateKeyBlob_RSA(const std::vector<uint8_t>& der, int32_t key_bits,
                                                std::vector<uint8_t>* blob, Pkcs1PrivateKey* key);

}  // namespace tessaline
