// ImportSignCert: an issued signing certificate bound to its key pair.

#include "Tessaline/CertificateImport.h"
#include "Tessaline/CertificateRequisition.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"

namespace tessaline {

HRESULT ImportSignCert(KeyAlgorithm key_algorithm, std::u16string* certificate, DWORD key_spec,
                       const std::u16string& provider_name, const std::u16string& container_name) {
  TL_TRACE_SCOPE("ImportSignCert");
  if (certificate == nullptr) return E_POINTER;
  TL_TRACE_INFO("key specification %u, provider %s, container %s", key_spec, TraceWideArg(provider_name).c_str(),
                TraceWideArg(container_name).c_str());
  std::vector<uint8_t> der;
  EraseCommaInWstr(certificate);
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Key(*certificate, &der));

  // A copy of every imported certificate stays in the temporary directory;
  // failing to write it does not stop the import.
  std::u16string copy;
  DumpDatatoTempFile(&copy, der.data(), der.size());
  TL_TRACE_INFO("certificate copied to %s", TraceWideArg(copy).c_str());

  ProviderHandle provider;
  const bool rsa = key_algorithm == KeyAlgorithm::kRsa;
  const BOOL opened = rsa ? CryptAcquireContextW(&provider.h, container_name.c_str(), provider_name.c_str(),
                                                 ProviderTypeOf(provider_name), 0)
                          : CryptAcquireContextW(&provider.h, container_name.c_str(), provider_name.c_str(),
                                                 PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
  if (!opened) return TL_STEP_RESULT(ProviderErrorResult(), "CryptAcquireContextW");
  KeyHandle key;
  if (!CryptGetUserKey(provider.h, key_spec, &key.h)) return TL_STEP_RESULT(ProviderErrorResult(), "CryptGetUserKey");

  // Nothing is written for a certificate that is not this key's.
  TL_RETURN_IF_STEP_FAILED(CheckCertificateMatchesKey(provider.h, key_spec, key.h, der));

  if (!IsMicrosoftProvider(provider_name)) {
    if (!CryptSetKeyParam(key.h, KP_CERTIFICATE, der.data(), 0)) {
      return TL_STEP_RESULT(ProviderErrorResult(), "CryptSetKeyParam(KP_CERTIFICATE)");
    }
    return TL_STEP_RESULT(S_OK, "CryptSetKeyParam(KP_CERTIFICATE)");
  }
  return TL_STEP(
      AddCertificateToSystemStore(provider_name, provider.h, der.data(), der.size(), key_spec, container_name));
}

}  // namespace tessaline
