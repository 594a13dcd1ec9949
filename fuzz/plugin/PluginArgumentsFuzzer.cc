// Script arguments of every type and value through the scriptable object's
// argument conversions and the adaptors whose agent work stays in memory,
// with a minimal browser whose allocator records every block. Rules:
// - a string argument's copy holds exactly its bytes; a number is accepted
//   exactly when its value truncated toward zero fits 32 bits, and then
//   converts to that value;
// - a method answers true with a string from the browser's allocator (string
//   methods) or the boolean true (boolean methods); false with null or the
//   boolean false; a name that is not a method answers false and void, and
//   only the twelve names are methods;
// - a boolean method that answers true had arguments of its shape;
// - once the answer is released no block is left.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/storage/Database.h"
#include "plugin/EntryPoints.h"
#include "plugin/VariantConversions.h"

namespace {

void Check(bool condition, const char* rule) {
  if (!condition) {
    std::fprintf(stderr, "rule broken: %s\n", rule);
    abort();
  }
}

std::map<void*, uint32_t>& Blocks() {
  static std::map<void*, uint32_t> blocks;
  return blocks;
}

void* MemAlloc(uint32_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  Blocks()[block] = size;
  return block;
}

void MemFree(void* block) {
  Check(Blocks().erase(block) == 1, "only the browser's blocks are freed");
  free(block);
}

// An identifier is the address of its interned name.
std::set<std::string>& Names() {
  static std::set<std::string> names;
  return names;
}

NPIdentifier Identifier(const std::string& name) {
  return const_cast<std::string*>(&*Names().insert(name).first);
}

NPUTF8* UTF8FromIdentifier(NPIdentifier identifier) {
  const auto* name = static_cast<std::string*>(identifier);
  auto* text = static_cast<NPUTF8*>(MemAlloc(static_cast<uint32_t>(name->size() + 1)));
  std::memcpy(text, name->c_str(), name->size() + 1);
  return text;
}

NPObject* CreateObject(NPP npp, NPClass* aClass) {
  NPObject* object = aClass->allocate(npp, aClass);
  object->_class = aClass;
  object->referenceCount = 1;
  return object;
}

NPObject* RetainObject(NPObject* object) {
  ++object->referenceCount;
  return object;
}

void ReleaseObject(NPObject* object) {
  if (--object->referenceCount == 0) object->_class->deallocate(object);
}

struct Library {
  NPPluginFuncs plugin{};
  Library() {
    // Nothing here reaches storage, but should it, it stays private.
    static std::string root = std::filesystem::temp_directory_path().string() + "/tessaline-fuzz-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) abort();
    setenv("XDG_DATA_HOME", (root + "/user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // no session bus: no keyring reached
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("TESSALINE_MACHINE_DIR", (root + "/machine").c_str(), 1);
    tessaline::storage::Database::CloseAll();
    NPNetscapeFuncs browser{};
    browser.size = sizeof browser;
    browser.version = 22;
    browser.memalloc = MemAlloc;
    browser.memfree = MemFree;
    browser.utf8fromidentifier = UTF8FromIdentifier;
    browser.createobject = CreateObject;
    browser.retainobject = RetainObject;
    browser.releaseobject = ReleaseObject;
    plugin.size = sizeof plugin;
    Check(NP_Initialize(&browser, &plugin) == NPERR_NO_ERROR, "the library starts");
  }
};

const Library& Started() {
  static Library library;
  return library;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <typename T>
  T Value() {
    T value{};
    const size_t n = std::min(sizeof(T), size_ - std::min(at_, size_));
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  std::string Text() {
    const size_t wanted = Byte();
    const size_t n = std::min(wanted, size_ - std::min(at_, size_));
    std::string text(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

enum class Kind { kString, kBool };

struct Method {
  const char* name;
  Kind kind;
};

// The methods whose agent work needs no provider, store or key.
constexpr Method kMethods[] = {
    {"VEXA_SetCSPInfo", Kind::kBool},     {"VEXA_SetKeyAlgorithm", Kind::kBool}, {"VEXA_GetVersion", Kind::kString},
    {"VEXA_GetContainer", Kind::kString}, {"GetLastErrorDesc", Kind::kString},   {"VEXA_GetCSPInfo", Kind::kString},
    {"NoSuchMethod", Kind::kString},
};

const char* const kAllMethods[] = {
    "VEXA_GetCSPInfo",       "VEXA_GetAllCertInfo",        "VEXA_SetCSPInfo",
    "VEXA_SetKeyAlgorithm",  "VEXA_GetVersion",            "VEXA_GetContainer",
    "VEXA_ImportSignCert",   "VEXA_PKCS10CertRequisition", "VEXA_PKCS10CertRequisitionwithMD5",
    "VEXA_HavePermissiontoGenerateKeyPair", "VEXA_ImportEncryptCert", "GetLastErrorDesc",
};

void CheckConversions(const NPVariant& arg) {
  using namespace tessaline::plugin;
  if (arg.type == NPVariantType_String) {
    std::string copy;
    Check(ConverNPStringtoNULLEndString(arg.value.stringValue, &copy) == S_OK, "a string copies");
    Check(copy.size() == arg.value.stringValue.UTF8Length &&
              std::memcmp(copy.data(), arg.value.stringValue.UTF8Characters, copy.size()) == 0,
          "the copy holds exactly the bytes");
  }
  const bool number = IsNumberVariant(arg);
  if (arg.type == NPVariantType_Double) {
    const double truncated = std::trunc(arg.value.doubleValue);
    const bool fits = truncated >= -2147483648.0 && truncated <= 2147483647.0;
    Check(number == fits, "a double is a number exactly when it fits");
    if (fits) Check(NPVariantToLong(arg) == static_cast<int32_t>(truncated), "truncated toward zero");
  } else if (arg.type == NPVariantType_Int32) {
    Check(number && NPVariantToLong(arg) == arg.value.intValue, "an integer is itself");
  } else {
    Check(!number && NPVariantToLong(arg) == -1, "other types are no number");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Library& library = Started();
  NPP_t instance{nullptr, nullptr};
  char mime[] = "application/npKeyvane";
  Check(library.plugin.newp(mime, &instance, 1, 0, nullptr, nullptr, nullptr) == NPERR_NO_ERROR, "an instance");
  NPObject* object = nullptr;
  Check(library.plugin.getvalue(&instance, NPPVpluginScriptableNPObject, &object) == NPERR_NO_ERROR, "an object");

  Reader in(data, size);
  NPObject dummy{};
  while (!in.empty()) {
    const Method& method = kMethods[in.Byte() % std::size(kMethods)];
    const size_t count = in.Byte() % 5;
    std::vector<std::string> texts;
    texts.reserve(count);
    std::vector<NPVariant> args(count);
    for (NPVariant& arg : args) {
      arg.type = static_cast<NPVariantType>(in.Byte() % 7);
      switch (arg.type) {
        case NPVariantType_Bool: arg.value.boolValue = in.Byte() & 1; break;
        case NPVariantType_Int32: arg.value.intValue = in.Value<int32_t>(); break;
        case NPVariantType_Double: arg.value.doubleValue = in.Value<double>(); break;
        case NPVariantType_String:
          texts.push_back(in.Text());
          arg.value.stringValue = NPString{texts.back().data(), static_cast<uint32_t>(texts.back().size())};
          break;
        case NPVariantType_Object: arg.value.objectValue = &dummy; break;
        default: arg.value.objectValue = nullptr; break;
      }
      CheckConversions(arg);
    }

    const std::string name = method.name;
    const bool known = name != "NoSuchMethod";
    Check(object->_class->hasMethod(object, Identifier(name)) == known, "HasMethod knows the method");
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const bool ok = object->_class->invoke(object, Identifier(name), args.data(), static_cast<uint32_t>(count),
                                           &result);
    if (!known) {
      Check(!ok && result.type == NPVariantType_Void, "no method, no answer");
    } else if (method.kind == Kind::kBool) {
      Check(result.type == NPVariantType_Bool && result.value.boolValue == ok, "a boolean answer");
      if (ok && name == "VEXA_SetCSPInfo") {
        Check(count == 2 && tessaline::plugin::IsNumberVariant(args[0]) && args[1].type == NPVariantType_String,
              "accepted arguments have the method's shape");
      }
      if (ok && name == "VEXA_SetKeyAlgorithm") {
        Check(count == 1 && args[0].type == NPVariantType_String, "accepted arguments have the method's shape");
      }
    } else if (ok) {
      Check(result.type == NPVariantType_String && Blocks().count(const_cast<char*>(
                                                        result.value.stringValue.UTF8Characters)) == 1,
            "a string answer from the browser's allocator");
      Check(std::strlen(result.value.stringValue.UTF8Characters) == result.value.stringValue.UTF8Length,
            "its length without the NUL");
      if (name == "VEXA_GetVersion") Check(count == 0, "the version takes no argument");
      MemFree(const_cast<char*>(result.value.stringValue.UTF8Characters));
    } else {
      Check(result.type == NPVariantType_Null, "a failed string method answers null");
    }
    Check(Blocks().empty(), "nothing is left once the answer is released");
  }

  // Arbitrary names: only the twelve are methods.
  // A browser hands names over as C text, so a name ends at its first NUL.
  Reader names(data, size);
  std::string name = names.Text();
  name.resize(std::strlen(name.c_str()));
  bool listed = false;
  for (const char* method : kAllMethods) listed = listed || name == method;
  Check(object->_class->hasMethod(object, Identifier(name)) == listed, "only the twelve names are methods");

  ReleaseObject(object);
  Check(library.plugin.destroy(&instance, nullptr) == NPERR_NO_ERROR, "the instance goes");
  Check(Blocks().empty(), "nothing is left");
  return 0;
}
