// The agent's certificate import operations: the signing certificate, with
// the dual-algorithm enrolment (CertificateType::kDualAlgorithm) that spans
// three calls, and the encryption key pair with its certificate.
#include "Tessaline/AgentArguments.h"
#include "Tessaline/CertificateImport.h"
#include "Tessaline/CertificateType.h"
#include "Tessaline/CryptoAgent.h"
#include "Tessaline/EncryptCertImport.h"
#include "Tessaline/Trace.h"

namespace tessaline {

// The dual-algorithm enrolment: an RSA certificate, then an SM2 signing
// certificate (both through this operation with type 3), then the SM2
// encryption certificate. A type-3 call acts on the first row that holds:
//
//   no first pending container     it becomes this call's container; import
//                                  with key specification 1; a failure is
//                                  deferred and the call succeeds
//   a deferred failure             both containers deleted, the first one
//                                  forgotten; the call fails with the
//                                  deferred code and imports nothing
//   otherwise                      the second pending container becomes this
//                                  call's; import with key specification 2;
//                                  a failure deletes both containers,
//                                  forgets both and fails
HRESULT CCryptoAgent::VEXA_ImportSignCert(int32_t lCertType, const char16_t* bstrSignCert,
                                          const char16_t* bstrContainerName, VARIANT_BOOL* pbResult) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_ImportSignCert");
  return RecordingBoundary([&] {
    if (bstrSignCert == nullptr || bstrContainerName == nullptr || pbResult == nullptr) return Record(E_INVALIDARG);
    std::u16string certificate(TrimSpaces(bstrSignCert));
    std::u16string container(TrimSpaces(bstrContainerName));
    TL_TRACE_INFO("certificate type %d, container %s", lCertType, TraceWideArg(container).c_str());

    const auto cert_type = static_cast<CertificateType>(lCertType);
    DWORD key_spec = 0;
    switch (cert_type) {
      case CertificateType::kSingle:
        key_spec = AT_KEYEXCHANGE;
        break;
      case CertificateType::kDouble:
        key_spec = AT_SIGNATURE;
        break;
      case CertificateType::kDualAlgorithm:
        if (first_pending_container_.empty()) {
          first_pending_container_ = container;
          key_spec = AT_KEYEXCHANGE;
        } else if (deferred_import_result_ != S_OK) {
          (void)DeleteMultiCertContainer(first_pending_container_, container, provider_name_);
          first_pending_container_.clear();
          const HRESULT deferred = deferred_import_result_;
          deferred_import_result_ = S_OK;
          return Record(TL_STEP_RESULT(deferred, "the sequence's first import"));
        } else {
          second_pending_container_ = container;
          key_spec = AT_SIGNATURE;
        }
        break;
      default:
        return Record(TL_STEP_RESULT(E_INVALIDARG, "check the certificate type"));
    }

    // Its own boundary: running out of memory is deferred, or ends the
    // dual-algorithm enrolment, like any other failure.
    HRESULT hr = TL_STEP_RESULT(
        ExceptionBoundary<HRESULT>(
            [&] {
              return ImportSignCert(KeyAlgorithmNamed(key_algorithm_), &certificate, key_spec, provider_name_,
                                    container);
            },
            E_OUTOFMEMORY),
        "ImportSignCert");
    if (cert_type == CertificateType::kDualAlgorithm && hr != S_OK) {
      if (!first_pending_container_.empty() && second_pending_container_.empty()) {
        // The first import of its sequence: the next call reports it.
        deferred_import_result_ = hr;
        hr = S_OK;
      } else {
        (void)DeleteMultiCertContainer(first_pending_container_, container, provider_name_);
        first_pending_container_.clear();
        second_pending_container_.clear();
      }
    }
    if (FAILED(hr)) return Record(hr);
    *pbResult = VARIANT_TRUE;
    return Record(S_OK);
  });
}

HRESULT CCryptoAgent::VEXA_ImportEncryptCert(const char16_t* bstrEncryptedPrivateKey,
                                             const char16_t* bstrEncryptPublicCert, const char16_t* bstrContainerName,
                                             int32_t nEncryptCertPrivateKeyFlags, VARIANT_BOOL* pbResult) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_ImportEncryptCert");
  return RecordingBoundary([&] {
    HRESULT hr = S_OK;
    if (bstrEncryptedPrivateKey == nullptr || bstrEncryptPublicCert == nullptr || bstrContainerName == nullptr ||
        pbResult == nullptr || *bstrEncryptedPrivateKey == u'\0' || *bstrEncryptPublicCert == u'\0' ||
        *bstrContainerName == u'\0') {
      hr = E_INVALIDARG;
    } else {
      // Its own boundary: running out of memory still ends the dual-algorithm
      // enrolment below, deleting its containers.
      hr = ExceptionBoundary<HRESULT>(
          [&] {
            EncryptCertImport request;
            request.envelope = TrimSpaces(bstrEncryptedPrivateKey);
            request.certificate = TrimSpaces(bstrEncryptPublicCert);
            request.container_name = TrimSpaces(bstrContainerName);
            request.provider_name = provider_name_;
            request.key_algorithm = KeyAlgorithmNamed(key_algorithm_);
            request.key_length = key_length_;
            request.flags = static_cast<DWORD>(nEncryptCertPrivateKeyFlags);
            // Reported by VEXA_GetContainer whatever the outcome.
            container_name_ = request.container_name;
            return TL_STEP(ImportEncryptCertEx(request));
          },
          E_OUTOFMEMORY);
      if (hr != S_OK && !first_pending_container_.empty() && !second_pending_container_.empty()) {
        (void)DeleteMultiCertContainer(first_pending_container_, second_pending_container_, provider_name_);
      }
      if (!FAILED(hr)) {
        *pbResult = VARIANT_TRUE;
        hr = S_OK;
      }
    }
    // The dual-algorithm enrolment ends here, however the import went.
    first_pending_container_.clear();
    second_pending_container_.clear();
    return Record(hr);
  });
}

}  // namespace tessaline
