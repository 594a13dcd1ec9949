#include "plugin/ScriptablePluginObjectBase.h"

#include "Tessaline/Trace.h"

namespace tessaline::plugin {
namespace {

CScriptablePluginObjectBase* Self(NPObject* npobj) { return static_cast<CScriptablePluginObjectBase*>(npobj); }

// Runs OPERATION on the object behind NPOBJ; false for a null object or
// when the operation throws.
template <typename Operation>
bool Guarded(NPObject* npobj, const char* name, Operation operation) {
  if (npobj == nullptr) return false;
  try {
    return operation(Self(npobj));
  } catch (...) {
    TL_TRACE_ERROR("%s: the operation threw", name);
    return false;
  }
}

}  // namespace

CScriptablePluginObjectBase::~CScriptablePluginObjectBase() = default;

void CScriptablePluginObjectBase::Invalidate() {}
bool CScriptablePluginObjectBase::HasMethod(NPIdentifier) { return false; }
bool CScriptablePluginObjectBase::Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }
bool CScriptablePluginObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) { return false; }
bool CScriptablePluginObjectBase::HasProperty(NPIdentifier) { return false; }
bool CScriptablePluginObjectBase::GetProperty(NPIdentifier, NPVariant*) { return false; }
bool CScriptablePluginObjectBase::SetProperty(NPIdentifier, const NPVariant*) { return false; }
bool CScriptablePluginObjectBase::RemoveProperty(NPIdentifier) { return false; }
bool CScriptablePluginObjectBase::Enumerate(NPIdentifier**, uint32_t*) { return false; }
bool CScriptablePluginObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*) { return false; }

void CScriptablePluginObjectBase::_Deallocate(NPObject* npobj) {
  // Destroying the object and its agent releases only memory and strings.
  delete Self(npobj);
}

void CScriptablePluginObjectBase::_Invalidate(NPObject* npobj) {
  (void)Guarded(npobj, "_Invalidate", [](CScriptablePluginObjectBase* self) {
    self->Invalidate();
    return true;
  });
}

bool CScriptablePluginObjectBase::_HasMethod(NPObject* npobj, NPIdentifier name) {
  return Guarded(npobj, "_HasMethod", [&](CScriptablePluginObjectBase* self) { return self->HasMethod(name); });
}

bool CScriptablePluginObjectBase::_Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                          uint32_t argCount, NPVariant* result) {
  if (result == nullptr) return false;
  return Guarded(npobj, "_Invoke",
                 [&](CScriptablePluginObjectBase* self) { return self->Invoke(name, args, argCount, result); });
}

bool CScriptablePluginObjectBase::_InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                                 NPVariant* result) {
  if (result == nullptr) return false;
  return Guarded(npobj, "_InvokeDefault",
                 [&](CScriptablePluginObjectBase* self) { return self->InvokeDefault(args, argCount, result); });
}

bool CScriptablePluginObjectBase::_HasProperty(NPObject* npobj, NPIdentifier name) {
  return Guarded(npobj, "_HasProperty", [&](CScriptablePluginObjectBase* self) { return self->HasProperty(name); });
}

bool CScriptablePluginObjectBase::_GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
  return Guarded(npobj, "_GetProperty",
                 [&](CScriptablePluginObjectBase* self) { return self->GetProperty(name, result); });
}

bool CScriptablePluginObjectBase::_SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
  return Guarded(npobj, "_SetProperty",
                 [&](CScriptablePluginObjectBase* self) { return self->SetProperty(name, value); });
}

bool CScriptablePluginObjectBase::_RemoveProperty(NPObject* npobj, NPIdentifier name) {
  return Guarded(npobj, "_RemoveProperty",
                 [&](CScriptablePluginObjectBase* self) { return self->RemoveProperty(name); });
}

bool CScriptablePluginObjectBase::_Enumerate(NPObject* npobj, NPIdentifier** identifier, uint32_t* count) {
  return Guarded(npobj, "_Enumerate",
                 [&](CScriptablePluginObjectBase* self) { return self->Enumerate(identifier, count); });
}

bool CScriptablePluginObjectBase::_Construct(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                             NPVariant* result) {
  return Guarded(npobj, "_Construct",
                 [&](CScriptablePluginObjectBase* self) { return self->Construct(args, argCount, result); });
}

}  // namespace tessaline::plugin
