/*
 * Helpers that build script arguments, and a fixture that drives the library only through its
 * function tables. SetUp resets the test browser and runs NP_Initialize with a fresh browser table
 * and a zeroed plug-in table. NewInstance and ScriptObject record each instance and each reference
 * they hand out in instances_ and held_. TearDown destroys instances whose pdata is still set,
 * releases the references still held, and shuts the library down unless Shutdown already did; it
 * then checks the browser's object, reference and block counts. Call goes straight to the object's
 * class functions and frees the result variant before it returns.
 */
#include "tests/plugin/PluginFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessaline::test {

NPVariant Str(const std::string& text) {
  NPVariant v;
  STRINGN_TO_NPVARIANT(text.data(), static_cast<uint32_t>(text.size()), v);
  return v;
}

NPVariant Str(const char* text) {
  NPVariant v;
  STRINGN_TO_NPVARIANT(text, static_cast<uint32_t>(std::strlen(text)), v);
  return v;
}

NPVariant Int(int32_t value) {
  NPVariant v;
  v.type = NPVariantType_Int32;
  v.value.intValue = value;
  return v;
}

NPVariant Dbl(double value) {
  NPVariant v;
  v.type = NPVariantType_Double;
  v.value.doubleValue = value;
  return v;
}

NPVariant Null() {
  NPVariant v;
  NULL_TO_NPVARIANT(v);
  return v;
}

// Eight lower-case hexadecimal digits in parentheses: 0x1f gives "(0x0000001f)", 12 characters
// plus the terminator, which fits the 16-byte buffer.
std::string CodeSuffix(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "(0x%08x)", code);
  return text;
}

void PluginTest::SetUp() {
  // Reset first, so that counts left by an earlier test do not reach TearDown's checks.
  browser().Reset();
  table_ = browser().Table();
  // Zeroed apart from its size, so every entry a test calls must have come from NP_Initialize.
  plugin_ = NPPluginFuncs{};
  plugin_.size = sizeof(NPPluginFuncs);
  ASSERT_EQ(library().Initialize(&table_, &plugin_), NPERR_NO_ERROR);
}

void PluginTest::TearDown() {
  // Instances the test already destroyed have null pdata, which Destroy checks, so they are not
  // destroyed twice.
  for (const auto& instance : instances_) {
    if (instance->pdata != nullptr) {
      EXPECT_EQ(plugin_.destroy(instance.get(), nullptr), NPERR_NO_ERROR);
    }
  }
  // References are released before shutdown; the checks then require every created object to be
  // deallocated, no misused reference and no block left live.
  for (NPObject* object : held_) browser().Release(object);
  if (!shut_down_) {
    EXPECT_EQ(library().Shutdown(), NPERR_NO_ERROR);
  }
  EXPECT_EQ(browser().LiveObjects(), 0u);
  EXPECT_EQ(browser().Deallocations(), browser().Creations());
  EXPECT_EQ(browser().BadReferences(), 0u);
  EXPECT_EQ(browser().LiveBlocks(), 0u);
  EXPECT_EQ(browser().BadFrees(), 0u);
}

void PluginTest::Shutdown() {
  // The flag is set before the call, so TearDown never shuts down a second time, even if this
  // expectation fails.
  shut_down_ = true;
  EXPECT_EQ(library().Shutdown(), NPERR_NO_ERROR);
}

NPP PluginTest::NewInstance() {
  // Each NPP_t is held by unique_ptr, so the NPP handed out stays valid as the vector grows.
  instances_.push_back(std::make_unique<NPP_t>(NPP_t{nullptr, nullptr}));
  NPP instance = instances_.back().get();
  char mime[] = "application/npKeyvane";
  // Mode 1 with no arguments; newp must set pdata.
  EXPECT_EQ(plugin_.newp(mime, instance, 1, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR);
  EXPECT_NE(instance->pdata, nullptr);
  return instance;
}

void PluginTest::Destroy(NPP instance) {
  NPSavedData* saved = nullptr;
  EXPECT_EQ(plugin_.destroy(instance, &saved), NPERR_NO_ERROR);
  // Destroy must hand back no saved data and clear pdata.
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(instance->pdata, nullptr);
}

NPObject* PluginTest::ScriptObject(NPP instance) {
  NPObject* object = nullptr;
  EXPECT_EQ(plugin_.getvalue(instance, NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
  // Only a non-null object is recorded, so a failed request leaves nothing to release.
  if (object != nullptr) held_.push_back(object);
  return object;
}

void PluginTest::Drop(NPObject* object) {
  const auto at = std::find(held_.begin(), held_.end(), object);
  // Dropping an object the test holds no reference to stops the test here, before any release.
  ASSERT_NE(at, held_.end());
  held_.erase(at);
  browser().Release(object);
}

Answer PluginTest::Call(NPObject* object, const char* method, const std::vector<NPVariant>& args) {
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  Answer answer;
  // No arguments are passed as a null argv with a count of 0.
  const NPVariant* argv = args.empty() ? nullptr : args.data();
  const auto count = static_cast<uint32_t>(args.size());
  answer.ok = method == nullptr
                  ? object->_class->invokeDefault(object, argv, count, &result)
                  : object->_class->invoke(object, browser().StringIdentifier(method), argv, count, &result);
  answer.type = result.type;
  if (result.type == NPVariantType_String) {
    const NPString& text = result.value.stringValue;
    // ReleaseVariantValue below frees the string through the browser, so it must have been
    // allocated there.
    EXPECT_TRUE(browser().Owns(text.UTF8Characters)) << "a value handed to script must come from NPN_MemAlloc";
    answer.text.assign(text.UTF8Characters, text.UTF8Length);
  } else if (result.type == NPVariantType_Bool) {
    answer.flag = result.value.boolValue;
  }
  // Freed whatever the call returned; the text was copied into the answer first.
  browser().ReleaseVariantValue(&result);
  return answer;
}

std::string PluginTest::LastErrorDesc(NPObject* object) {
  const Answer answer = Call(object, "GetLastErrorDesc");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.type, NPVariantType_String);
  return answer.text;
}

}  // namespace tessaline::test
