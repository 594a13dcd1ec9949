/*
 * Stands in for the browser side of the plug-in interface inside one test process.
 * PluginLibrary::Get loads the plug-in once and resolves its exports. TestBrowser is a single
 * static instance, and the static callbacks it places in the function table reach it through Get.
 * MemAlloc and MemFree record every block in blocks_, so a leak shows up as a live block and a
 * foreign or repeated free shows up as a bad free. CreateObject, RetainObject and ReleaseObject
 * keep live_objects_ in step with each object's reference count. Reset clears counters and failure
 * switches but keeps blocks, objects and identifiers.
 */
#include "tests/plugin/TestBrowser.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessaline::test {
namespace {

// Aborts the whole test program when an export is missing, because every later step of every test
// would go through the missing pointer.
template <typename Function>
void Resolve(void* library, const char* name, Function* function) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "the plug-in does not export %s\n", name);
    std::abort();
  }
  *function = reinterpret_cast<Function>(symbol);
}

}  // namespace

const PluginLibrary& PluginLibrary::Get() {
  // The lambda runs once, on the first call, under the thread-safe static initialisation C++
  // guarantees. RTLD_NOW resolves every symbol of the library at load time, so an unresolved
  // import fails here rather than inside a test. No dlclose is ever made.
  static const PluginLibrary library = [] {
    void* handle = dlopen(TESSALINE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load the plug-in: %s\n", dlerror());
      std::abort();
    }
    PluginLibrary loaded{};
    Resolve(handle, "NP_GetEntryPoints", &loaded.GetEntryPoints);
    Resolve(handle, "NP_Initialize", &loaded.Initialize);
    Resolve(handle, "NP_Shutdown", &loaded.Shutdown);
    Resolve(handle, "NP_GetMIMEDescription", &loaded.GetMIMEDescription);
    Resolve(handle, "NP_GetValue", &loaded.GetValue);
    Resolve(handle, "NP_GetPluginVersion", &loaded.GetPluginVersion);
    Resolve(handle, "NP_Install", &loaded.Install);
    return loaded;  // the library stays loaded for the program's life
  }();
  return library;
}

TestBrowser& TestBrowser::Get() {
  static TestBrowser browser;
  return browser;
}

// Fields not set here stay zeroed by value-initialisation, so a call through any other service
// goes through a null pointer. SIZE lets a test offer a table that is shorter than the struct.
NPNetscapeFuncs TestBrowser::Table(uint16_t size) const {
  NPNetscapeFuncs table{};
  table.size = size;
  table.version = 22;
  table.memalloc = MemAlloc;
  table.memfree = MemFree;
  table.getstringidentifier = GetStringIdentifier;
  table.utf8fromidentifier = UTF8FromIdentifier;
  table.createobject = CreateObject;
  table.retainobject = RetainObject;
  table.releaseobject = ReleaseObject;
  table.releasevariantvalue = ReleaseVariant;
  return table;
}

// blocks_, live_objects_ and the identifier maps are left as they are, so anything still live from
// an earlier test is still seen.
void TestBrowser::Reset() {
  bad_frees_ = 0;
  allocations_left_ = -1;
  fail_creation_ = false;
  creations_ = 0;
  deallocations_ = 0;
  bad_references_ = 0;
}

// allocations_left_ of -1 never fails; a positive count is lowered on each success; 0 fails. For
// example, after FailAllocationsAfter(1) the first call lowers the count to 0 and succeeds, and
// the second returns null. A size of 0 still gets a real one-byte block, so it can be recorded and
// freed like any other.
void* TestBrowser::MemAlloc(uint32_t size) {
  TestBrowser& self = Get();
  if (self.allocations_left_ == 0) return nullptr;
  if (self.allocations_left_ > 0) --self.allocations_left_;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) self.blocks_[block] = size;
  return block;
}

// A pointer that is not recorded is counted and never passed to free. This covers null, a block
// freed twice, and memory that did not come from MemAlloc.
void TestBrowser::MemFree(void* block) {
  TestBrowser& self = Get();
  if (self.blocks_.erase(block) == 0) {
    ++self.bad_frees_;
    return;
  }
  std::free(block);
}

