/*
 * Serves script calls on the plug-in's scriptable object by passing them to the crypto agent held
 * in m_Agent. Invoke asks FindAdaptor to map the method name to an adaptor from a fixed table.
 * Each adaptor that uses the agent sets a default result, checks the argument count and types, and
 * converts string arguments to UTF-16. It then calls the matching CCryptoAgent member and turns
 * that member's string output or success flag back into the result variant. Properties are not
 * offered, and a default call gives a fixed string. ScriptablePluginClass provides the class
 * record these objects are created from, with AllocateCScriptableObject as its allocator.
 */
#include "plugin/ScriptablePluginObject.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "Tessaline/Misc.h"
#include "Tessaline/Trace.h"
#include "platform/base/ExceptionBoundary.h"
#include "plugin/BrowserFunctions.h"
#include "plugin/VariantConversions.h"
#include "plugin/VersionData.h"

namespace tessaline::plugin {
namespace {

enum class Arg { kString, kNumber };

// Step 1 of every adaptor: the argument count and each argument's type.
bool ArgumentsMatch(const NPVariant* args, uint32_t argCount, std::initializer_list<Arg> expected) {
  // The count is checked before any element is read; with a matching nonzero count, ARGS must hold
  // that many variants, since the loop walks one per expected kind.
  if (argCount != expected.size()) return false;
  if (argCount != 0 && args == nullptr) return false;
  const NPVariant* arg = args;
  for (const Arg kind : expected) {
    const bool matches = kind == Arg::kString ? arg->type == NPVariantType_String : IsNumberVariant(*arg);
    if (!matches) return false;
    ++arg;
  }
  return true;
}

// A string argument as the agent takes it: copied, then converted to UTF-16.
HRESULT ReadWide(const NPVariant& arg, std::u16string* value) {
  // The copy gives the converter a terminated string, which an NPString does not carry.
  std::string text;
  RETURN_IF_FAILED(ConverNPStringtoNULLEndString(arg.value.stringValue, &text));
  // The count that UTF8ToUTF16 writes is not used.
  size_t count = 0;
  return UTF8ToUTF16(text.c_str(), value, &count);
}

// Steps 3 and 4 for a string method: the agent's result and its value.
bool ReturnString(HRESULT hr, const std::u16string& value, NPVariant* result) {
  // A failed agent call stops here, before VALUE, which it may have left unset, is read.
  if (FAILED(hr)) return false;
  std::string text;
  size_t count = 0;
  // A conversion failure fails the call even though the agent succeeded.
  if (FAILED(UTF16ToUTF8(value.c_str(), &text, &count))) return false;
  return ConvertStringToNPVariant(text.c_str(), result);
}

// Step 5: a boolean method succeeds only when the agent did and said true.
// (Callers take the agent's result first: the value is read after the call.)
bool ReturnBool(HRESULT hr, VARIANT_BOOL value, NPVariant* result) {
  // Example: a succeeded hr with VARIANT_TRUE gives true in both the result and the return; a
  // succeeded hr with VARIANT_FALSE, or any failed hr, gives false in both.
  const bool done = SUCCEEDED(hr) && value == VARIANT_TRUE;
  BOOLEAN_TO_NPVARIANT(done, *result);
  return done;
}

// Shared by the two PKCS10 adaptors, which differ only in the agent member they call; the script
// passes a subject string, then two numbers.
template <HRESULT (CCryptoAgent::*Operation)(const char16_t*, int32_t, int32_t, std::u16string*)>
bool Requisition(CCryptoAgent& agent, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  // Null is set first, so every early return leaves the result defined.
  NULL_TO_NPVARIANT(*result);
  if (!ArgumentsMatch(args, argCount, {Arg::kString, Arg::kNumber, Arg::kNumber})) return false;
  std::u16string subject;
  if (FAILED(ReadWide(args[0], &subject))) return false;
  // Numbers are read by NPVariantToLong only after the type check has accepted them.
  const int32_t cert_type = NPVariantToLong(args[1]);
  const int32_t flags = NPVariantToLong(args[2]);
  std::u16string request;
  return ReturnString((agent.*Operation)(subject.c_str(), cert_type, flags, &request), request, result);
}

constexpr char kDefaultMethodValue[] = "default method return val";

}  // namespace

CScriptablePluginObject::CScriptablePluginObject(NPP npp) : CScriptablePluginObjectBase(npp) {}
CScriptablePluginObject::~CScriptablePluginObject() = default;

// Looks NAME up by an exact, case-sensitive comparison of its UTF-8 text; it returns null for an
// unknown name or when the browser gives no text.
CScriptablePluginObject::Adaptor CScriptablePluginObject::FindAdaptor(NPIdentifier name) {
  struct Method {
    const char* name;
    Adaptor adaptor;
  };
  static constexpr Method kMethods[] = {
      {"VEXA_GetCSPInfo", &CScriptablePluginObject::npVEXA_GetCSPInfo},
      {"VEXA_GetAllCertInfo", &CScriptablePluginObject::npVEXA_GetAllCertInfo},
      {"VEXA_SetCSPInfo", &CScriptablePluginObject::npVEXA_SetCSPInfo},
      {"VEXA_SetKeyAlgorithm", &CScriptablePluginObject::npVEXA_SetKeyAlgorithm},
      {"VEXA_GetVersion", &CScriptablePluginObject::npVEXA_GetVersion},
      {"VEXA_GetContainer", &CScriptablePluginObject::npVEXA_GetContainer},
      {"VEXA_ImportSignCert", &CScriptablePluginObject::npVEXA_ImportSignCert},
      {"VEXA_PKCS10CertRequisition", &CScriptablePluginObject::npVEXA_PKCS10CertRequisition},
      {"VEXA_PKCS10CertRequisitionwithMD5", &CScriptablePluginObject::npVEXA_PKCS10CertRequisitionwithMD5},
      {"VEXA_HavePermissiontoGenerateKeyPair", &CScriptablePluginObject::npVEXA_HavePermissiontoGenerateKeyPair},
      {"VEXA_ImportEncryptCert", &CScriptablePluginObject::npVEXA_ImportEncryptCert},
      {"GetLastErrorDesc", &CScriptablePluginObject::npGetLastErrorDesc},
  };
  // The browser allocates the name's text; it is handed back to it.
  NPUTF8* text = NPN_UTF8FromIdentifier(name);
  if (text == nullptr) return nullptr;
  Adaptor found = nullptr;
  // A linear scan of the twelve entries; the first match ends it.
  for (const Method& method : kMethods) {
    if (std::strcmp(text, method.name) == 0) {
      found = method.adaptor;
      TL_TRACE_INFO("script method %s", method.name);
      break;
    }
  }
  // Freed on both the found and the not-found path, after the last use of TEXT.
  NPN_MemFree(text);
  return found;
}

// HasMethod and Invoke each repeat the lookup, so the name text is converted and freed again for
// each.
bool CScriptablePluginObject::HasMethod(NPIdentifier name) { return FindAdaptor(name) != nullptr; }

bool CScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result) {
  const Adaptor adaptor = FindAdaptor(name);
  // An unknown name fails the call and leaves RESULT as the browser passed it.
  if (adaptor == nullptr) return false;
  return (this->*adaptor)(args, argCount, result);
}

