/*
 * Holds one instance's state and hands out its scriptable object. The object is created through
 * the browser from g_pScriptableClass on first request, and the instance's reference to it is
 * released on destruction.
 */
#include "plugin/Plugin.h"

#include "Tessaline/Trace.h"
#include "plugin/BrowserFunctions.h"

namespace tessaline::plugin {

NPClass* g_pScriptableClass = nullptr;

// Setting pdata here is what lets PluginOf find this object.
CPlugin::CPlugin(NPP instance) : m_pNPInstance(instance) { m_pNPInstance->pdata = this; }

CPlugin::~CPlugin() {
  if (m_pScriptableObject != nullptr) NPN_ReleaseObject(m_pScriptableObject);
}

void CPlugin::shut() {
  m_bInitialized = false;
  m_Window = nullptr;
}

int16_t CPlugin::handleEvent(void*) { return 0; }

NPObject* CPlugin::GetScriptableObject() {
  TL_TRACE_SCOPE("CPlugin::GetScriptableObject");
  if (m_pScriptableObject == nullptr) {
    if (g_pScriptableClass == nullptr) {
      TL_TRACE_ERROR("no scriptable class: NP_GetEntryPoints was not called");
      return nullptr;
    }
    m_pScriptableObject = NPN_CreateObject(m_pNPInstance, g_pScriptableClass);
    if (m_pScriptableObject == nullptr) {
      TL_TRACE_ERROR("NPN_CreateObject gave no object");
      return nullptr;
    }
  }
  // Each call adds a reference, so the caller must release what it receives.
  return NPN_RetainObject(m_pScriptableObject);
}

}  // namespace tessaline::plugin
