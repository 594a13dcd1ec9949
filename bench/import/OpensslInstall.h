// The cryptographic work of installing issued certificates, done by OpenSSL
// in-process: the peer of the host's imports. Each routine decodes the Base64
// certificate, checks it against the key it is for, and makes one durable
// write (write and fsync) of what a store would keep. False on any failure.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace tessaline::bench {

// A signing certificate for KEY's public key.
bool InstallSigningCertificate(const std::string& certificate, EVP_PKEY* key, const std::string& file);

// An envelope addressed to TEMPORARY_KEY: RSA (the session key decrypted
// with PKCS#1 v1.5, the PKCS#1 private key with 3DES-ECB) or SM2 (the private
// scalar decrypted from C1 || C3 || C2, its public point computed); the key
// pair must be the certificate's.
bool InstallEnvelope(const std::string& envelope, const std::string& certificate, EVP_PKEY* temporary_key,
                     const std::string& file);

}  // namespace tessaline::bench
