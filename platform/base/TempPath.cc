/*
 * Reports the temporary directory in the two-call form: TMPDIR when it is an absolute path that
 * survives a round trip through UTF-16 unchanged, otherwise /tmp, always ending in a slash.
 */
#include "platform/base/TempPath.h"

#include <cstdlib>
#include <string>

#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/Utf.h"

namespace {

std::u16string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = "/tmp";
  if (env != nullptr && env[0] == '/') {
    // A name the converter would have to alter could not be opened again.
    const std::u16string wide = Utf8ToUtf16(env);
    if (Utf16ToUtf8(wide) == env) dir = env;
  }
  if (dir.back() != '/') dir.push_back('/');
  return Utf8ToUtf16(dir);
}

}  // namespace

DWORD GetTempPathW(DWORD capacity, LPWSTR buffer) {
  std::u16string dir;
  if (!tessaline::ExceptionBoundary(
          [&] {
            dir = TempDirectory();
            return true;
          },
          false)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const size_t needed = dir.size() + 1;
  // With no buffer or a short one the size needed, NUL included, is returned; on success the count
  // excludes the NUL, so for /tmp/ a caller first gets 6 and then 5.
  if (buffer == nullptr || capacity < needed) return static_cast<DWORD>(needed);
  dir.copy(buffer, dir.size());
  buffer[dir.size()] = u'\0';
  return static_cast<DWORD>(dir.size());
}
