// The plug-in's copy of the browser's function table and the calls made
// through it. Each call checks that the browser provides the function and
// answers as a failed call would (null, nothing) when it does not,
// so a short or partly empty table never leads to a call through null.
#pragma once

#include <cstdint>

#include "plugin/NPAPI.h"

namespace tessaline::plugin {

// Copies the first SIZE bytes of TABLE (at most the whole record) and
// clears the rest.
void CopyBrowserFunctions(const NPNetscapeFuncs& table);
const NPNetscapeFuncs& BrowserFunctions();

}  // namespace tessaline::plugin

void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* obj);
void NPN_ReleaseObject(NPObject* obj);
