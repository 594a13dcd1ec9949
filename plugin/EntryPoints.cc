#include "plugin/EntryPoints.h"

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/DiscardedCertificateRemoval.h"
#include "Tessaline/ErrorDescription.h"
#include "Tessaline/ResourceIds.h"
#include "Tessaline/Trace.h"
#include "platform/base/ExceptionBoundary.h"
#include "plugin/BrowserFunctions.h"
#include "plugin/NPPCallbacks.h"
#include "plugin/Plugin.h"
#include "plugin/ScriptablePluginObject.h"
#include "plugin/VersionData.h"

namespace {

// The library's own module: message texts and CA chains are read from it.
__attribute__((constructor)) void RecordModuleHandle() { tessaline::g_hInstance = GetModuleHandleW(nullptr); }

// The chains NP_Install imports, in its order: RSA production and test,
// then SM2 production and test.
struct Chain {
  int id;
  const char* step;
};
constexpr Chain kChains[] = {
    {tessaline::IDR_RSA_CERTIFICATE_CHAIN, "ImportCertificateChainfromResoure(208)"},
    {tessaline::IDR_TEST_RSA_CERTIFICATE_CHAIN, "ImportCertificateChainfromResoure(210)"},
    {tessaline::IDR_SM2_CERTIFICATE_CHAIN, "ImportCertificateChainfromResoure(209)"},
    {tessaline::IDR_TEST_SM2_CERTIFICATE_CHAIN, "ImportCertificateChainfromResoure(211)"},
};

}  // namespace

using namespace tessaline;
using namespace tessaline::plugin;

extern "C" {

NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs) {
  TL_TRACE_SCOPE("NP_GetEntryPoints");
  g_pScriptableClass = ScriptablePluginClass();
  return FillPluginFunctions(pFuncs);
}

NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs) {
  RegisterTraceProvider();
  TL_TRACE_SCOPE("NP_Initialize");
  if (bFuncs == nullptr || bFuncs->size < kMinNetscapeFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  if ((bFuncs->version >> 8) != NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  CopyBrowserFunctions(*bFuncs);
  if (pFuncs == nullptr) return NPERR_NO_ERROR;
  return NP_GetEntryPoints(pFuncs);
}

NPError NP_Shutdown() {
  TL_TRACE_INFO("NP_Shutdown");
  UnregisterTraceProvider();
  return NPERR_NO_ERROR;
}

const char* NP_GetMIMEDescription() { return kMimeDescription; }

NPError NP_GetValue(void*, NPPVariable variable, void* value) {
  if (value == nullptr) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NO_ERROR;
    default:
      return NPERR_INVALID_PARAM;
  }
}

const char* NP_GetPluginVersion() { return kFileVersion; }

void NP_Install() {
  TL_TRACE_SCOPE("NP_Install");
  // Each step runs whatever the ones before gave; results go to the trace
  // only. The XML parser is a library of this module: no COM to set up.
  // A step that throws failed (E_FAIL).
  (void)TL_STEP_RESULT(ExceptionBoundary(DeleteRSADiscardCert, E_FAIL), "DeleteRSADiscardCert");
  (void)TL_STEP_RESULT(ExceptionBoundary(DeleteSM2DiscardCert, E_FAIL), "DeleteSM2DiscardCert");
  for (const Chain& chain : kChains) {
    (void)TL_STEP_RESULT(ExceptionBoundary([&] { return ImportCertificateChainfromResoure(chain.id); }, E_FAIL),
                         chain.step);
  }
}

}  // extern "C"