// Returns the same pointer every time for equal text, so the plug-in can compare identifiers by
// address. The record stays owned by the map for the program's life.
NPIdentifier TestBrowser::StringIdentifier(const std::string& name) {
  auto& slot = string_identifiers_[name];
  if (!slot) {
    slot = std::make_unique<Identifier>(Identifier{true, name, 0});
    identifiers_.insert(slot.get());
  }
  return slot.get();
}

// Integer identifiers live in their own map, so IntIdentifier(0) never equals any string
// identifier.
NPIdentifier TestBrowser::IntIdentifier(int32_t value) {
  auto& slot = int_identifiers_[value];
  if (!slot) {
    slot = std::make_unique<Identifier>(Identifier{false, {}, value});
    identifiers_.insert(slot.get());
  }
  return slot.get();
}

NPIdentifier TestBrowser::GetStringIdentifier(const NPUTF8* name) {
  return name != nullptr ? Get().StringIdentifier(name) : nullptr;
}

// Gives null for a pointer this browser never handed out and for integer identifiers. The copy,
// terminator included, comes from MemAlloc, so it is subject to FailAllocationsAfter and has to go
// back through memfree.
NPUTF8* TestBrowser::UTF8FromIdentifier(NPIdentifier identifier) {
  TestBrowser& self = Get();
  auto* record = static_cast<Identifier*>(identifier);
  if (self.identifiers_.count(record) == 0 || !record->is_string) return nullptr;
  auto* text = static_cast<NPUTF8*>(MemAlloc(static_cast<uint32_t>(record->text.size() + 1)));
  if (text != nullptr) std::memcpy(text, record->text.c_str(), record->text.size() + 1);
  return text;
}

// _class and referenceCount are set after allocate returns, overriding whatever the class's
// allocate wrote. An object only counts as live once it is in live_objects_.
NPObject* TestBrowser::CreateObject(NPP npp, NPClass* aClass) {
  TestBrowser& self = Get();
  if (self.fail_creation_ || aClass == nullptr || aClass->allocate == nullptr) return nullptr;
  NPObject* object = aClass->allocate(npp, aClass);
  if (object == nullptr) return nullptr;
  object->_class = aClass;
  object->referenceCount = 1;
  self.live_objects_.insert(object);
  ++self.creations_;
  return object;
}

// Retaining an object that is not live only bumps bad_references_ and leaves its memory untouched.
NPObject* TestBrowser::RetainObject(NPObject* object) {
  if (Get().live_objects_.count(object) == 0) {
    ++Get().bad_references_;
    return object;
  }
  ++object->referenceCount;
  return object;
}

// The object leaves live_objects_ before deallocate runs, so a release made from inside deallocate
// counts as a bad reference instead of deallocating a second time.
void TestBrowser::ReleaseObject(NPObject* object) {
  TestBrowser& self = Get();
  if (self.live_objects_.count(object) == 0) {
    ++self.bad_references_;
    return;
  }
  if (--object->referenceCount != 0) return;
  self.live_objects_.erase(object);
  ++self.deallocations_;
  object->_class->deallocate(object);
}

// Reports 0 for an object that is not live, without reading its memory.
uint32_t TestBrowser::ReferenceCount(const NPObject* object) const {
  return live_objects_.count(const_cast<NPObject*>(object)) != 0 ? object->referenceCount : 0;
}

// A string goes through MemFree, so one the plug-in did not get from this allocator shows as a bad
// free. The variant is left Void either way.
void TestBrowser::ReleaseVariant(NPVariant* variant) {
  if (variant->type == NPVariantType_String) {
    MemFree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
  } else if (variant->type == NPVariantType_Object) {
    ReleaseObject(variant->value.objectValue);
  }
  VOID_TO_NPVARIANT(*variant);
}

void TestBrowser::ReleaseVariantValue(NPVariant* variant) { ReleaseVariant(variant); }

}  // namespace tessaline::test
