/*
 * Turns the browser's class-record callbacks into virtual calls on the script object, each inside
 * an exception boundary so that no C++ exception reaches the browser. Every static entry point
 * except _Deallocate goes through OnObject, which rejects a null object, casts the NPObject
 * pointer to this base class, runs the operation and maps a throw to false with a trace line. The
 * virtual defaults all decline, so a derived object answers only for what it overrides.
 * _Deallocate deletes the object instead of calling an operation.
 */
#include "plugin/ScriptablePluginObjectBase.h"

#include <optional>

#include "Tessaline/Trace.h"
#include "platform/base/ExceptionBoundary.h"

namespace tessaline::plugin {
namespace {

// static_cast does no run-time check. It relies on the browser passing back only pointers that
// this class record allocated.
CScriptablePluginObjectBase* Self(NPObject* npobj) { return static_cast<CScriptablePluginObjectBase*>(npobj); }

// Runs OPERATION on the object behind NPOBJ at the export NAME's exception
// boundary; false for a null object or when the operation throws.
template <typename Operation>
bool OnObject(NPObject* npobj, const char* name, Operation operation) {
  if (npobj == nullptr) return false;
  // The fallback is nullopt rather than false, so a throw can be told apart from an operation that
  // simply answered false. Only the throw is traced.
  const std::optional<bool> done =
      ExceptionBoundary<std::optional<bool>>([&] { return operation(Self(npobj)); }, std::nullopt);
  if (!done.has_value()) TL_TRACE_ERROR("%s: the operation threw", name);
  // The browser sees a throw and a false answer alike, as false.
  return done.value_or(false);
}

}  // namespace

CScriptablePluginObjectBase::~CScriptablePluginObjectBase() = default;

// The default does nothing on invalidation. The object itself lives on until _Deallocate.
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

// Deletes through the virtual destructor, so the derived object's members are destroyed as well.
// Deleting a null pointer does nothing.
void CScriptablePluginObjectBase::_Deallocate(NPObject* npobj) {
  // Destroying the object and its agent releases only memory and strings.
  delete Self(npobj);
}

void CScriptablePluginObjectBase::_Invalidate(NPObject* npobj) {
  (void)OnObject(npobj, "_Invalidate", [](CScriptablePluginObjectBase* self) {
    self->Invalidate();
    return true;
  });
}

bool CScriptablePluginObjectBase::_HasMethod(NPObject* npobj, NPIdentifier name) {
  return OnObject(npobj, "_HasMethod", [&](CScriptablePluginObjectBase* self) { return self->HasMethod(name); });
}

bool CScriptablePluginObjectBase::_Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                          uint32_t argCount, NPVariant* result) {
  // Checked before the object is reached, so Invoke is never handed a null result slot.
  if (result == nullptr) return false;
  return OnObject(npobj, "_Invoke",
                  [&](CScriptablePluginObjectBase* self) { return self->Invoke(name, args, argCount, result); });
}

bool CScriptablePluginObjectBase::_InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                                 NPVariant* result) {
  // As in _Invoke, a missing result slot is refused before the object is touched.
  if (result == nullptr) return false;
  return OnObject(npobj, "_InvokeDefault",
                  [&](CScriptablePluginObjectBase* self) { return self->InvokeDefault(args, argCount, result); });
}

bool CScriptablePluginObjectBase::_HasProperty(NPObject* npobj, NPIdentifier name) {
  return OnObject(npobj, "_HasProperty", [&](CScriptablePluginObjectBase* self) { return self->HasProperty(name); });
}

bool CScriptablePluginObjectBase::_GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
  return OnObject(npobj, "_GetProperty",
                  [&](CScriptablePluginObjectBase* self) { return self->GetProperty(name, result); });
}

bool CScriptablePluginObjectBase::_SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
  return OnObject(npobj, "_SetProperty",
                  [&](CScriptablePluginObjectBase* self) { return self->SetProperty(name, value); });
}

bool CScriptablePluginObjectBase::_RemoveProperty(NPObject* npobj, NPIdentifier name) {
  return OnObject(npobj, "_RemoveProperty",
                  [&](CScriptablePluginObjectBase* self) { return self->RemoveProperty(name); });
}

bool CScriptablePluginObjectBase::_Enumerate(NPObject* npobj, NPIdentifier** identifier, uint32_t* count) {
  return OnObject(npobj, "_Enumerate",
                  [&](CScriptablePluginObjectBase* self) { return self->Enumerate(identifier, count); });
}

bool CScriptablePluginObjectBase::_Construct(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                             NPVariant* result) {
  return OnObject(npobj, "_Construct",
                  [&](CScriptablePluginObjectBase* self) { return self->Construct(args, argCount, result); });
}

}  // namespace tessaline::plugin