// Any arguments are ignored; every default call returns the same fixed string.
bool CScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
  return ConvertStringToNPVariant(kDefaultMethodValue, result);
}

// No properties exist: every property query, read or write fails.
bool CScriptablePluginObject::HasProperty(NPIdentifier) { return false; }
bool CScriptablePluginObject::GetProperty(NPIdentifier, NPVariant*) { return false; }
bool CScriptablePluginObject::SetProperty(NPIdentifier, const NPVariant*) { return false; }

bool CScriptablePluginObject::npVEXA_GetCSPInfo(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  // String methods start from a null result, so a failed call leaves the result null.
  NULL_TO_NPVARIANT(*result);
  if (!ArgumentsMatch(args, argCount, {})) return false;
  std::u16string providers;
  return ReturnString(m_Agent.VEXA_GetCSPInfo(&providers), providers, result);
}

bool CScriptablePluginObject::npVEXA_GetAllCertInfo(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  NULL_TO_NPVARIANT(*result);
  if (!ArgumentsMatch(args, argCount, {Arg::kString})) return false;
  std::u16string providers;
  if (FAILED(ReadWide(args[0], &providers))) return false;
  std::u16string certificates;
  return ReturnString(m_Agent.VEXA_GetAllCertInfo(providers.c_str(), &certificates), certificates, result);
}

bool CScriptablePluginObject::npVEXA_SetCSPInfo(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  // Boolean methods start from false, so every early return reports false.
  BOOLEAN_TO_NPVARIANT(false, *result);
  if (!ArgumentsMatch(args, argCount, {Arg::kNumber, Arg::kString})) return false;
  // Argument order: key length, then provider name.
  const int32_t key_length = NPVariantToLong(args[0]);
  std::u16string provider;
  if (FAILED(ReadWide(args[1], &provider))) return false;
  VARIANT_BOOL done = VARIANT_FALSE;
  const HRESULT hr = m_Agent.VEXA_SetCSPInfo(key_length, provider.c_str(), &done);
  return ReturnBool(hr, done, result);
}

bool CScriptablePluginObject::npVEXA_SetKeyAlgorithm(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  BOOLEAN_TO_NPVARIANT(false, *result);
  if (!ArgumentsMatch(args, argCount, {Arg::kString})) return false;
  std::u16string algorithm;
  if (FAILED(ReadWide(args[0], &algorithm))) return false;
  VARIANT_BOOL done = VARIANT_FALSE;
  const HRESULT hr = m_Agent.VEXA_SetKeyAlgorithm(algorithm.c_str(), &done);
  return ReturnBool(hr, done, result);
}

bool CScriptablePluginObject::npVEXA_GetVersion(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  NULL_TO_NPVARIANT(*result);
  if (!ArgumentsMatch(args, argCount, {})) return false;
  // Answered from kFileVersion alone; the agent is not called.
  return ConvertStringToNPVariant(kFileVersion, result);
}

