// The agent's certificate list: the user's RSA-signed personal certificates
// with key-provider property, then the SM2-signed certificates held only in
// vendor provider containers, as certificate records joined by "||".
#include "Tessaline/CertificateList.h"
#include "Tessaline/CryptoAgent.h"
#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "Tessaline/UnregisteredCertificates.h"

namespace tessaline {
namespace {

constexpr char kRsaSignaturePrefix[] = "1.2.840.113549";
constexpr char kSm2SignaturePrefix[] = "1.2.156.10197";

// Closes a store when it goes.
struct StoreHandle {
  HCERTSTORE handle = nullptr;
  ~StoreHandle() {
    if (handle != nullptr) (void)CertCloseStore(handle, 0);
  }
};

// The records of the personal store's certificates that pass FILTER. A
// memory store holds each certificate once, whatever the list holds.
HRESULT StoreCertificateRecords(const CERT_FILTER& filter, std::u16string* text) {
  CertContextList listed;
  TL_RETURN_IF_STEP_FAILED(FilterCertificatesfromLocalStore(&filter, &listed));
  StoreHandle memory;
  memory.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, nullptr);
  if (memory.handle == nullptr) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CertOpenStore");
  }
  for (PCCERT_CONTEXT cert : listed) {
    if (!CertAddCertificateContextToStore(memory.handle, cert, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "CertAddCertificateContextToStore");
    }
  }
  return TL_STEP(GetAllCertificatesInfoinStore(memory.handle, text));
}

}  // namespace

HRESULT CCryptoAgent::VEXA_GetAllCertInfo(const char16_t* bstrCSPName, std::u16string* pbstrCertInfo) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_GetAllCertInfo");
  return RecordingBoundary([&] {
    if (pbstrCertInfo == nullptr) return Record(E_POINTER);
    TL_TRACE_INFO("CSPName: %s", TraceWideArg(bstrCSPName).c_str());
    CERT_FILTER filter;
    filter.pwszCSPNames = bstrCSPName;
    filter.pszSignatureAlgPrefix = kRsaSignaturePrefix;
    std::u16string list;
    RETURN_IF_FAILED(Record(StoreCertificateRecords(filter, &list)));

    const bool named = bstrCSPName != nullptr && *bstrCSPName != u'\0';
    filter.pszSignatureAlgPrefix = kSm2SignaturePrefix;
    UnregisteredCertList found;
    HRESULT hr = TL_STEP(FilterUnregisteredCertificatesfromCSP(named ? bstrCSPName : nullptr, &filter, &found));
    if (FAILED(hr)) return Record(hr);
    if (!found.empty()) {
      std::u16string containers;
      hr = TL_STEP(GetAllCertificatesInfoUnregisteredCertSet(found, &containers));
      if (FAILED(hr)) return Record(hr);
      if (!list.empty() && !containers.empty()) list += kListSeparator;
      list += containers;
    }
    *pbstrCertInfo = std::move(list);
    return Record(S_OK);
  });
}

}  // namespace tessaline
