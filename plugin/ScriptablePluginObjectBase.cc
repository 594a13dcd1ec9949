#include "plugin/ScriptablePluginObjectBase.h"

#include "platform/base/ExceptionBoundary.h"

namespace tessaline::plugin {
namespace {

CScriptablePluginObjectBase* Self(NPObject* npobj) { return static_cast<CScriptablePluginObjectBase*>(npobj); }

// Runs OPERATION on the object behind NPOBJ at the export's exception
// boundary; false for a null object or when the operation throws.
template <typename Operation>
bool OnObject(NPObject* npobj, Operation operation) {
  if (npobj == nullptr) return false;
  return ExceptionBoundary([&] { return operation(Self(npobj)); }, false);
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
  (void)OnObject(npobj, [](CScriptablePluginObjectBase* self) {
    self->Invalidate();
    return true;
  });
}

bool CScriptablePluginObjectBase::_HasMethod(NPObject* npobj, NPIdentifier name) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->HasMethod(name); });
}

bool CScriptablePluginObjectBase::_Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                          uint32_t argCount, NPVariant* result) {
  if (result == nullptr) return false;
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->Invoke(name, args, argCount, result); });
}

bool CScriptablePluginObjectBase::_InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                                 NPVariant* result) {
  if (result == nullptr) return false;
  return OnObject(npobj,
                  [&](CScriptablePluginObjectBase* self) { return self->InvokeDefault(args, argCount, result); });
}

bool CScriptablePluginObjectBase::_HasProperty(NPObject* npobj, NPIdentifier name) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->HasProperty(name); });
}

bool CScriptablePluginObjectBase::_GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->GetProperty(name, result); });
}

bool CScriptablePluginObjectBase::_SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->SetProperty(name, value); });
}

bool CScriptablePluginObjectBase::_RemoveProperty(NPObject* npobj, NPIdentifier name) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->RemoveProperty(name); });
}

bool CScriptablePluginObjectBase::_Enumerate(NPObject* npobj, NPIdentifier** identifier, uint32_t* count) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->Enumerate(identifier, count); });
}

bool CScriptablePluginObjectBase::_Construct(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                             NPVariant* result) {
  return OnObject(npobj, [&](CScriptablePluginObjectBase* self) { return self->Construct(args, argCount, result); });
}

}  // namespace tessaline::plugin
