// The Debian package as a user receives it: what it holds and where, what it
// depends on, lintian's verdict, and its files, unpacked into a folder of
// their own, at work.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/HostManifests.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// Paths and the manifest name come from build-time definitions. kManifest is the host name with
// ".json" appended.
const std::string kPackage = TESSALINE_PACKAGE_FILE;
const std::string kSource = TESSALINE_SOURCE_DIR;
const std::string kBin = std::string(TESSALINE_BINARY_DIR) + "/bin";
const std::string kManifest = TESSALINE_NM_HOST_NAME ".json";

// A system installation's layout; the manifests name the host by this path.
const std::string kAdmin = "/usr/bin/tessaline";
const std::string kHost = "/usr/lib/tessaline/TessalineHost.TALVEN.x86";
const std::string kPlugin = "/usr/lib/mozilla/plugins/npKeyvane.Tessaline.TALVEN.x86.so";
const std::string kExtension = "/usr/share/tessaline/extension";
// Both browsers look for the manifest under the same file name, each in its own system folder.
const std::string kChromiumManifest = "/etc/chromium/native-messaging-hosts/" + kManifest;
const std::string kFirefoxManifest = "/usr/lib/mozilla/native-messaging-hosts/" + kManifest;

// Wraps TEXT in single quotes so that a path with spaces reaches the command as one argument.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Splits on newlines and drops empty lines, so a trailing newline adds nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The package names of a Depends field: "libc6 (>= 2.36), libssl3 (>= 3.0.0)".
std::set<std::string> DependedOn(const std::string& depends) {
  std::set<std::string> names;
  std::istringstream in(depends);
  for (std::string item; std::getline(in, item, ',');) {
    // For " libssl3 (>= 3.0.0)", start is 1 and the first space is at 8, which gives "libssl3". A
    // bare name runs to the end, because npos minus start still covers the rest. "a | b" gives
    // only "a".
    const size_t start = item.find_first_not_of(' ');
    if (start != std::string::npos) names.insert(item.substr(start, item.find_first_of(" (", start) - start));
  }
  return names;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolves symbolic links and "..", and returns the empty string when the path cannot be
  // resolved.
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

class DebianPackage : public ::testing::Test {
 protected:
  // Unpacks once for the whole suite into a temporary folder. The result is stored rather than
  // asserted, so every test reports a failed unpack in its own SetUp.
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    unpacked_ = RunCommand("dpkg-deb -x " + Quote(kPackage) + " " + Quote(root_->path()));
  }
  // Resetting the pointer removes the folder after the last test.
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override { ASSERT_EQ(unpacked_.exit_code, 0) << kPackage << ": " << unpacked_.output; }

  static std::string Root() { return root_->path(); }

  static inline std::unique_ptr<TempDir> root_;
  static inline CommandResult unpacked_;
};

TEST_F(DebianPackage, HoldsEveryFileAtItsPlaceAndNothingElse) {
  std::map<std::string, std::string> expected{
      {kAdmin, "-rwxr-xr-x"},
      {kHost, "-rwxr-xr-x"},
      {kPlugin, "-rw-r--r--"},
      {kChromiumManifest, "-rw-r--r--"},
      {kFirefoxManifest, "-rw-r--r--"},
      {"/usr/share/doc/tessaline/copyright", "-rw-r--r--"},
      {"/usr/share/doc/tessaline/changelog.gz", "-rw-r--r--"},
      {"/usr/share/man/man1/tessaline.1.gz", "-rw-r--r--"},
      {"/var/lib/tessaline/", "drwxr-xr-x"},  // the machine scope
  };
  const std::string extension_source = kSource + "/extension";
  // Every regular file under the source extension folder is expected at the same relative path
  // under kExtension, with mode -rw-r--r--. The suffix after extension_source keeps its leading
  // slash.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(extension_source)) {
    if (entry.is_regular_file()) {
      expected[kExtension + entry.path().string().substr(extension_source.size())] = "-rw-r--r--";
    }
  }

  // "-rwxr-xr-x root/root 671928 2026-12-13 08:34 ./usr/bin/tessaline"
  const CommandResult listing = RunCommand("dpkg-deb -c " + Quote(kPackage));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  std::map<std::string, std::string> held;
  for (const std::string& line : Lines(listing.output)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    ASSERT_EQ(path.substr(0, 2), "./") << line;
    // Dropping the dot keeps the leading slash, so "./usr/bin/tessaline" becomes
    // "/usr/bin/tessaline". Directories are listed with a trailing slash, as in the expected
    // "/var/lib/tessaline/".
    path.erase(0, 1);
    // A directory is recorded only when it is expected, so parents such as "/usr/" are ignored.
    // Every file is recorded, so any file the map lacks fails the comparison.
    if (mode[0] != 'd' || expected.count(path) != 0) held[path] = mode;
  }
  EXPECT_EQ(held, expected);

  // The extension as it stands in the sources, and no path of the machine
  // that built the package inside any file.
  const CommandResult same = RunCommand("diff -r " + Quote(extension_source) + " " + Quote(Root() + kExtension));
  // diff exits 0 only when both trees match file for file.
  EXPECT_EQ(same.exit_code, 0) << same.output;
  const CommandResult build_paths = RunCommand("grep -rlF -e " + Quote(kSource) + " -e " +
                                               Quote(TESSALINE_BINARY_DIR) + " -e " +
                                               Quote(TESSALINE_PACKAGE_BUILD_DIR) + " " + Quote(Root()));
  // grep exits 1 when nothing matches. It exits 0 and lists the files when any file holds one of
  // the three build paths.
  EXPECT_EQ(build_paths.exit_code, 1) << build_paths.output;
}

