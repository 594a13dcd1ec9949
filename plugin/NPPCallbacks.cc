/*
 * Implements the instance callbacks the browser reaches through the plug-in's function table, and
 * FillPluginFunctions places them there. NPP_New creates a CPlugin that registers itself in the
 * instance's pdata; every later callback finds it through PluginOf, and NPP_Destroy shuts it,
 * clears pdata and deletes it. Streams are accepted and their data dropped. Windows, printing and
 * URL notices are ignored. NPP_GetValue answers the name, description, XEmbed and
 * scriptable-object queries.
 */
#include "plugin/NPPCallbacks.h"

#include <new>

#include "Tessaline/Trace.h"
#include "platform/base/ExceptionBoundary.h"
#include "plugin/Plugin.h"
#include "plugin/VersionData.h"

namespace tessaline::plugin {
namespace {

// Valid only for a non-null instance; it yields null before NPP_New has run or after NPP_Destroy
// has cleared pdata.
CPlugin* PluginOf(NPP instance) { return static_cast<CPlugin*>(instance->pdata); }

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  TL_TRACE_SCOPE("NPP_New");
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  // The constructor stores the new object in instance->pdata, the only pointer kept to it;
  // NPP_Destroy deletes it through that pointer.
  if (new (std::nothrow) CPlugin(instance) == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
  TL_TRACE_SCOPE("NPP_Destroy");
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (save != nullptr) *save = nullptr;  // nothing is saved
  if (CPlugin* plugin = PluginOf(instance)) {
    plugin->shut();
    // Clearing pdata before the delete means any later callback on this instance finds no plug-in
    // rather than a freed one.
    instance->pdata = nullptr;
    delete plugin;  // releases the instance's reference to its object
  }
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

constexpr int32_t kAnyAmount = 0x0FFFFFFF;

int32_t NPP_WriteReady(NPP instance, NPStream*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : kAnyAmount;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
  // Reporting all LEN bytes as consumed lets the stream go on while its data is discarded.
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : len;
}

void NPP_Print(NPP, NPPrint*) {}

int16_t NPP_HandleEvent(NPP instance, void* event) {
  if (instance == nullptr || PluginOf(instance) == nullptr) return 0;
  return PluginOf(instance)->handleEvent(event);
}

void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

NPError GetValue(NPP instance, NPPVariable variable, void* value) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = PluginOf(instance);
  // With no plug-in, even the name and description queries fail, although they do not use it.
  if (plugin == nullptr || value == nullptr) return NPERR_GENERIC_ERROR;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NO_ERROR;
    case NPPVpluginNeedsXEmbed:
      *static_cast<NPBool*>(value) = true;
      return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
      // The object comes with one reference added for the browser, which takes ownership of it
      // through VALUE.
      NPObject* object = plugin->GetScriptableObject();
      if (object == nullptr) return NPERR_GENERIC_ERROR;
      *static_cast<NPObject**>(value) = object;
      return NPERR_NO_ERROR;
    }
  }
  return NPERR_GENERIC_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  TL_TRACE_SCOPE("NPP_GetValue");
  return ExceptionBoundary<NPError>([&] { return GetValue(instance, variable, value); }, NPERR_GENERIC_ERROR);
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

}  // namespace

NPError FillPluginFunctions(NPPluginFuncs* table) {
  if (table == nullptr || table->size < kMinPluginFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The major version goes in the high byte and the minor in the low one: (0 << 8) | 22 gives 22.
  table->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  table->newp = NPP_New;
  table->destroy = NPP_Destroy;
  table->setwindow = NPP_SetWindow;
  table->newstream = NPP_NewStream;
  table->destroystream = NPP_DestroyStream;
  table->asfile = NPP_StreamAsFile;
  table->writeready = NPP_WriteReady;
  table->write = NPP_Write;
  table->print = NPP_Print;
  table->event = NPP_HandleEvent;
  table->urlnotify = NPP_URLNotify;
  table->javaClass = nullptr;
  table->getvalue = NPP_GetValue;
  table->setvalue = NPP_SetValue;
  return NPERR_NO_ERROR;
}

}  // namespace tessaline::plugin
