/*
 * Keeps the plug-in's own copy of the browser's function table and wraps each browser call in a
 * check that the entry is present, returning null or doing nothing otherwise. CopyBrowserFunctions
 * must run before any wrapper can reach the browser; until then every entry is null.
 */
#include "plugin/BrowserFunctions.h"

#include <algorithm>
#include <cstring>

namespace tessaline::plugin {
namespace {

NPNetscapeFuncs g_browser_functions{};

}  // namespace

const NPNetscapeFuncs& BrowserFunctions() { return g_browser_functions; }

void CopyBrowserFunctions(const NPNetscapeFuncs& table) {
  // Cleared first, so entries beyond a shorter table's SIZE stay null.
  g_browser_functions = NPNetscapeFuncs{};
  // Copies at most the whole record; a table of size 40 fills 40 bytes and leaves the rest zero.
  const size_t count = std::min<size_t>(table.size, sizeof(NPNetscapeFuncs));
  std::memcpy(&g_browser_functions, &table, count);
}

}  // namespace tessaline::plugin

using tessaline::plugin::BrowserFunctions;

void* NPN_MemAlloc(uint32_t size) {
  const auto fn = BrowserFunctions().memalloc;
  return fn != nullptr ? fn(size) : nullptr;
}

void NPN_MemFree(void* ptr) {
  const auto fn = BrowserFunctions().memfree;
  if (fn != nullptr && ptr != nullptr) fn(ptr);
}

NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier) {
  const auto fn = BrowserFunctions().utf8fromidentifier;
  return fn != nullptr && identifier != nullptr ? fn(identifier) : nullptr;
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
  const auto fn = BrowserFunctions().createobject;
  return fn != nullptr ? fn(npp, aClass) : nullptr;
}

NPObject* NPN_RetainObject(NPObject* obj) {
  const auto fn = BrowserFunctions().retainobject;
  return fn != nullptr && obj != nullptr ? fn(obj) : nullptr;
}

void NPN_ReleaseObject(NPObject* obj) {
  const auto fn = BrowserFunctions().releaseobject;
  if (fn != nullptr && obj != nullptr) fn(obj);
}