TEST_F(DebianPackage, ManifestsStartTheInstalledHostForThePackagedExtension) {
  const ExtensionIds ids = ReadExtensionIds(Root() + kExtension);
  // A Chromium extension id is 32 characters long.
  ASSERT_EQ(ids.chromium.size(), 32u);
  ASSERT_FALSE(ids.gecko.empty());
  // An empty string means no problem was found, judged against the host path and both extension
  // ids.
  EXPECT_EQ(HostManifestProblems(Root() + kChromiumManifest, ManifestForm::kChromium, kHost, ids), "");
  EXPECT_EQ(HostManifestProblems(Root() + kFirefoxManifest, ManifestForm::kFirefox, kHost, ids), "");
}

// Every library the programs and the plug-in load comes from a package the
// control file depends on (as this machine's dpkg knows the libraries).
TEST_F(DebianPackage, DependsOnThePackageOfEveryLibraryItLoads) {
  auto field = [](const char* name) {
    // Trailing newlines are stripped so the field compares equal to its bare value.
    std::string value = RunCommand("dpkg-deb -f " + Quote(kPackage) + " " + name).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  EXPECT_EQ(field("Package"), "tessaline");
  EXPECT_EQ(field("Version"), TESSALINE_VERSION);
  const std::string depends = field("Depends");
  const std::set<std::string> depended_on = DependedOn(depends);
  std::map<std::string, std::string> loaded_by;  // library -> a binary that loads it
  for (const std::string& binary : {kAdmin, kHost, kPlugin}) {
    const CommandResult needed =
        RunCommand("readelf -d " + Quote(Root() + binary) + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]$/\\1/p'");
    ASSERT_EQ(needed.exit_code, 0) << needed.output;
    ASSERT_FALSE(needed.output.empty()) << binary;
    // When several binaries load a library, the last of them is kept for the failure message.
    for (const std::string& library : Lines(needed.output)) loaded_by[library] = binary;
  }
  // One dpkg -S for all: "libssl3:amd64: /usr/lib/x86_64-linux-gnu/libssl.so.3".
  std::string patterns;
  for (const auto& [library, binary] : loaded_by) patterns += " " + Quote("*/" + library);
  std::map<std::string, std::string> owners;
  for (const std::string& line : Lines(RunCommand("dpkg -S" + patterns).output)) {
    // Diversion lines and lines without ": /" are not ownership lines, so they are skipped.
    if (line.rfind("diversion", 0) == 0 || line.find(": /") == std::string::npos) continue;
    // From "libssl3:amd64: /usr/lib/x86_64-linux-gnu/libssl.so.3" the key is "libssl.so.3" and the
    // owner is "libssl3", the text before the first colon. emplace keeps the first owner found.
    owners.emplace(line.substr(line.rfind('/') + 1), line.substr(0, line.find(':')));
  }
  for (const auto& [library, binary] : loaded_by) {
    // A library that no package here holds fails the test rather than going unchecked.
    ASSERT_EQ(owners.count(library), 1u) << library << " belongs to no package here";
    EXPECT_EQ(depended_on.count(owners[library]), 1u)
        << binary << " loads " << library << " from " << owners[library] << ", not in Depends: " << depends;
  }
}

TEST_F(DebianPackage, LintianFindsNoError) {
  // With --fail-on error, lintian exits nonzero only for errors. Its full output is printed either
  // way.
  const CommandResult lintian = RunCommand("lintian --fail-on error " + Quote(kPackage));
  EXPECT_EQ(lintian.exit_code, 0) << lintian.output;
  std::printf("lintian:\n%s", lintian.output.c_str());
}

TEST_F(DebianPackage, UnpackedHostAnswersAndProvisionsTheAnchors) {
  // Fresh scopes mean the anchors checked below come from this install alone.
  FreshScopes();
  // The packaged host answers as the host of this build does.
  const std::string requests = Quote(R"({"function":"checkHost","params":[],"randomId":"package"})") + " " +
                               Quote(R"({"function":"VEXA_GetVersion","params":[]})");
  // The same two requests go to the packaged host and to this build's host, and the outputs must
  // match in full.
  const CommandResult packaged =
      RunCommand(Quote(kBin + "/tessaline-nm") + " --host " + Quote(Root() + kHost) + " " + requests);
  const CommandResult built = RunCommand(Quote(kBin + "/tessaline-nm") + " " + requests);
  ASSERT_EQ(packaged.exit_code, 0) << packaged.output;
  // The randomId given in the request comes back in the first reply.
  EXPECT_EQ(Lines(packaged.output).at(0), R"({"function":"CheckHost","errorcode":0,"result":0,"randomId":"package"})");
  EXPECT_EQ(packaged.output, built.output);

  // Install mode, as the package's configuration runs it, provisions the
  // two RSA chains into the machine scope.
  const CommandResult installed = RunCommand(Quote(Root() + kHost) + " -i");
  EXPECT_EQ(installed.exit_code, 0) << installed.output;
  const CommandResult anchors = RunCommand(Quote(Root() + kAdmin) + " anchors");
  ASSERT_EQ(anchors.exit_code, 0) << anchors.output;
  // The tabs around each name keep "chain 208" from matching a longer number.
  for (const char* chain : {"\tchain 208\t", "\tchain 210\t"}) {
    EXPECT_NE(anchors.output.find(chain), std::string::npos) << chain << anchors.output;
  }
  // These two chains must not be provisioned.
  for (const char* chain : {"\tchain 209\t", "\tchain 211\t"}) {
    EXPECT_EQ(anchors.output.find(chain), std::string::npos) << chain << anchors.output;
  }
}

// The package's configuration writes Google Chrome's manifest with the
// unpacked admin command's own host, found beside it as here.
TEST_F(DebianPackage, UnpackedAdminCommandServesItsOwnInstallation) {
  FreshScopes();
  const std::string admin = Quote(Root() + kAdmin);
  const CommandResult providers = RunCommand(admin + " providers");
  EXPECT_EQ(providers.exit_code, 0) << providers.output;
  EXPECT_NE(providers.output.find("Tessaline SM2 Cryptographic Service Provider v1.0"), std::string::npos)
      << providers.output;

  TempDir home;
  const CommandResult installed =
      RunCommand("env -u XDG_CONFIG_HOME HOME=" + Quote(home.path()) + " " + admin + " install-host --user");
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  const ExtensionIds ids = ReadExtensionIds(Root() + kExtension);
  // The manifests must name the unpacked host by its resolved path.
  const std::string own_host = RealPath(Root() + kHost);
  EXPECT_EQ(HostManifestProblems(home.File(".config/google-chrome/NativeMessagingHosts/" + kManifest),
                                 ManifestForm::kChromium, own_host, ids),
            "");
  EXPECT_EQ(HostManifestProblems(home.File(".mozilla/native-messaging-hosts/" + kManifest), ManifestForm::kFirefox,
                                 own_host, ids),
            "");

  // The manual page lists every command the program has.
  const std::string manual = RunCommand("gzip -dc " + Quote(Root() + "/usr/share/man/man1/tessaline.1.gz")).output;
  const CommandResult help = RunCommand(admin + " help");
  ASSERT_EQ(help.exit_code, 0) << help.output;
  for (const std::string& line : Lines(help.output)) {
    // Only lines indented by exactly two spaces are read as commands. Lines indented further, and
    // lines that are not indented, are skipped.
    if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
    // The command runs from column 2 up to the next space.
    const std::string command = line.substr(2, line.find(' ', 2) - 2);
    std::string roff;
    // Hyphens are escaped as roff writes them, so "install-host" is searched for as ".B
    // install\-host".
    for (char c : command) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(".B " + roff), std::string::npos) << command;
  }
}

TEST_F(DebianPackage, PackagedExtensionLoadsInChromium) {
  const std::string script = kSource + "/tests/browser/extension_loads.mjs";
  // Without the script the test is skipped, not passed.
  if (!std::filesystem::exists(script)) {
    GTEST_SKIP() << "tests/browser/extension_loads.mjs is not in this tree: the packaged extension was not loaded";
  }
  const CommandResult loaded = RunCommand("node " + Quote(script) + " " + Quote(Root() + kExtension));
  EXPECT_EQ(loaded.exit_code, 0) << loaded.output;
}

}  // namespace
}  // namespace tessaline::test
