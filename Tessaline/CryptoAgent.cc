#include "Tessaline/CryptoAgent.h"

#include <string_view>

#include "Tessaline/AgentArguments.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/KeyAlgorithm.h"
#include "Tessaline/ProviderEnumeration.h"
#include "Tessaline/Trace.h"
#include "Tessaline/Version.h"

namespace tessaline {
namespace {

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

// The key lengths a provider accepts, by its name (case-sensitive): the
// base Microsoft provider stops at 1024 bits, the other Microsoft providers
// at 4096; vendor providers decide for themselves.
bool KeyLengthAllowed(std::u16string_view provider, int32_t key_length) {
  if (!Contains(provider, u"Microsoft")) return true;
  if (Contains(provider, u"Base")) return key_length == 512 || key_length == 1024;
  return key_length == 512 || key_length == 1024 || key_length == 2048 || key_length == 4096;
}

}  // namespace

CCryptoAgent::CCryptoAgent() = default;
CCryptoAgent::~CCryptoAgent() = default;

HRESULT CCryptoAgent::VEXA_GetCSPInfo(std::u16string* pbstrCSPInfo) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_GetCSPInfo");
  return RecordingBoundary([&] {
    if (pbstrCSPInfo == nullptr) return Record(E_POINTER);
    std::u16string providers;
    const HRESULT result = TL_STEP(GetAllCSPName(&providers));
    if (FAILED(result)) return Record(result);
    *pbstrCSPInfo = std::move(providers);
    return Record(S_OK);
  });
}

HRESULT CCryptoAgent::VEXA_SetCSPInfo(int32_t nKeyLength, const char16_t* bstrCSPName, VARIANT_BOOL* pbResult) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_SetCSPInfo");
  return RecordingBoundary([&] {
    if (bstrCSPName == nullptr || pbResult == nullptr) return Record(E_INVALIDARG);
    std::u16string name(TrimSpaces(bstrCSPName));
    if (name.empty()) return Record(E_INVALIDARG);
    if (!KeyLengthAllowed(name, nKeyLength)) {
      TL_TRACE_INFO("key length %d refused for the provider", nKeyLength);
      return Record(TL_E_KEY_LENGTH_NOT_SUPPORTED);
    }
    // Pages that escape their HTML twice send "&amp;" for "&"; only the first
    // occurrence is undone.
    const size_t amp = name.find(u"&amp;");
    if (amp != std::u16string::npos) name.replace(amp, 5, u"&");
    provider_name_ = std::move(name);
    key_length_ = nKeyLength;
    *pbResult = VARIANT_TRUE;
    return Record(S_OK);
  });
}

HRESULT CCryptoAgent::VEXA_SetKeyAlgorithm(const char16_t* bstrKeyAlgorithm, VARIANT_BOOL* pbResult) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_SetKeyAlgorithm");
  return RecordingBoundary([&] {
    if (bstrKeyAlgorithm == nullptr || bstrKeyAlgorithm[0] == u'\0' || pbResult == nullptr) {
      return Record(E_INVALIDARG);
    }
    // Emptiness is checked before trimming: all spaces is an unknown algorithm.
    const std::u16string_view algorithm = TrimSpaces(bstrKeyAlgorithm);
    if (KeyAlgorithmNamed(algorithm) == KeyAlgorithm::kUnset) {
      return Record(TL_E_INVALID_KEY_ALGORITHM);
    }
    key_algorithm_.assign(algorithm);
    *pbResult = VARIANT_TRUE;
    return Record(S_OK);
  });
}

HRESULT CCryptoAgent::VEXA_GetContainer(std::u16string* pbstrContainer) {
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_GetContainer");
  return RecordingBoundary([&] {
    if (pbstrContainer == nullptr) return Record(E_POINTER);
    pbstrContainer->assign(container_name_);
    return Record(S_OK);
  });
}

HRESULT CCryptoAgent::VEXA_GetVersion(std::u16string* pbstrVersion) {
  // Records nothing, not even running out of memory.
  return ExceptionBoundary<HRESULT>(
      [&] {
        if (pbstrVersion == nullptr) return E_POINTER;
        pbstrVersion->assign(kAgentVersion);
        return S_OK;
      },
      E_OUTOFMEMORY);
}

HRESULT CCryptoAgent::GetLastErrorDesc(std::u16string* pbstrDesc) {
  TL_TRACE_SCOPE("CCryptoAgent::GetLastErrorDesc");
  // Records nothing: the recorded result is what it describes.
  return ExceptionBoundary<HRESULT>(
      [&] {
        if (pbstrDesc == nullptr) return E_POINTER;
        *pbstrDesc = DescribeResultCode(last_error_);
        return S_OK;
      },
      E_OUTOFMEMORY);
}

}  // namespace tessaline
