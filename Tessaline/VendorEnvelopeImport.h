// The vendor route of the encryption certificate import: the envelope's
// pieces go to the provider still encrypted, in its import blobs, and the
// provider decrypts them with the container's temporary key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tessaline/EncryptCertImport.h"
#include "platform/base/CryptTypes.h"
#include "platform/base/Result.h"

namespace tessaline {

// Decodes the certificate and the extended envelope, opens the request
// container and installs the key pair: RSA with the vendor RSA blob, SM2
// with the vendor SM2 blob, trying the ciphertext as received, then in
// C1 || C2 || C3 and in C1 || C3 || C2 order (the last attempt's code is the
// result; a certificate that is not the decrypted key's ends the attempts
// with NTE_BAD_PUBLIC_KEY). Each attempt's import and certificate are one
// transaction.
HRESULT ImportEncryptCertByEncryptedFormat(const EncryptCertImport& request);

// Opens the request container (RSA: flags 0; SM2: CRYPT_VERIFYCONTEXT with
// the container's name).
HRESULT GetCSPHandleofTempPublickey(const std::u16string& provider_name, const std::u16string& container_name,
                                    KeyAlgorithm key_algorithm, HCRYPTPROV* provider);

// The vendor RSA blob for the composed key structure, imported with FLAGS;
// then the certificate is attached to the new key.
HRESULT ImportEncryptCertEx_RSA(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& private_key,
                                const std::vector<uint8_t>& session_key, HCRYPTPROV provider, int32_t key_length,
                                DWORD flags);

// The vendor SM2 blob for CIPHERTEXT, imported with FLAGS; then the
// certificate is attached to the new key.
HRESULT ImportEncryptCertEx_SM2(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& ciphertext,
                                HCRYPTPROV provider, DWORD flags);

// The key structure of the vendor RSA import blob:
// VendorRsaKeyStructure ::= SEQUENCE {
//   version              INTEGER (1),
//   asymmetricAlgorithm  OBJECT IDENTIFIER,  -- 1.2.840.113549.1.1.1
//   symmetricAlgorithm   OBJECT IDENTIFIER,  -- 1.3.6.1.4.1.4929.1.7
//   encryptedSessionKey  OCTET STRING,       -- may be empty
//   encryptedPrivateKey  OCTET STRING }
HRESULT ComposeRSAEVPPrivateKey(const std::vector<uint8_t>& private_key, const std::vector<uint8_t>& session_key,
                                std::vector<uint8_t>* composed);

// OBJECT IDENTIFIER, the whole element, of dotted OID.
HRESULT ComposeObjectIdentifier(const char* oid, std::vector<uint8_t>* element);

// The vendor blobs as handed to the provider: every field at its offset,
// the payload's address in the pointer-sized last field.
std::vector<uint8_t> VendorRsaImportBlob(DWORD key_bits, const std::vector<uint8_t>& payload);
std::vector<uint8_t> VendorSm2ImportBlob(const std::vector<uint8_t>& ciphertext);

}  // namespace tessaline
