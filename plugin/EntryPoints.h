// The library's exports: the only symbols it makes visible. A browser on
// Linux asks NP_GetValue and NP_GetPluginVersion for the texts before it
// starts the plug-in, then calls NP_Initialize with both tables (it never
// calls NP_GetEntryPoints); the one-argument start, NP_GetEntryPoints then
// NP_Initialize with a null plug-in table, works as well.
#pragma once

#include "plugin/NPAPI.h"

#define TL_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// Sets the scriptable class and fills the plug-in's table (version 22, the
// thirteen callbacks). NPERR_INVALID_FUNCTABLE_ERROR, nothing written, for
// a missing table or one whose size field does not reach its setvalue
// member (120 bytes on x86-64, 60 on 32-bit builds).
TL_PLUGIN_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs);

// Starts tracing, then checks and copies the browser's table:
// NPERR_INVALID_FUNCTABLE_ERROR when it is missing or its size field does
// not reach the members the plug-in relies on (392 bytes on x86-64, 196 on
// 32-bit builds), NPERR_INCOMPATIBLE_VERSION_ERROR for a major version
// other than 0. With PFUNCS, that table is then filled as NP_GetEntryPoints
// fills it, with the same check.
TL_PLUGIN_EXPORT NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);

// Stops tracing. Objects still held by the browser stay usable until it
// releases them.
TL_PLUGIN_EXPORT NPError NP_Shutdown();

TL_PLUGIN_EXPORT const char* NP_GetMIMEDescription();

// The name and description before any instance exists.
TL_PLUGIN_EXPORT NPError NP_GetValue(void* future, NPPVariable variable, void* value);
TL_PLUGIN_EXPORT const char* NP_GetPluginVersion();

// Provisions the trust anchors: removes the retired CA certificates, then
// installs the four CA chains. Every step's result is traced, nothing is
// reported. Initialises nothing itself: trace lines appear only when
// NP_Initialize has run in the process.
TL_PLUGIN_EXPORT void NP_Install();

}  // extern "C"
