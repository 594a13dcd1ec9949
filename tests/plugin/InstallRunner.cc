// A process that loads the plug-in as an installer would and calls
// NP_Install once, in the user and machine scopes its environment names.
// With "--initialize" it starts the library first (so that tracing runs)
// and shuts it down after; with "--shut-down-first" it starts and shuts
// the library down before NP_Install. Exit code 0 once NP_Install has
// returned.
#include <cstring>

#include "tests/plugin/TestBrowser.h"

int main(int argc, char** argv) {
  using tessaline::test::PluginLibrary;
  using tessaline::test::TestBrowser;
  const bool initialize = argc > 1 && std::strcmp(argv[1], "--initialize") == 0;
  const bool shut_down_first = argc > 1 && std::strcmp(argv[1], "--shut-down-first") == 0;
  const PluginLibrary& library = PluginLibrary::Get();
  NPNetscapeFuncs table = TestBrowser::Get().Table();
  NPPluginFuncs funcs{};
  funcs.size = sizeof funcs;
  if ((initialize || shut_down_first) && library.Initialize(&table, &funcs) != NPERR_NO_ERROR) return 2;
  if (shut_down_first && library.Shutdown() != NPERR_NO_ERROR) return 3;
  library.Install();
  if (initialize && library.Shutdown() != NPERR_NO_ERROR) return 3;
  return 0;
}
