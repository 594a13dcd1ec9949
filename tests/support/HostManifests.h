// What the browsers require of a native messaging host manifest, checked
// with a JSON parser of our own choosing against the extension's manifest
// (its "key" fixes the Chromium id, its gecko id the Firefox one).
#pragma once

#include <string>

namespace tessaline::test {

// Chromium and Google Chrome take one form of manifest, Firefox another.
enum class ManifestForm { kChromium, kFirefox };

struct ExtensionIds {
  std::string chromium;  // 32 letters a-p
  std::string gecko;
};

// The ids the browsers give the extension in folder DIR; empty when its
// manifest.json lacks them.
ExtensionIds ReadExtensionIds(const std::string& dir);

// Empty when the file at PATH is a host manifest of FORM that starts HOST
// for the extension IDS; otherwise what is wrong with it.
std::string HostManifestProblems(const std::string& path, ManifestForm form, const std::string& host,
                                 const ExtensionIds& ids);

}  // namespace tessaline::test
