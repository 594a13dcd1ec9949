// tessaline install-host and uninstall-host: each browser family's manifest
// where that browser reads it, in the form it accepts, naming the host by
// its absolute path.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/HostManifests.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// The admin tool and the host under test both come from the build tree's bin folder.
const std::string kBin = std::string(TESSALINE_BINARY_DIR) + "/bin";
// Every manifest has the same file name, whatever its folder: the host name with .json added.
const std::string kManifestFile = TESSALINE_NM_HOST_NAME ".json";

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Returns empty when the path does not resolve, and the test asserts against that. Symlinks are
  // followed, so the manifests are compared with the host's real location.
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Every regular file below ROOT, relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Strips ROOT and its separator, so ROOT/home/f becomes home/f. is_regular_file follows
    // symlinks, so hostlink counts as a file, while folders are never listed.
    if (entry.is_regular_file()) files.insert(entry.path().string().substr(root.size() + 1));
  }
  return files;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a TO that contains FROM is not replaced again.
  // For example, @/profile with @ standing for /tmp/d gives /tmp/d/profile.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Placement {
  const char* folder;  // below the test's folder; @ stands for it in arguments
  ManifestForm form;
};

struct Case {
  const char* args;         // to both commands
  const char* host_option;  // to install-host only
  const char* environment;
  std::vector<Placement> placements;
  const char* host;  // as the manifests must name it; empty: the build's host, resolved
};

// HOME is the test's folder/home and XDG_CONFIG_HOME is unset unless a case sets it.
const Case kCases[] = {
    {"", "", "",
     {{"home/.config/chromium/NativeMessagingHosts", ManifestForm::kChromium},
      {"home/.config/google-chrome/NativeMessagingHosts", ManifestForm::kChromium},
      {"home/.mozilla/native-messaging-hosts", ManifestForm::kFirefox}},
     ""},
    {"--user --browser firefox", "--host hostlink", "",
     {{"home/.mozilla/native-messaging-hosts", ManifestForm::kFirefox}}, ""},
    {"--browser chrome", "", "XDG_CONFIG_HOME=@/config",
     {{"config/google-chrome/NativeMessagingHosts", ManifestForm::kChromium}}, ""},
    {"--user-data-dir @/profile", "", "", {{"profile/NativeMessagingHosts", ManifestForm::kChromium}}, ""},
    {"--user-data-dir @/profile --browser chrome", "", "",
     {{"profile/NativeMessagingHosts", ManifestForm::kChromium}}, ""},
    {"--system --root @/root", "--host /usr/lib/tessaline/TessalineHost.TALVEN.x86", "",
     {{"root/etc/chromium/native-messaging-hosts", ManifestForm::kChromium},
      {"root/etc/opt/chrome/native-messaging-hosts", ManifestForm::kChromium},
      {"root/usr/lib/mozilla/native-messaging-hosts", ManifestForm::kFirefox}},
     "/usr/lib/tessaline/TessalineHost.TALVEN.x86"},
};

TEST(AdminHostManifests, EachBrowserFindsItsOwnFormAndUninstallRemovesIt) {
  const ExtensionIds ids = ReadExtensionIds(std::string(TESSALINE_SOURCE_DIR) + "/extension");
  // The 32-character id and a non-empty gecko id must both be read before any manifest can be
  // checked against them.
  ASSERT_EQ(ids.chromium.size(), 32u);
  ASSERT_FALSE(ids.gecko.empty());
  const std::string built_host = RealPath(kBin + "/TessalineHost.TALVEN.x86");
  ASSERT_FALSE(built_host.empty());

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    // hostlink is a symlink to the real host inside the test folder, which lets a case pass a
    // relative host option.
    ASSERT_EQ(RunCommand("mkdir home && ln -s '" + built_host + "' hostlink", dir.path()).exit_code, 0);
    // env -u clears XDG_CONFIG_HOME first. Only a case that sets it in its own environment text
    // sees one, because its assignments come later and win.
    const std::string env = "env -u XDG_CONFIG_HOME HOME='" + dir.File("home") + "' " +
                            Replace(c.environment, "@", dir.path()) + " '" + kBin + "/tessaline' ";
    const std::string args = Replace(c.args, "@", dir.path());

    const CommandResult installed = RunCommand(env + "install-host " + args + " " + c.host_option, dir.path());
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    std::set<std::string> expected{"hostlink"};
    for (const Placement& p : c.placements) {
      const std::string file = std::string(p.folder) + "/" + kManifestFile;
      expected.insert(file);
      // An empty expected host means the build's resolved host, even in the case that installs
      // through hostlink. The system case expects its given path exactly as written, though that
      // path need not exist.
      EXPECT_EQ(HostManifestProblems(dir.File(file), p.form, *c.host ? c.host : built_host, ids), "") << file;
      // Install prints each manifest's full path on a line of its own.
      EXPECT_NE(installed.output.find(dir.File(file) + "\n"), std::string::npos) << installed.output;
    }
    // Nothing else, and no temporary file left behind.
    EXPECT_EQ(FilesBelow(dir.path()), expected);

    const CommandResult removed = RunCommand(env + "uninstall-host " + args, dir.path());
    EXPECT_EQ(removed.exit_code, 0) << removed.output;
    // Only the symlink remains. Empty folders that uninstall leaves are not counted, since
    // FilesBelow lists files only.
    EXPECT_EQ(FilesBelow(dir.path()), std::set<std::string>{"hostlink"});
  }
}

TEST(AdminHostManifests, RefusesPlacesNoBrowserReads) {
  TempDir dir;
  const std::string admin = "HOME='" + dir.path() + "' '" + kBin + "/tessaline' ";
  // Each combination pairs options that conflict: a profile folder with system scope, a profile
  // folder for the gecko family, a root without system scope, or a relative host for a system
  // install. Each must exit with status 2.
  for (const char* args : {"install-host --system --user-data-dir profile",
                           "install-host --user-data-dir profile --browser firefox",
                           "install-host --root staged", "install-host --system --root staged --host relative/host"}) {
    const CommandResult refused = RunCommand(admin + args, dir.path());
    EXPECT_EQ(refused.exit_code, 2) << args << "\n" << refused.output;
  }
  // Not one refused command may leave a file behind.
  EXPECT_TRUE(FilesBelow(dir.path()).empty());
}

}  // namespace
}  // namespace tessaline::test
