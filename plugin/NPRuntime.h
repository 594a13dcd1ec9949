// The script-object records a browser and the plug-in exchange: identifiers,
// strings, variants, objects and the class record of an object's functions.
// Written for this platform's C ABI; the layouts are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

using NPUTF8 = char;
using NPIdentifier = void*;

// These are declared ahead because the function-pointer types and NPVariant refer to them before
// their definitions.
struct NPObject;
struct NPClass;
struct NPP_t;
using NPP = NPP_t*;

// UTF-8 bytes with their count; not NUL-terminated.
struct NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;
};

enum NPVariantType : int32_t {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6,
};

// type says which union member holds the value; the other members hold nothing defined.
struct NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                            NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                        NPVariant* result);

inline constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

// Version 3 of the class record: every member through construct.
struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// The browser sets both members when it creates an object and owns the
// reference count.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// Clearing objectValue as well leaves no stale pointer in the union for code that reads it
// regardless of type.
inline void VOID_TO_NPVARIANT(NPVariant& v) {
  v.type = NPVariantType_Void;
  v.value.objectValue = nullptr;
}
inline void NULL_TO_NPVARIANT(NPVariant& v) {
  v.type = NPVariantType_Null;
  v.value.objectValue = nullptr;
}
// Only the bool's byte of the union is written; the rest keeps whatever it held.
inline void BOOLEAN_TO_NPVARIANT(bool b, NPVariant& v) {
  v.type = NPVariantType_Bool;
  v.value.boolValue = b;
}
// Stores the pointer and the length only; TEXT is not copied, so it must outlive every use of V.
inline void STRINGN_TO_NPVARIANT(const NPUTF8* text, uint32_t length, NPVariant& v) {
  v.type = NPVariantType_String;
  v.value.stringValue = NPString{text, length};
}

#if defined(__x86_64__)
// Here NPVariant is 24 bytes: the 4-byte type, 4 bytes of padding, then a 16-byte union sized by
// NPString (a pointer plus a count, padded to 8).
static_assert(sizeof(NPString) == 16 && sizeof(NPVariant) == 24 && offsetof(NPVariant, value) == 8);
static_assert(sizeof(NPObject) == 16 && offsetof(NPObject, referenceCount) == 8);
// The uint32_t version is padded to 8 bytes, then twelve 8-byte function pointers follow: 8 + 96 =
// 104.
static_assert(sizeof(NPClass) == 8 + 12 * 8);
#elif defined(__i386__)
// On i386 a double inside a struct aligns to 4, so the union starts at offset 4 and NPVariant
// totals 4 + 8 = 12.
static_assert(sizeof(NPString) == 8 && sizeof(NPVariant) == 12 && offsetof(NPVariant, value) == 4);
static_assert(sizeof(NPObject) == 8 && sizeof(NPClass) == 4 + 12 * 4);
#endif
