// The object page script holds: its methods are the agent's twelve
// operations, each through an adaptor that checks the script arguments,
// converts them, calls the object's own agent and hands the value back.
// A method answers true on success and false on failure (a string method's
// value is then null, a boolean method's false); script asks
// "GetLastErrorDesc" for the reason. There are no properties.
#pragma once

#include <cstdint>

#include "Tessaline/CryptoAgent.h"
#include "plugin/NPRuntime.h"
#include "plugin/ScriptablePluginObjectBase.h"

namespace tessaline::plugin {

class CScriptablePluginObject final : public CScriptablePluginObjectBase {
 public:
  explicit CScriptablePluginObject(NPP npp);
  ~CScriptablePluginObject() override;

  // True exactly for the twelve method names (letter case matters).
  bool HasMethod(NPIdentifier name) override;
  bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result) override;
  // Calling the object itself: the string "default method return val".
  bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result) override;
  bool HasProperty(NPIdentifier name) override;
  bool GetProperty(NPIdentifier name, NPVariant* result) override;
  bool SetProperty(NPIdentifier name, const NPVariant* value) override;

  using Adaptor = bool (CScriptablePluginObject::*)(const NPVariant* args, uint32_t argCount, NPVariant* result);

 private:
  bool npVEXA_GetCSPInfo(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_GetAllCertInfo(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_SetCSPInfo(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_SetKeyAlgorithm(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_GetVersion(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_GetContainer(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_ImportSignCert(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_PKCS10CertRequisition(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_PKCS10CertRequisitionwithMD5(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_HavePermissiontoGenerateKeyPair(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npVEXA_ImportEncryptCert(const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool npGetLastErrorDesc(const NPVariant* args, uint32_t argCount, NPVariant* result);

  // The adaptor for the method NAME, or null.
  static Adaptor FindAdaptor(NPIdentifier name);

  CCryptoAgent m_Agent;
};

// The class record's allocate function: a new object for NPP with its agent
// in its initial state, or null when memory is exhausted.
NPObject* AllocateCScriptableObject(NPP npp, NPClass* aClass);

// The class record handed to the browser.
NPClass* ScriptablePluginClass();

}  // namespace tessaline::plugin
