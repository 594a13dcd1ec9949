// Conversions between script values and the agent's argument and result
// types.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Result.h"
#include "plugin/NPRuntime.h"

namespace tessaline::plugin {

// TEXT's bytes as a NUL-terminated copy (E_OUTOFMEMORY when it cannot be
// made; E_INVALIDARG for a string without characters but with a length).
HRESULT ConverNPStringtoNULLEndString(const NPString& text, std::string* out);

// A script number the agent can take: an Int32, or a Double whose value
// truncated toward zero is a signed 32-bit integer (not NaN, not infinite,
// not out of range).
bool IsNumberVariant(const NPVariant& value);

// Int32: its value; Double: truncated toward zero (saturated outside the
// 32-bit range); any other type: -1.
int32_t NPVariantToLong(const NPVariant& value);

// A string variant holding a copy of the NUL-terminated UTF-8 TEXT in
// memory from NPN_MemAlloc (the browser owns and frees it); the length
// excludes the NUL. False, with RESULT untouched, when TEXT is null or the
// memory cannot be had.
bool ConvertStringToNPVariant(const char* text, NPVariant* result);

}  // namespace tessaline::plugin
