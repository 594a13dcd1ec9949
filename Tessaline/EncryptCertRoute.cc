// ImportEncryptCertEx: which route installs an encryption certificate.
#include "Tessaline/CertificateImport.h"
#include "Tessaline/EncryptCertImport.h"
#include "Tessaline/Trace.h"
#include "Tessaline/VendorEnvelopeImport.h"

namespace tessaline {

HRESULT ImportEncryptCertEx(const EncryptCertImport& request) {
  TL_TRACE_SCOPE("ImportEncryptCertEx");
  if (request.envelope.empty() || request.certificate.empty() || request.provider_name.empty() ||
      request.container_name.empty() || request.key_algorithm == KeyAlgorithm::kUnset) {
    return TL_STEP_RESULT(E_INVALIDARG, "check the arguments");
  }
  // The plain route is taken only for RSA with a Microsoft provider or with a key length of
  // exactly 1024. For example, RSA at 2048 bits on a vendor provider takes the vendor route, and
  // SM2 always does.
  const bool plain = request.key_algorithm == KeyAlgorithm::kRsa &&
                     (IsMicrosoftProvider(request.provider_name) || request.key_length == 1024);
  TL_TRACE_INFO("%s route: provider %s, key algorithm %s, key length %d", plain ? "plain" : "vendor",
                TraceWideArg(request.provider_name).c_str(),
                TraceWideArg(KeyAlgorithmName(request.key_algorithm)).c_str(), request.key_length);
  // The chosen route's result is returned as is. The agent's VEXA_ImportEncryptCert then decides
  // whether to delete the dual-algorithm containers.
  return plain ? TL_STEP(ImportEncryptCert(request)) : TL_STEP(ImportEncryptCertByEncryptedFormat(request));
}

}  // namespace tessaline
