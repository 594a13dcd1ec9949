// Binding issued certificates to the keys that wait for them: the routines
// behind VEXA_ImportSignCert, shared with the encryption certificate import.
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

// A Microsoft provider is one whose name contains "Microsoft" (letter case
// as written); every other provider is a vendor provider.
bool IsMicrosoftProvider(std::u16string_view provider_name);

// Removes every ',' from TEXT, keeping the rest in order (the authority's
// Base64 may carry commas anywhere).
void EraseCommaInWstr(std::u16string* text);

// Base64 TEXT (wide) to bytes: UTF16ToUTF8, then Base64DecodeEx; their
// codes on failure.
HRESULT DecodeBase64Key(const std::u16string& text, std::vector<uint8_t>* bytes);

// Whether DER is one whole X.509 certificate: the decoder's error when it
// is not. KP_CERTIFICATE reads a certificate's length from its own header,
// so only a whole one may be handed to a provider.
HRESULT CheckCertificateEncoding(const std::vector<uint8_t>& der);

// Binds the certificate in CERTIFICATE (Base64, commas removed in place) to
// the key pair of KEY_SPEC in CONTAINER_NAME: KP_CERTIFICATE on vendor
// providers, the user's MY store on Microsoft providers. A certificate whose
// public key is not that key's is refused with NTE_BAD_PUBLIC_KEY before
// anything is written. Each imported certificate also leaves a copy in the
// temporary directory. Any KEY_ALGORITHM but RSA takes the SM2 path.
HRESULT ImportSignCert(KeyAlgorithm key_algorithm, std::u16string* certificate, DWORD key_spec,
                       const std::u16string& provider_name, const std::u16string& container_name);

// Adds the DER certificate to the current user's MY store (replacing an
// existing copy) with a key-provider property naming CONTAINER_NAME,
// PROVIDER_NAME, its type (24 for the AES provider, else 1) and KEY_SPEC.
// PROVIDER is borrowed: the store does not release it. The certificate and
// its property are written as one transaction.
HRESULT AddCertificateToSystemStore(const std::u16string& provider_name, HCRYPTPROV provider, const uint8_t* der,
                                    size_t length, DWORD key_spec, const std::u16string& container_name);

// Deletes the pending containers of a failed dual-algorithm enrolment (an
// empty name is skipped). Failures are only traced; always returns S_OK.
HRESULT DeleteMultiCertContainer(std::u16string rsa_container, std::u16string sm2_container,
                                 std::u16string provider_name);

// NTE_BAD_PUBLIC_KEY unless the public key of the DER certificate is the
// public key of the key pair KEY (key specification KEY_SPEC of PROVIDER's
// container). A certificate that does not decode gives the decoder's error.
HRESULT CheckCertificateMatchesKey(HCRYPTPROV provider, DWORD key_spec, HCRYPTKEY key,
                                   const std::vector<uint8_t>& der);

// NTE_BAD_PUBLIC_KEY unless the DER certificate carries the RSA public key
// (MODULUS, PUBLIC_EXPONENT: big-endian magnitudes).
HRESULT CheckCertificateMatchesRsaKey(const std::vector<uint8_t>& der, const std::vector<uint8_t>& modulus,
                                      const std::vector<uint8_t>& public_exponent);

}  // namespace tessaline
