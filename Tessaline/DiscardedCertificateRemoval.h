// Removing the authority's retired CA certificates before its current chains
// are installed: intermediates from the "CA" stores of the machine and of the
// current user, retired roots from the machine's "CA" store and from the
// machine's trusted-root registry key. Nothing here reports failure to its
// caller beyond the result codes below; the table routines only trace.
#pragma once

#include "Tessaline/CertificateFilter.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"
#include "platform/base/Types.h"

namespace tessaline {

// The RSA and the SM2 table. Always 0.
HRESULT DeleteRSADiscardCert();
HRESULT DeleteSM2DiscardCert();

// One intermediate row: the machine's "CA" store, then (only when that
// step succeeded) the current user's.
HRESULT DeleteIntermediateCert(const char16_t* issuer, const char16_t* serial, const char16_t* subject);
// One root row: the machine's "CA" store, then (only when that step
// succeeded) the thumbprint's subkey of the trusted-root registry key.
HRESULT DeleteTrustedRootCert(const char16_t* issuer, const char16_t* thumbprint, const char16_t* serial,
                              const char16_t* subject);

// Deletes the certificates of the "CA" store at LOCATION
// (CERT_SYSTEM_STORE_LOCAL_MACHINE or CERT_SYSTEM_STORE_CURRENT_USER) that
// pass FILTER; one that cannot be deleted does not stop the others.
HRESULT DeleteCertificateFromStore(DWORD location, const CERT_FILTER* filter);

// Deletes the THUMBPRINT subkey of the machine's trusted-root key;
// 0x80070002 when there is none.
HRESULT DeleteRegistryKey(const char16_t* thumbprint);

// Whether CERT is one that a row of either table removes.
bool IsDiscardedCertificate(PCCERT_CONTEXT cert);

}  // namespace tessaline
