// The certificates of a store as a list, and the certificate list text:
// certificate records joined by "||".
#pragma once

#include <string>

#include "Tessaline/CertContextList.h"
#include "Tessaline/CertificateFilter.h"
#include "platform/base/Result.h"
#include "platform/cert/Cert.h"

namespace tessaline {

// Appends a new reference of every certificate of STORE, in its order. On a
// failure the list is emptied.
HRESULT ExtractCertificatesFromStore(HCERTSTORE store, CertContextList* list);

// The same for the current user's "MY" store, opened read-only once.
HRESULT ExtractCertificatesFromLocalStore(CertContextList* list);

// The certificates of the current user's "MY" store that pass FILTER.
HRESULT FilterCertificatesfromLocalStore(const CERT_FILTER* filter, CertContextList* list);

// The records of STORE's certificates in its order, joined by "||";
// certificates without key-provider property are left out.
HRESULT GetAllCertificatesInfoinStore(HCERTSTORE store, std::u16string* text);

}  // namespace tessaline
