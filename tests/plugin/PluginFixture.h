// Each plug-in test starts the library as a Linux browser does (the
// two-argument NP_Initialize), embeds instances, holds script objects and
// calls their methods; at the end it destroys what is left, shuts the
// library down and checks that every block came back, every object was
// deallocated exactly once and no reference was misused.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/plugin/TestBrowser.h"

namespace tessaline::test {

// What script receives from a method call.
struct Answer {
  bool ok = false;
  NPVariantType type = NPVariantType_Void;
  std::string text;   // a string value
  bool flag = false;  // a boolean value
};

// Script arguments; a string points at TEXT, which must outlive the call
// (a literal, or a string that lives past the call).
NPVariant Str(const std::string& text);
NPVariant Str(const char* text);
NPVariant Int(int32_t value);
NPVariant Dbl(double value);
NPVariant Null();

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestBrowser& browser() { return TestBrowser::Get(); }
  const PluginLibrary& library() { return PluginLibrary::Get(); }
  const NPPluginFuncs& plugin() const { return plugin_; }

  // A new embedded element, destroyed at the end of the test unless the
  // test destroys it.
  NPP NewInstance();
  void Destroy(NPP instance);
  // The instance's scriptable object; the test's reference is released at
  // the end of the test unless it releases it with Drop.
  NPObject* ScriptObject(NPP instance);
  void Drop(NPObject* object);

  // Calls METHOD (null: the object itself) and frees what came back.
  Answer Call(NPObject* object, const char* method, const std::vector<NPVariant>& args = {});
  // The agent's description of its last recorded result.
  std::string LastErrorDesc(NPObject* object);

 private:
  NPNetscapeFuncs table_{};
  NPPluginFuncs plugin_{};
  std::vector<std::unique_ptr<NPP_t>> instances_;
  std::vector<NPObject*> held_;
  bool shut_down_ = false;

 protected:
  // For tests that shut the library down themselves.
  void Shutdown();
};

// The text of the agent's description for CODE ends in "(0x%08x)".
std::string CodeSuffix(uint32_t code);

}  // namespace tessaline::test
