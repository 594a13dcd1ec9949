// One plug-in instance per embedded element. It never draws; what it
// offers is its scriptable object, created on the browser's first request.
#pragma once

#include <cstdint>

#include "plugin/NPAPI.h"

namespace tessaline::plugin {

// The class record the instances create their objects from; set by
// NP_GetEntryPoints (and the two-argument NP_Initialize). Until then no
// scriptable object can be created.
extern NPClass* g_pScriptableClass;

class CPlugin {
 public:
  // Stores INSTANCE and makes this object its plug-in data.
  explicit CPlugin(NPP instance);
  // Releases the instance's reference to the scriptable object.
  ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  void shut();
  int16_t handleEvent(void* event);
  // The instance's one scriptable object with one more reference for the
  // caller, created on the first call; null when it cannot be had.
  NPObject* GetScriptableObject();

 private:
  NPP m_pNPInstance;
  bool m_bInitialized = false;
  void* m_Window = nullptr;
  NPObject* m_pScriptableObject = nullptr;
};

}  // namespace tessaline::plugin
