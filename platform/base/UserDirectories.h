// The user's own folders: the home directory and the XDG base directories,
// and folders only their owner may enter.
#pragma once

#include <string>

namespace tessaline {

// $HOME, or the account's home directory when it is unset.
std::string HomeDirectory();

// The XDG base directory named by VARIABLE when it holds an absolute path
// (a relative one is ignored, as the XDG rules require), else the home
// directory followed by FALLBACK (e.g. "/.config").
std::string XdgBaseDirectory(const char* variable, const char* fallback);

// Creates DIR, and its missing parents, with mode 0700; an existing DIR that
// others may enter is narrowed to 0700. False when DIR is not a directory of
// this user's or cannot be made one.
bool MakePrivateDirectory(const std::string& dir);

}  // namespace tessaline
