/*
 * Deletes a file and writes a new file from a byte buffer, taking UTF-16 paths converted to UTF-8
 * and reporting failure as a Win32 error through FailWith. errno values from the POSIX calls are
 * mapped onto Win32 codes, and a path conversion that runs out of memory becomes
 * ERROR_NOT_ENOUGH_MEMORY.
 */
#include "platform/base/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/Utf.h"

namespace {

// ELOOP goes with EEXIST because O_NOFOLLOW makes open fail with ELOOP when the last part of the
// path is a symbolic link, so a link in the way counts as a file already there; any code not
// listed becomes ERROR_WRITE_FAULT.
Win32Error ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
    case ELOOP:
      return ERROR_FILE_EXISTS;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_WRITE_FAULT;
  }
}

BOOL FailWithErrno(int error) { return FailWith(ErrorFromErrno(error)); }

// PATH as a file name; false when memory runs out.
bool FileName(LPCWSTR path, std::string* name) {
  return tessaline::ExceptionBoundary(
      [&] {
        *name = Utf16ToUtf8(path);
        return true;
      },
      false);
}

}  // namespace

BOOL DeleteFileW(LPCWSTR path) {
  if (path == nullptr || path[0] == u'\0') return FailWith(ERROR_INVALID_PARAMETER);
  std::string name;
  if (!FileName(path, &name)) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  if (unlink(name.c_str()) != 0) return FailWithErrno(errno);
  return TRUE;
}

BOOL WriteNewFileW(LPCWSTR path, const BYTE* data, DWORD size) {
  if (path == nullptr || path[0] == u'\0' || (data == nullptr && size != 0)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  std::string name;
  if (!FileName(path, &name)) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  // O_CREAT with O_EXCL fails with EEXIST when the name exists, and O_NOFOLLOW refuses a symbolic
  // link as the last part, so only a file this call created is written, with mode 0600 for its
  // owner alone.
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FailWithErrno(errno);
  DWORD written = 0;
  int error = 0;
  // write may take fewer bytes than asked, so the loop resumes at WRITTEN; EINTR retries, and a
  // zero return, which would otherwise loop forever, is turned into EIO.
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<DWORD>(n);
  }
  // A close failure counts only when no write error came first; on any error the partly written
  // file is unlinked so no truncated file stays behind.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(name.c_str());
    return FailWithErrno(error);
  }
  return TRUE;
}
