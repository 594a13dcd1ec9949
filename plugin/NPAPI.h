// The plug-in interface records for this platform's C ABI: instances,
// streams, the variables the plug-in answers, error codes, and the two
// function tables (the plug-in's, filled by the plug-in, and the browser's,
// copied by it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/NPRuntime.h"

using NPError = int16_t;
using NPReason = int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;

inline constexpr NPError NPERR_NO_ERROR = 0;
inline constexpr NPError NPERR_GENERIC_ERROR = 1;
inline constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
inline constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
inline constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
inline constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
inline constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
inline constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
inline constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
inline constexpr NPError NPERR_INVALID_PARAM = 9;

// The interface version the plug-in reports: major 0, minor 22.
inline constexpr uint16_t NP_VERSION_MAJOR = 0;
inline constexpr uint16_t NP_VERSION_MINOR = 22;

// The browser's instance record; pdata belongs to the plug-in.
struct NPP_t {
  void* pdata;
  void* ndata;
};

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
};

struct NPSavedData {
  int32_t len;
  void* buf;
};

struct NPWindow;
struct NPPrint;

// The variables a browser asks the plug-in for (the ones answered here).
enum NPPVariable : int32_t {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
};

// The variables a plug-in may ask the browser for or set; none is used.
enum NPNVariable : int32_t {};

using NPP_NewProcPtr = NPError (*)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                                   char* argv[], NPSavedData* saved);
using NPP_DestroyProcPtr = NPError (*)(NPP instance, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError (*)(NPP instance, NPWindow* window);
using NPP_NewStreamProcPtr = NPError (*)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                         uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP instance, NPStream* stream, NPReason reason);
using NPP_StreamAsFileProcPtr = void (*)(NPP instance, NPStream* stream, const char* fname);
using NPP_WriteReadyProcPtr = int32_t (*)(NPP instance, NPStream* stream);
using NPP_WriteProcPtr = int32_t (*)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
using NPP_PrintProcPtr = void (*)(NPP instance, NPPrint* platformPrint);
using NPP_HandleEventProcPtr = int16_t (*)(NPP instance, void* event);
using NPP_URLNotifyProcPtr = void (*)(NPP instance, const char* url, NPReason reason, void* notifyData);
using NPP_GetValueProcPtr = NPError (*)(NPP instance, NPPVariable variable, void* ret_value);
using NPP_SetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);
// A slot the plug-in leaves empty.
using NPP_UnusedProcPtr = void (*)();

// The plug-in's table. `size` is set by the caller to the bytes it provides.
struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  NPP_UnusedProcPtr gotfocus;
  NPP_UnusedProcPtr lostfocus;
  NPP_UnusedProcPtr urlredirectnotify;
  NPP_UnusedProcPtr clearsitedata;
  NPP_UnusedProcPtr getsiteswithdata;
  NPP_UnusedProcPtr didComposite;
};

using NPN_MemAllocProcPtr = void* (*)(uint32_t size);
using NPN_MemFreeProcPtr = void (*)(void* ptr);
using NPN_GetStringIdentifierProcPtr = NPIdentifier (*)(const NPUTF8* name);
using NPN_UTF8FromIdentifierProcPtr = NPUTF8* (*)(NPIdentifier identifier);
using NPN_CreateObjectProcPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPN_RetainObjectProcPtr = NPObject* (*)(NPObject* obj);
using NPN_ReleaseObjectProcPtr = void (*)(NPObject* obj);
using NPN_ReleaseVariantValueProcPtr = void (*)(NPVariant* variant);
// A browser service the plug-in does not call.
using NPN_UnusedProcPtr = void (*)();

