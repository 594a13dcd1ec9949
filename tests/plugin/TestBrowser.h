// A browser for the plug-in tests: it loads the library with dlopen as a
// browser does and provides the browser's side of the interface — its
// function table, an allocator that records every block, string and
// integer identifiers, and objects with reference counting, deallocated at
// zero. Everything it sees that a real browser would not tolerate (a free
// of an unknown block, a release of a dead object, a second deallocation)
// is counted, and each test ends by checking that nothing is left.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/EntryPoints.h"

namespace tessaline::test {

// The library's exports, as the browser resolves them.
struct PluginLibrary {
  decltype(&NP_GetEntryPoints) GetEntryPoints;
  decltype(&NP_Initialize) Initialize;
  decltype(&NP_Shutdown) Shutdown;
  decltype(&NP_GetMIMEDescription) GetMIMEDescription;
  decltype(&NP_GetValue) GetValue;
  decltype(&NP_GetPluginVersion) GetPluginVersion;
  decltype(&NP_Install) Install;

  // Loaded once per test program; aborts when the library cannot be loaded.
  static const PluginLibrary& Get();
};

class TestBrowser {
 public:
  static TestBrowser& Get();

  // The browser's function table: version 0.22, every service the tests
  // provide, SIZE as the size field.
  NPNetscapeFuncs Table(uint16_t size = sizeof(NPNetscapeFuncs)) const;

  // Allocator.
  bool Owns(const void* block) const { return blocks_.count(block) != 0; }
  size_t LiveBlocks() const { return blocks_.size(); }
  size_t BadFrees() const { return bad_frees_; }
  // The next COUNT allocations succeed, every later one fails (-1: none fails).
  void FailAllocationsAfter(int count) { allocations_left_ = count; }

  // Identifiers, as script names them.
  NPIdentifier StringIdentifier(const std::string& name);
  NPIdentifier IntIdentifier(int32_t value);

  // Objects.
  void FailObjectCreation(bool fail) { fail_creation_ = fail; }
  size_t LiveObjects() const { return live_objects_.size(); }
  uint32_t ReferenceCount(const NPObject* object) const;
  size_t Deallocations() const { return deallocations_; }
  size_t BadReferences() const { return bad_references_; }  // retains or releases of dead objects
  size_t Creations() const { return creations_; }
  void Release(NPObject* object) { ReleaseObject(object); }
  // Frees what a variant the plug-in handed over holds.
  void ReleaseVariantValue(NPVariant* variant);

  // Forgets counters and failure settings; identifiers stay, as in a browser.
  void Reset();

 private:
  TestBrowser() = default;

  static void* MemAlloc(uint32_t size);
  static void MemFree(void* block);
  static NPIdentifier GetStringIdentifier(const NPUTF8* name);
  static NPUTF8* UTF8FromIdentifier(NPIdentifier identifier);
  static NPObject* CreateObject(NPP npp, NPClass* aClass);
  static NPObject* RetainObject(NPObject* object);
  static void ReleaseObject(NPObject* object);
  static void ReleaseVariant(NPVariant* variant);

  struct Identifier {
    bool is_string;
    std::string text;
    int32_t number;
  };

  std::map<const void*, size_t> blocks_;
  size_t bad_frees_ = 0;
  int allocations_left_ = -1;
  std::map<std::string, std::unique_ptr<Identifier>> string_identifiers_;
  std::map<int32_t, std::unique_ptr<Identifier>> int_identifiers_;
  std::set<Identifier*> identifiers_;
  bool fail_creation_ = false;
  std::set<NPObject*> live_objects_;
  size_t creations_ = 0;
  size_t deallocations_ = 0;
  size_t bad_references_ = 0;
};

}  // namespace tessaline::test
