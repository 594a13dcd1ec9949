/*
 * Finds the user's home and XDG base directories from the environment, falling back to the
 * password database, and creates or narrows directories so that only their owner can enter them.
 */
#include "platform/base/UserDirectories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tessaline {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  // 16384 bytes holds the entry's strings; if getpwuid_r fails or finds no entry, or its directory
  // is empty, the root directory is used.
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "/";
}

std::string XdgBaseDirectory(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return HomeDirectory() + fallback;
}

bool MakePrivateDirectory(const std::string& dir) {
  struct stat st;
  // lstat does not follow links, so a symbolic link at DIR fails the S_ISDIR test; a directory of
  // this user's with any group or other bits is narrowed to 0700.
  if (lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return (st.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
  }
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = dir.substr(0, slash);
    // Parents that exist keep their modes; missing ones are made private.
    if (stat(parent.c_str(), &st) != 0 && !MakePrivateDirectory(parent)) return false;
  }
  // EEXIST is let through because another process may create DIR between the lstat and the mkdir;
  // the closing lstat then checks that what is there is a directory with no group or other bits.
  if (mkdir(dir.c_str(), 0700) == 0) {
    if (chmod(dir.c_str(), 0700) != 0) return false;  // whatever the umask took away
  } else if (errno != EEXIST) {
    return false;
  }
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
}

}  // namespace tessaline
