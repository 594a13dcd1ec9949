// install-host, uninstall-host: the manifests through which the browsers
// find the native messaging host. Chromium and Google Chrome take one form
// (allowed_origins: the extension's origin), Firefox another
// (allowed_extensions: the extension's id); a file with both keys is
// rejected by Firefox, so each family gets its own file.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/tessaline/Command.h"

namespace tessaline::admin {
namespace {

int RunInstallHost(const Arguments& args, Output& io);
int RunUninstallHost(const Arguments& args, Output& io);

const Command kInstallHost{
    "install-host",
    "install-host [--user|--system] [--browser chromium|chrome|firefox|all] [--user-data-dir DIR] [--host PATH] "
    "[--root DIR]",
    "write the native messaging host manifest of each chosen browser (all by default) for this user (default) or for "
    "the whole machine; --user-data-dir puts the Chromium or Chrome manifest into that profile folder; the host is the "
    "one installed beside this command unless --host names another. --root DIR writes the machine's manifests below DIR "
    "instead of /, as a package stages them: --host is then the absolute path the host will be installed at. Prints "
    "each file written",
    RunInstallHost};
const Command kUninstallHost{
    "uninstall-host",
    "uninstall-host [--user|--system] [--browser chromium|chrome|firefox|all] [--user-data-dir DIR] [--root DIR]",
    "remove the manifests install-host writes; prints each file removed", RunUninstallHost};
const CommandRegistrar kInstallHostRegistrar{kInstallHost};
const CommandRegistrar kUninstallHostRegistrar{kUninstallHost};

// The browser families a manifest is written for; Chromium and Chrome share one manifest form.
enum class Family { kChromium, kChrome, kFirefox };

// Defaults: per-user scope and all three browsers.
struct Options {
  bool system = false;
  std::vector<Family> browsers{Family::kChromium, Family::kChrome, Family::kFirefox};
  std::optional<std::string> user_data_dir;
  std::optional<std::string> host;
  std::string root;  // prefixed to the machine's folders; empty for /
};

// The final return is reached only for a value outside the enumeration.
const char* FamilyName(Family family) {
  switch (family) {
    case Family::kChromium: return "chromium";
    case Family::kChrome: return "chrome";
    case Family::kFirefox: return "firefox";
  }
  return "";
}

// Parses ARGS into OUT; on a usage problem returns its text.
std::optional<std::string> ParseOptions(const Arguments& args, bool allow_host, Options* out) {
  bool scope_given = false, browser_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next word by advancing i, so "--browser firefox" leaves the loop after
    // "firefox"; nothing when the option is the last word.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--user" || arg == "--system") {
      // Any second scope flag is refused, even a repeat of the same one.
      if (scope_given) return "give one of --user and --system";
      scope_given = true;
      out->system = arg == "--system";
    } else if (arg == "--browser") {
      const auto name = value();
      if (!name) return "--browser needs a value";
      if (*name == "all") {
        out->browsers = {Family::kChromium, Family::kChrome, Family::kFirefox};
      } else if (*name == "chromium") {
        out->browsers = {Family::kChromium};
      } else if (*name == "chrome") {
        out->browsers = {Family::kChrome};
      } else if (*name == "firefox") {
        out->browsers = {Family::kFirefox};
      } else {
        return "unknown browser '" + *name + "'";
      }
      browser_given = true;
    } else if (arg == "--user-data-dir") {
      const auto dir = value();
      if (!dir || dir->empty()) return "--user-data-dir needs a folder";
      out->user_data_dir = *dir;
    } else if (allow_host && arg == "--host") {
      const auto path = value();
      if (!path || path->empty()) return "--host needs a path";
      out->host = *path;
    } else if (arg == "--root") {
      const auto dir = value();
      if (!dir || dir->empty()) return "--root needs a folder";
      out->root = *dir;
    } else {
      return "unknown argument '" + arg + "'";
    }
  }
  // These checks run after the loop, so the order in which options were given does not matter.
  if (!out->root.empty()) {
    if (!out->system) return "--root stages the machine's manifests; it needs --system";
    // Indexing the host is sound here because an empty --host was already refused.
    if (allow_host && (!out->host || (*out->host)[0] != '/')) {
      return "--root needs --host with the absolute path the host will be installed at";
    }
  }
  if (out->user_data_dir) {
    // A profile folder belongs to one Chromium-family browser.
    if (out->system) return "--user-data-dir is a per-user location; it cannot go with --system";
    // --user-data-dir alone means Chromium only; with "--browser all" the list has three entries
    // and is refused.
    if (!browser_given) out->browsers = {Family::kChromium};
    if (out->browsers.size() != 1 || out->browsers[0] == Family::kFirefox) {
      return "--user-data-dir needs --browser chromium or --browser chrome";
    }
  }
  return std::nullopt;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give "".
  return value != nullptr ? value : "";
}

