// The library as a browser starts and stops it: the function tables and
// their size and version checks, the texts it answers before and after
// start, the instance callbacks, and the scriptable object's lifetime in
// every order a browser may choose.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/plugin/PluginFixture.h"

namespace tessaline::test {
namespace {

// Fill byte for pattern tables: any byte the library writes then differs from it.
constexpr unsigned char kPattern = 0xA5;

// A table of exactly SIZE bytes (so that AddressSanitizer sees any access
// past it), filled with a pattern, its size field set to SIZE.
std::unique_ptr<unsigned char[]> PatternTable(uint16_t size) {
  auto table = std::make_unique<unsigned char[]>(size);
  std::memset(table.get(), kPattern, size);
  // Only the first two bytes get the size, in host byte order, which is where both NPAPI tables
  // keep their uint16_t size field; every later byte keeps the pattern.
  std::memcpy(table.get(), &size, sizeof size);
  return table;
}

// True when every byte in the half-open range [from, to) still holds kPattern; an empty range is
// true.
bool Untouched(const unsigned char* table, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (table[i] != kPattern) return false;
  }
  return true;
}

using EntryPointsTest = PluginTest;

TEST_F(EntryPointsTest, PluginTableBelowItsMinimumIsRefusedUntouched) {
  // The same checks run through both entry points that fill the plug-in table: the two-argument
  // NP_Initialize and NP_GetEntryPoints.
  for (const bool through_initialize : {false, true}) {
    SCOPED_TRACE(through_initialize ? "NP_Initialize" : "NP_GetEntryPoints");
    // One byte short of the minimum: the refusal must leave the size field as given and write
    // nothing after it, so bytes 2 up to the end must still hold the pattern.
    auto small = PatternTable(kMinPluginFuncsSize - 1);
    auto* funcs = reinterpret_cast<NPPluginFuncs*>(small.get());
    NPNetscapeFuncs browser_table = browser().Table();
    const NPError refused =
        through_initialize ? library().Initialize(&browser_table, funcs) : library().GetEntryPoints(funcs);
    EXPECT_EQ(refused, NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(funcs->size, kMinPluginFuncsSize - 1);
    EXPECT_TRUE(Untouched(small.get(), 2, kMinPluginFuncsSize - 1));

    // A table of exactly the minimum is accepted, and its size field keeps the caller's value.
    auto exact = PatternTable(kMinPluginFuncsSize);
    funcs = reinterpret_cast<NPPluginFuncs*>(exact.get());
    const NPError accepted =
        through_initialize ? library().Initialize(&browser_table, funcs) : library().GetEntryPoints(funcs);
    EXPECT_EQ(accepted, NPERR_NO_ERROR);
    EXPECT_EQ(funcs->size, kMinPluginFuncsSize);
    EXPECT_EQ(funcs->version, 22);
    // The filled entries must be the very functions the fixture's full-size table received in
    // SetUp.
    EXPECT_EQ(funcs->newp, plugin().newp);
    EXPECT_EQ(funcs->getvalue, plugin().getvalue);
    EXPECT_EQ(funcs->setvalue, plugin().setvalue);
    // The field held the pattern before the call, so a null here shows the library wrote it.
    EXPECT_EQ(funcs->javaClass, nullptr);
  }
  EXPECT_EQ(library().GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

TEST_F(EntryPointsTest, BrowserTableIsCheckedForSizeAndVersion) {
  // The minimums depend on pointer width; each 32-bit figure is half the 64-bit one.
  EXPECT_EQ(kMinNetscapeFuncsSize, sizeof(void*) == 8 ? 392u : 196u);
  EXPECT_EQ(kMinPluginFuncsSize, sizeof(void*) == 8 ? 120u : 60u);
  // Both tables null is refused.
  EXPECT_EQ(library().Initialize(nullptr, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

  // A table of exactly the minimum is read no further than its end.
  const NPNetscapeFuncs full = browser().Table();
  // A heap copy cut to exactly the minimum, so any read past the minimum leaves the allocation.
  auto exact = std::make_unique<unsigned char[]>(kMinNetscapeFuncsSize);
  std::memcpy(exact.get(), &full, kMinNetscapeFuncsSize);
  auto* table = reinterpret_cast<NPNetscapeFuncs*>(exact.get());
  table->size = kMinNetscapeFuncsSize;
  // A null plug-in table is accepted here, so only the browser table's size decides the result.
  EXPECT_EQ(library().Initialize(table, nullptr), NPERR_NO_ERROR);
  // All the bytes are still there, yet a size field one below the minimum is refused.
  table->size = kMinNetscapeFuncsSize - 1;
  EXPECT_EQ(library().Initialize(table, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

  struct {
    uint16_t version;
    NPError expected;
  } const kVersions[] = {{0x0016, NPERR_NO_ERROR}, {0x00FF, NPERR_NO_ERROR},
                         {0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR}, {0x1B00, NPERR_INCOMPATIBLE_VERSION_ERROR}};
  // 0x0016 and 0x00FF pass, while 0x0100 and 0x1B00 are refused as an incompatible version.
  for (const auto& c : kVersions) {
    NPNetscapeFuncs versioned = browser().Table();
    versioned.version = c.version;
    EXPECT_EQ(library().Initialize(&versioned, nullptr), c.expected) << std::hex << c.version;
  }
}

TEST_F(EntryPointsTest, TextsBeforeAndAfterStart) {
  EXPECT_STREQ(library().GetMIMEDescription(), "application/npKeyvane:*:npKeyvane certificate utilities");
  EXPECT_STREQ(library().GetPluginVersion(), "3.2.0.3");
  const char* text = nullptr;
  EXPECT_EQ(library().GetValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "DOZuzovozUzav");
  EXPECT_EQ(library().GetValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "NPRuntime scriptability API test plugin");
  // With a null instance, a null out pointer is refused, and so is the scriptable object, which
  // needs an instance.
  EXPECT_NE(library().GetValue(nullptr, NPPVpluginNameString, nullptr), NPERR_NO_ERROR);
  EXPECT_NE(library().GetValue(nullptr, NPPVpluginScriptableNPObject, &text), NPERR_NO_ERROR);

  // Once an instance exists, its own getvalue gives the same texts and also reports that XEmbed is
  // needed.
  NPP instance = NewInstance();
  EXPECT_EQ(plugin().getvalue(instance, NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "DOZuzovozUzav");
  EXPECT_EQ(plugin().getvalue(instance, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "NPRuntime scriptability API test plugin");
  NPBool xembed = false;
  EXPECT_EQ(plugin().getvalue(instance, NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
  EXPECT_TRUE(xembed);
  EXPECT_EQ(plugin().getvalue(instance, static_cast<NPPVariable>(3), &text), NPERR_GENERIC_ERROR);
  // The instance is valid here, so a null out pointer is a generic error, not an instance error.
  EXPECT_EQ(plugin().getvalue(instance, NPPVpluginScriptableNPObject, nullptr), NPERR_GENERIC_ERROR);
}

TEST_F(EntryPointsTest, InstanceCallbacksAnswerAsTheBrowserExpects) {
  NPP instance = NewInstance();
  char data[100] = {};
  // A write reports all 100 bytes consumed; the stream, window, value and event callbacks succeed
  // even with null arguments.
  EXPECT_EQ(plugin().write(instance, nullptr, 0, 100, data), 100);
  EXPECT_EQ(plugin().writeready(instance, nullptr), 0x0FFFFFFF);
  EXPECT_EQ(plugin().setwindow(instance, nullptr), NPERR_NO_ERROR);
  uint16_t stype = 0;
  EXPECT_EQ(plugin().newstream(instance, nullptr, nullptr, false, &stype), NPERR_NO_ERROR);
  EXPECT_EQ(plugin().destroystream(instance, nullptr, 0), NPERR_NO_ERROR);
  EXPECT_EQ(plugin().setvalue(instance, NPNVariable{}, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(plugin().event(instance, nullptr), 0);
  // These callbacks return nothing; they must only return without failing on null arguments.
  plugin().asfile(instance, nullptr, "file");
  plugin().print(instance, nullptr);
  plugin().urlnotify(instance, "https://example.test/", 0, nullptr);

  // Without an instance.
  char mime[] = "application/npKeyvane";
  // Each NPError callback answers NPERR_INVALID_INSTANCE_ERROR for a null instance; writeready and
  // write return that same code as their count, and event returns 0.
  EXPECT_EQ(plugin().newp(mime, nullptr, 1, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().newstream(nullptr, nullptr, nullptr, false, &stype), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().destroystream(nullptr, nullptr, 0), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().writeready(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().write(nullptr, nullptr, 0, 100, data), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().getvalue(nullptr, NPPVpluginNameString, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().setvalue(nullptr, NPNVariable{}, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(plugin().event(nullptr, nullptr), 0);

  // An instance the plug-in has no data for (never created, or destroyed).
  NPP_t foreign{nullptr, nullptr};
  const char* text = nullptr;
  EXPECT_EQ(plugin().getvalue(&foreign, NPPVpluginNameString, &text), NPERR_GENERIC_ERROR);
  EXPECT_EQ(plugin().destroy(&foreign, nullptr), NPERR_NO_ERROR);
  // After Destroy clears pdata, the same instance behaves like the foreign one, and TearDown skips
  // it.
  Destroy(instance);
  EXPECT_EQ(plugin().getvalue(instance, NPPVpluginScriptableNPObject, &text), NPERR_GENERIC_ERROR);
  EXPECT_EQ(plugin().destroy(instance, nullptr), NPERR_NO_ERROR);
}

TEST_F(EntryPointsTest, EachRequestForTheObjectAddsOneReference) {
  NPP instance = NewInstance();
  NPObject* first = ScriptObject(instance);
  ASSERT_NE(first, nullptr);
  // Two references: the instance keeps one and getvalue hands the caller another.
  EXPECT_EQ(browser().ReferenceCount(first), 2u);  // the instance's and ours
  NPObject* second = ScriptObject(instance);
  // A repeated request returns the same object with one more reference, and it is created only
  // once.
  EXPECT_EQ(second, first);
  EXPECT_EQ(browser().ReferenceCount(first), 3u);
  EXPECT_EQ(browser().Creations(), 1u);
  Drop(second);
  Drop(first);
  // After both drops only the instance's reference remains; destroying the instance releases it,
  // giving exactly one deallocation.
  EXPECT_EQ(browser().ReferenceCount(first), 1u);
  Destroy(instance);
  EXPECT_EQ(browser().Deallocations(), 1u);
}

TEST_F(EntryPointsTest, ObjectOutlivesItsInstanceAndTheLibraryShutdown) {
  NPP instance = NewInstance();
  NPObject* object = ScriptObject(instance);
  ASSERT_NE(object, nullptr);
  // While the instance lives, asking for DSA reports failure.
  EXPECT_FALSE(Call(object, "VEXA_SetKeyAlgorithm", {Str("DSA")}).ok);
  Destroy(instance);
  // Destroying the instance drops only the instance's reference; the test's reference keeps the
  // object alive.
  EXPECT_EQ(browser().ReferenceCount(object), 1u);
  // A page script still holding the object calls it after its element left.
  const Answer version = Call(object, "VEXA_GetVersion");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.text, "3.2.0.3");
  // The description still ends in the code's "(0x%08x)" form after the instance is gone.
  EXPECT_NE(LastErrorDesc(object).find(CodeSuffix(0xA0072401)), std::string::npos);
  // NP_Shutdown must not free an object that script still holds.
  Shutdown();
  EXPECT_EQ(browser().Deallocations(), 0u);
  Drop(object);  // the browser's last release comes after NP_Shutdown
  EXPECT_EQ(browser().Deallocations(), 1u);
}

TEST_F(EntryPointsTest, ObjectThatCannotBeCreatedIsAGenericError) {
  NPP instance = NewInstance();
  // With object creation made to fail, getvalue must give a generic error and leave the out
  // pointer null.
  browser().FailObjectCreation(true);
  NPObject* object = nullptr;
  EXPECT_EQ(plugin().getvalue(instance, NPPVpluginScriptableNPObject, &object), NPERR_GENERIC_ERROR);
  EXPECT_EQ(object, nullptr);
  browser().FailObjectCreation(false);
  // The failure is not remembered.
  EXPECT_NE(ScriptObject(instance), nullptr);  // a later request succeeds
}

}  // namespace
}  // namespace tessaline::test