bool CScriptablePluginObject::npVEXA_GetContainer(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  NULL_TO_NPVARIANT(*result);
  if (!ArgumentsMatch(args, argCount, {})) return false;
  std::u16string container;
  return ReturnString(m_Agent.VEXA_GetContainer(&container), container, result);
}

bool CScriptablePluginObject::npVEXA_ImportSignCert(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  BOOLEAN_TO_NPVARIANT(false, *result);
  if (!ArgumentsMatch(args, argCount, {Arg::kNumber, Arg::kString, Arg::kString})) return false;
  // Argument order: certificate type number, certificate text, container name.
  const int32_t cert_type = NPVariantToLong(args[0]);
  std::u16string certificate;
  std::u16string container;
  // The second read runs only if the first succeeded; either failure ends the call before the
  // agent is reached.
  if (FAILED(ReadWide(args[1], &certificate)) || FAILED(ReadWide(args[2], &container))) return false;
  VARIANT_BOOL done = VARIANT_FALSE;
  const HRESULT hr = m_Agent.VEXA_ImportSignCert(cert_type, certificate.c_str(), container.c_str(), &done);
  return ReturnBool(hr, done, result);
}

bool CScriptablePluginObject::npVEXA_PKCS10CertRequisition(const NPVariant* args, uint32_t argCount,
                                                           NPVariant* result) {
  return Requisition<&CCryptoAgent::VEXA_PKCS10CertRequisition>(m_Agent, args, argCount, result);
}

bool CScriptablePluginObject::npVEXA_PKCS10CertRequisitionwithMD5(const NPVariant* args, uint32_t argCount,
                                                                  NPVariant* result) {
  return Requisition<&CCryptoAgent::VEXA_PKCS10CertRequisitionwithMD5>(m_Agent, args, argCount, result);
}

bool CScriptablePluginObject::npVEXA_HavePermissiontoGenerateKeyPair(const NPVariant* args, uint32_t argCount,
                                                                     NPVariant* result) {
  BOOLEAN_TO_NPVARIANT(false, *result);
  if (!ArgumentsMatch(args, argCount, {})) return false;
  VARIANT_BOOL permitted = VARIANT_FALSE;
  const HRESULT hr = m_Agent.VEXA_HavePermissiontoGenerateKeyPair(&permitted);
  return ReturnBool(hr, permitted, result);
}

bool CScriptablePluginObject::npVEXA_ImportEncryptCert(const NPVariant* args, uint32_t argCount,
                                                       NPVariant* result) {
  BOOLEAN_TO_NPVARIANT(false, *result);
  // Argument order: three strings (private key, certificate, container), then a flags number.
  if (!ArgumentsMatch(args, argCount, {Arg::kString, Arg::kString, Arg::kString, Arg::kNumber})) return false;
  std::u16string private_key;
  std::u16string certificate;
  std::u16string container;
  if (FAILED(ReadWide(args[0], &private_key)) || FAILED(ReadWide(args[1], &certificate)) ||
      FAILED(ReadWide(args[2], &container))) {
    return false;
  }
  const int32_t flags = NPVariantToLong(args[3]);
  VARIANT_BOOL done = VARIANT_FALSE;
  const HRESULT hr =
      m_Agent.VEXA_ImportEncryptCert(private_key.c_str(), certificate.c_str(), container.c_str(), flags, &done);
  return ReturnBool(hr, done, result);
}

bool CScriptablePluginObject::npGetLastErrorDesc(const NPVariant* args, uint32_t argCount, NPVariant* result) {
  NULL_TO_NPVARIANT(*result);
  if (!ArgumentsMatch(args, argCount, {})) return false;
  std::u16string description;
  return ReturnString(m_Agent.GetLastErrorDesc(&description), description, result);
}

// Creates the object for the browser's createobject; the class argument is not used, because the
// object's class is fixed. It returns null, with a trace line, when ExceptionBoundary gives back
// its nullptr fallback.
NPObject* AllocateCScriptableObject(NPP npp, NPClass*) {
  NPObject* object = ExceptionBoundary<NPObject*>([&] { return new CScriptablePluginObject(npp); }, nullptr);
  if (object == nullptr) TL_TRACE_ERROR("AllocateCScriptableObject: out of memory");
  return object;
}

// One static record, initialised on the first call, so every caller gets the same pointer: version
// 3 with all twelve function members set.
NPClass* ScriptablePluginClass() {
  static NPClass record = {
      NP_CLASS_STRUCT_VERSION,
      AllocateCScriptableObject,
      CScriptablePluginObjectBase::_Deallocate,
      CScriptablePluginObjectBase::_Invalidate,
      CScriptablePluginObjectBase::_HasMethod,
      CScriptablePluginObjectBase::_Invoke,
      CScriptablePluginObjectBase::_InvokeDefault,
      CScriptablePluginObjectBase::_HasProperty,
      CScriptablePluginObjectBase::_GetProperty,
      CScriptablePluginObjectBase::_SetProperty,
      CScriptablePluginObjectBase::_RemoveProperty,
      CScriptablePluginObjectBase::_Enumerate,
      CScriptablePluginObjectBase::_Construct,
  };
  return &record;
}

}  // namespace tessaline::plugin
