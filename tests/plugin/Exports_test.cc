// The library makes visible its entry points and nothing else, so that
// none of its code (the core, OpenSSL's and SQLite's users, the C++
// runtime's inline functions) can clash with a browser's own symbols.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

TEST(PluginExports, OnlyTheEntryPoints) {
  const CommandResult listed = RunCommand("nm -D --defined-only '" + std::string(TESSALINE_PLUGIN_PATH) + "'");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  std::set<std::string> names;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  const std::set<std::string> expected = {"NP_GetEntryPoints", "NP_Initialize",       "NP_Shutdown", "NP_GetValue",
                                          "NP_GetMIMEDescription", "NP_GetPluginVersion", "NP_Install"};
  EXPECT_EQ(names, expected) << listed.output;
}

TEST(PluginExports, NeedsNothingOfTheHostProgram) {
  const CommandResult needed = RunCommand("objdump -p '" + std::string(TESSALINE_PLUGIN_PATH) + "'");
  ASSERT_EQ(needed.exit_code, 0) << needed.output;
  EXPECT_EQ(needed.output.find("TessalineHost"), std::string::npos);
  EXPECT_EQ(needed.output.find("cjson"), std::string::npos) << "the JSON library belongs to the host";
}

}  // namespace
}  // namespace tessaline::test
