/*
 * Reads an extension's manifest.json to find the ids the browsers give that extension, and checks
 * a native messaging host manifest against those ids. ParseFile returns a cJSON tree that frees
 * itself through cJSON_Delete. StringMember and OnlyString turn a missing or mistyped member into
 * an empty string or a bracketed description instead of failing, so every mismatch can be reported
 * as text. The ExtensionIds from ReadExtensionIds are passed to HostManifestProblems, which
 * gathers all mismatches into one "; "-separated string that is empty when the manifest passes.
 */
#include "tests/support/HostManifests.h"

#include <cjson/cJSON.h>

#include <memory>

#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A missing file or invalid JSON gives an empty Json, because cJSON_Parse returns null; callers
// test for that before using the tree.
Json ParseFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // The bytes are copied into a std::string so that c_str() supplies the NUL-terminated buffer
  // cJSON_Parse needs.
  const std::string text(bytes.begin(), bytes.end());
  return Json(cJSON_Parse(text.c_str()), cJSON_Delete);
}

std::string StringMember(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  // A missing member, a member that is not a string, or a null object (as with an absent
  // browser_specific_settings) all give "".
  return cJSON_IsString(item) ? item->valuestring : "";
}

// The one string of a one-element array member, or a description of what is there.
std::string OnlyString(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  // An array of two strings, an empty array or a plain string all give this description, and it
  // then appears in the problem text.
  if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) != 1) return "<no one-element array>";
  const cJSON* first = cJSON_GetArrayItem(item, 0);
  return cJSON_IsString(first) ? first->valuestring : "<not a string>";
}

}  // namespace

ExtensionIds ReadExtensionIds(const std::string& dir) {
  ExtensionIds ids;
  const Json manifest = ParseFile(dir + "/manifest.json");
  if (!manifest) return ids;
  const cJSON* settings = cJSON_GetObjectItemCaseSensitive(manifest.get(), "browser_specific_settings");
  ids.gecko = StringMember(cJSON_GetObjectItemCaseSensitive(settings, "gecko"), "id");
  // Chromium's id: the SHA-256 of the public key, first 32 hex digits
  // written with the letters a-p.
  const std::string key = StringMember(manifest.get(), "key");
  if (key.empty()) return ids;
  // The base64 key is decoded to its DER bytes and hashed; with -r, openssl prints the lower-case
  // hex digest first, followed by the input name.
  const CommandResult digest = RunCommand("printf %s '" + key + "' | openssl base64 -d -A | openssl dgst -sha256 -r");
  // Fewer than 32 characters means there is no usable digest, so the Chromium id is left empty.
  if (digest.exit_code != 0 || digest.output.size() < 32) return ids;
  for (char hex : digest.output.substr(0, 32)) {
    // Each hex digit 0-f is mapped to a letter a-p: '3' becomes 'd' and 'a' becomes 'k'.
    ids.chromium += static_cast<char>('a' + (hex <= '9' ? hex - '0' : hex - 'a' + 10));
  }
  return ids;
}

std::string HostManifestProblems(const std::string& path, ManifestForm form, const std::string& host,
                                 const ExtensionIds& ids) {
  const Json manifest = ParseFile(path);
  if (!cJSON_IsObject(manifest.get())) return path + " is not a JSON object";
  std::string problems;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) problems += what + " is '" + got + "', expected '" + want + "'; ";
  };
  // The browsers look a host up by its file name and require the same name inside.
  const std::string file = path.substr(path.rfind('/') + 1);
  // A name of "com.x.host" requires the file to be named "com.x.host.json".
  expect("name", StringMember(manifest.get(), "name") + ".json", file);
  expect("path", StringMember(manifest.get(), "path"), host);
  // This checks the HOST argument itself, not the manifest's path member.
  if (host.empty() || host[0] != '/') problems += "the host path is not absolute; ";
  expect("type", StringMember(manifest.get(), "type"), "stdio");
  // One file cannot serve both families: Firefox rejects allowed_origins.
  const char* own = form == ManifestForm::kChromium ? "allowed_origins" : "allowed_extensions";
  const char* other = form == ManifestForm::kChromium ? "allowed_extensions" : "allowed_origins";
  expect(own, OnlyString(manifest.get(), own),
         form == ManifestForm::kChromium ? "chrome-extension://" + ids.chromium + "/" : ids.gecko);
  // Only the presence of the other family's key is tested, whatever its value.
  if (cJSON_HasObjectItem(manifest.get(), other)) problems += std::string("it also has ") + other + "; ";
  return problems;
}

}  // namespace tessaline::test