// The user's configuration folder as the browsers find it: XDG_CONFIG_HOME
// when it is an absolute path, else ~/.config.
std::optional<std::string> ConfigHome(const std::string& home) {
  const std::string xdg = Environment("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  if (home.empty()) return std::nullopt;
  return home + "/.config";
}

// The folder of FAMILY's manifests, or nothing when the user's home is unknown.
std::optional<std::string> ManifestFolder(Family family, const Options& options) {
  // Machine folders are the build-time paths with root prefixed, e.g. root "/tmp/stage" places
  // each below /tmp/stage.
  if (options.system) {
    switch (family) {
      case Family::kChromium: return options.root + TESSALINE_CHROMIUM_SYSTEM_DIR;
      case Family::kChrome: return options.root + TESSALINE_CHROME_SYSTEM_DIR;
      case Family::kFirefox: return options.root + TESSALINE_FIREFOX_SYSTEM_DIR;
    }
  }
  // Checked before HOME is read, so a profile folder works without HOME; ParseOptions never lets
  // it reach here with Firefox.
  if (options.user_data_dir) return *options.user_data_dir + "/NativeMessagingHosts";
  const std::string home = Environment("HOME");
  if (family == Family::kFirefox) {
    if (home.empty()) return std::nullopt;
    return home + "/.mozilla/native-messaging-hosts";
  }
  const auto config = ConfigHome(home);
  if (!config) return std::nullopt;
  // e.g. HOME=/home/a and no absolute XDG_CONFIG_HOME gives
  // /home/a/.config/google-chrome/NativeMessagingHosts.
  return *config + (family == Family::kChromium ? "/chromium" : "/google-chrome") + "/NativeMessagingHosts";
}

// The host name is a build-time literal joined by string concatenation.
std::string ManifestPath(const std::string& folder) { return folder + "/" TESSALINE_NM_HOST_NAME ".json"; }

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Only the host path is escaped at run time; name, description and the extension identifiers are
// build-time literals placed as they are. Firefox gets allowed_extensions, the other families
// allowed_origins.
std::string ManifestText(Family family, const std::string& host_path) {
  std::string text = "{\n  \"name\": \"" TESSALINE_NM_HOST_NAME "\",\n  \"description\": \"" TESSALINE_HOST_DESCRIPTION
                     "\",\n  \"path\": " + JsonString(host_path) + ",\n  \"type\": \"stdio\",\n";
  if (family == Family::kFirefox) {
    text += "  \"allowed_extensions\": [\"" TESSALINE_GECKO_ID "\"]\n";
  } else {
    text += "  \"allowed_origins\": [\"chrome-extension://" TESSALINE_EXTENSION_ID "/\"]\n";
  }
  return text + "}\n";
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an executable regular file passes.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Fails, giving nothing, when any part of the path does not exist.
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The host the manifests point at: --host, else the host beside this
// command (a build tree), else the one of the same installation
// (BIN/../lib/tessaline, so that an unpacked package finds its own).
// A staged manifest names the host where it will be installed, as given.
std::optional<std::string> HostPath(const Options& options, Output& io) {
  // A staged host path is returned as given, neither resolved nor checked, since the host need not
  // exist yet.
  if (!options.root.empty()) return options.host;
  if (options.host) {
    const auto path = RealPath(*options.host);
    if (!path || !IsExecutableFile(*path)) {
      io.err << "tessaline install-host: " << *options.host << " is not an executable file\n";
      return std::nullopt;
    }
    return path;
  }
  // /proc/self/exe resolves to this command's own file; its folder is tried first, then the
  // installation's host folder below it.
  const auto self = RealPath("/proc/self/exe");
  if (self) {
    // e.g. /usr/bin/tessaline gives /usr/bin.
    const std::string dir = self->substr(0, self->rfind('/'));
    for (const std::string& candidate :
         {dir + "/" TESSALINE_HOST_FILE_NAME, dir + "/" TESSALINE_INSTALLED_HOST_DIR "/" TESSALINE_HOST_FILE_NAME}) {
      if (!IsExecutableFile(candidate)) continue;
      if (const auto path = RealPath(candidate)) return path;
    }
  }
  io.err << "tessaline install-host: cannot find the host " TESSALINE_HOST_FILE_NAME
            " beside this command; name it with --host\n";
  return std::nullopt;
}

// mkdir -p, each new folder 0755.
bool MakeFolders(const std::string& folder) {
  // Creates each prefix that ends before a '/', then the whole path; starting at 1 skips the empty
  // prefix of an absolute path, so "/a/b" tries "/a" then "/a/b".
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  // EEXIST is also returned when a file has the name, so the final stat confirms a folder is
  // there.
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes TEXT to PATH through a temporary file and a rename, so that a
// browser never reads half a manifest.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target, so the rename stays within one folder.
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is checked because buffered data may only fail to write when the file is closed.
  const bool closed = std::fclose(file) == 0;
  // chmod is not subject to the umask, so the manifest always ends up 0644; on any failure the
  // temporary file is removed and the target is untouched.
  if (!written || !closed || chmod(temporary.c_str(), 0644) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int RunInstallHost(const Arguments& args, Output& io) {
  Options options;
  if (const auto problem = ParseOptions(args, true, &options)) return UsageError(kInstallHost, io, *problem);
  // The host is found once, before any manifest is written; if it cannot be found, nothing is
  // written.
  const auto host = HostPath(options, io);
  if (!host) return kExitFailure;
  int status = kExitOk;
  for (Family family : options.browsers) {
    const auto folder = ManifestFolder(family, options);
    // Only a missing HOME (and, for Chromium and Chrome, no absolute XDG_CONFIG_HOME) leads here;
    // the other families are still written.
    if (!folder) {
      io.err << "tessaline install-host: HOME is not set: no per-user folder for " << FamilyName(family) << "\n";
      status = kExitFailure;
      continue;
    }
    const std::string path = ManifestPath(*folder);
    if (!MakeFolders(*folder) || !WriteFileAtomically(path, ManifestText(family, *host))) {
      io.err << "tessaline install-host: cannot write " << path << ": " << std::strerror(errno) << "\n";
      status = kExitFailure;
      continue;
    }
    // One "family<TAB>path" line per manifest written.
    io.out << FamilyName(family) << "\t" << path << "\n";
  }
  return status;
}

int RunUninstallHost(const Arguments& args, Output& io) {
  Options options;
  if (const auto problem = ParseOptions(args, false, &options)) return UsageError(kUninstallHost, io, *problem);
  int status = kExitOk;
  for (Family family : options.browsers) {
    const auto folder = ManifestFolder(family, options);
    // A family whose per-user folder cannot be derived is skipped without an error.
    if (!folder) continue;
    const std::string path = ManifestPath(*folder);
    // A manifest that is already absent is not an error, so uninstalling twice succeeds; the
    // folders are left in place.
    if (std::remove(path.c_str()) == 0) {
      io.out << FamilyName(family) << "\t" << path << "\n";
    } else if (errno != ENOENT) {
      io.err << "tessaline uninstall-host: cannot remove " << path << ": " << std::strerror(errno) << "\n";
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace
}  // namespace tessaline::admin