// The browser's table, in its published member order.
struct NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;
  NPN_UnusedProcPtr geturl;
  NPN_UnusedProcPtr posturl;
  NPN_UnusedProcPtr requestread;
  NPN_UnusedProcPtr newstream;
  NPN_UnusedProcPtr write;
  NPN_UnusedProcPtr destroystream;
  NPN_UnusedProcPtr status;
  NPN_UnusedProcPtr uagent;
  NPN_MemAllocProcPtr memalloc;
  NPN_MemFreeProcPtr memfree;
  NPN_UnusedProcPtr memflush;
  NPN_UnusedProcPtr reloadplugins;
  NPN_UnusedProcPtr getJavaEnv;
  NPN_UnusedProcPtr getJavaPeer;
  NPN_UnusedProcPtr geturlnotify;
  NPN_UnusedProcPtr posturlnotify;
  NPN_UnusedProcPtr getvalue;
  NPN_UnusedProcPtr setvalue;
  NPN_UnusedProcPtr invalidaterect;
  NPN_UnusedProcPtr invalidateregion;
  NPN_UnusedProcPtr forceredraw;
  NPN_GetStringIdentifierProcPtr getstringidentifier;
  NPN_UnusedProcPtr getstringidentifiers;
  NPN_UnusedProcPtr getintidentifier;
  NPN_UnusedProcPtr identifierisstring;
  NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
  NPN_UnusedProcPtr intfromidentifier;
  NPN_CreateObjectProcPtr createobject;
  NPN_RetainObjectProcPtr retainobject;
  NPN_ReleaseObjectProcPtr releaseobject;
  NPN_UnusedProcPtr invoke;
  NPN_UnusedProcPtr invokeDefault;
  NPN_UnusedProcPtr evaluate;
  NPN_UnusedProcPtr getproperty;
  NPN_UnusedProcPtr setproperty;
  NPN_UnusedProcPtr removeproperty;
  NPN_UnusedProcPtr hasproperty;
  NPN_UnusedProcPtr hasmethod;
  NPN_ReleaseVariantValueProcPtr releasevariantvalue;
  NPN_UnusedProcPtr setexception;
  NPN_UnusedProcPtr pushpopupsenabledstate;
  NPN_UnusedProcPtr poppopupsenabledstate;
  NPN_UnusedProcPtr enumerate;
  NPN_UnusedProcPtr pluginthreadasynccall;
  NPN_UnusedProcPtr construct;
  NPN_UnusedProcPtr getvalueforurl;
  NPN_UnusedProcPtr setvalueforurl;
  NPN_UnusedProcPtr getauthenticationinfo;
  NPN_UnusedProcPtr scheduletimer;
  NPN_UnusedProcPtr unscheduletimer;
  NPN_UnusedProcPtr popupcontextmenu;
  NPN_UnusedProcPtr convertpoint;
  NPN_UnusedProcPtr handleevent;
  NPN_UnusedProcPtr unfocusinstance;
  NPN_UnusedProcPtr urlredirectresponse;
};

// The smallest tables the entry points accept: the bytes through the last
// member the plug-in relies on (setvalue of its own table; through
// getauthenticationinfo of the browser's, the members of the interface
// version it was written for). A table whose size field is smaller is
// refused, so that nothing is read or written past its end.
inline constexpr size_t kMinPluginFuncsSize = offsetof(NPPluginFuncs, setvalue) + sizeof(NPP_SetValueProcPtr);
inline constexpr size_t kMinNetscapeFuncsSize =
    offsetof(NPNetscapeFuncs, getauthenticationinfo) + sizeof(NPN_UnusedProcPtr);

#if defined(__x86_64__)
static_assert(kMinPluginFuncsSize == 120 && kMinNetscapeFuncsSize == 392);
static_assert(sizeof(NPP_t) == 16 && offsetof(NPPluginFuncs, newp) == 8 && offsetof(NPPluginFuncs, getvalue) == 104);
static_assert(offsetof(NPNetscapeFuncs, memalloc) == 72 && offsetof(NPNetscapeFuncs, memfree) == 80 &&
              offsetof(NPNetscapeFuncs, getstringidentifier) == 176 &&
              offsetof(NPNetscapeFuncs, utf8fromidentifier) == 208 && offsetof(NPNetscapeFuncs, createobject) == 224 &&
              offsetof(NPNetscapeFuncs, retainobject) == 232 && offsetof(NPNetscapeFuncs, releaseobject) == 240 &&
              offsetof(NPNetscapeFuncs, releasevariantvalue) == 312);
#elif defined(__i386__)
static_assert(kMinPluginFuncsSize == 60 && kMinNetscapeFuncsSize == 196);
#endif
