#include "plugin/EntryPoints.h"

#include "Tessaline/ErrorDescription.h"
#include "Tessaline/Trace.h"
#include "plugin/BrowserFunctions.h"
#include "plugin/NPPCallbacks.h"
#include "plugin/Plugin.h"
#include "plugin/ScriptablePluginObject.h"
#include "plugin/VersionData.h"

namespace {

// The library's own module: message texts and CA chains are read from it.
__attribute__((constructor)) void RecordModuleHandle() { tessaline::g_hInstance = GetModuleHandleW(nullptr); }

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

void NP_Install() { TL_TRACE_SCOPE("NP_Install"); }

}  // extern "C"
