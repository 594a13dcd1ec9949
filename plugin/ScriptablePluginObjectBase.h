// The plug-in's script objects: an NPObject whose class record calls the
// virtual operations below. The base answers false to everything, so a
// derived object offers only what it overrides.
#pragma once

#include <cstdint>

#include "plugin/NPRuntime.h"

namespace tessaline::plugin {

class CScriptablePluginObjectBase : public NPObject {
 public:
  explicit CScriptablePluginObjectBase(NPP npp) : NPObject{}, m_Npp(npp) {}
  CScriptablePluginObjectBase(const CScriptablePluginObjectBase&) = delete;
  CScriptablePluginObjectBase& operator=(const CScriptablePluginObjectBase&) = delete;

  virtual ~CScriptablePluginObjectBase();
  virtual void Invalidate();
  virtual bool HasMethod(NPIdentifier name);
  virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result);
  virtual bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result);
  virtual bool HasProperty(NPIdentifier name);
  virtual bool GetProperty(NPIdentifier name, NPVariant* result);
  virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
  virtual bool RemoveProperty(NPIdentifier name);
  virtual bool Enumerate(NPIdentifier** identifier, uint32_t* count);
  virtual bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result);

  // The class record's functions: each finds the object behind the browser's
  // NPObject pointer and calls the operation of the same name. No exception
  // leaves them (an operation that throws answers false), and a null object
  // answers false.
  static void _Deallocate(NPObject* npobj);
  static void _Invalidate(NPObject* npobj);
  static bool _HasMethod(NPObject* npobj, NPIdentifier name);
  static bool _Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                      NPVariant* result);
  static bool _InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result);
  static bool _HasProperty(NPObject* npobj, NPIdentifier name);
  static bool _GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result);
  static bool _SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value);
  static bool _RemoveProperty(NPObject* npobj, NPIdentifier name);
  static bool _Enumerate(NPObject* npobj, NPIdentifier** identifier, uint32_t* count);
  static bool _Construct(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result);

 protected:
  // The owning instance. Kept as the browser's handle only: the browser may
  // call the object after that instance is gone, so it is never followed.
  NPP m_Npp;
};

}  // namespace tessaline::plugin
