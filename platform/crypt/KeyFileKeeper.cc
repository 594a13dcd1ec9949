/*
 * Keeps the wrapping key in one file in a private folder. Find opens the file, requires a regular
 * file of exactly sizeof(WrappingKeyBytes) bytes, narrows its mode, reads it, and wipes its local
 * copies. Keep writes a temporary file created under a restrictive umask, syncs it, hard-links it
 * to the final name and syncs the folder. link() refuses to replace a file, so two racing writers
 * cannot both install a key. The Fd owner closes each descriptor on every return path.
 */
#include "platform/crypt/KeyFileKeeper.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/UserDirectories.h"

namespace tessaline::crypt {
namespace {

constexpr char kFileName[] = "wrapping-key";

std::string ConfigFolder() { return XdgBaseDirectory("XDG_CONFIG_HOME", "/.config") + "/tessaline"; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A short read at end of file returns 0 and counts as failure, so the file must supply every byte.
// EINTR retries the read.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Loops over partial writes; a zero-byte write is treated as failure to avoid spinning.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Syncing the folder makes the new link itself durable, not only the file's contents.
bool SyncDirectory(const std::string& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

}  // namespace

// Both paths are fixed here, so later changes to the environment do not move this keeper's file.
KeyFileKeeper::KeyFileKeeper() : dir_(ConfigFolder()), path_(dir_ + "/" + kFileName) {}

std::string KeyFileKeeper::DefaultPath() { return ConfigFolder() + "/" + kFileName; }

KeeperAnswer KeyFileKeeper::Find(const WrappingKeyId* id, WrappingKey* out) {
  Fd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file is kAbsent, which lets a caller create one; any other open error is
  // kUnreachable, so a damaged or unreadable key is never replaced.
  if (fd.get() < 0) return errno == ENOENT ? KeeperAnswer::kAbsent : KeeperAnswer::kUnreachable;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(WrappingKeyBytes))) {
    return KeeperAnswer::kUnreachable;
  }
  // A copy restored with wider permissions is narrowed again.
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0600) != 0) return KeeperAnswer::kUnreachable;
  WrappingKeyBytes bytes;
  if (!ReadAll(fd.get(), bytes.data(), bytes.size())) return KeeperAnswer::kUnreachable;
  WrappingKey key = MakeWrappingKey(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // A null id accepts whatever key the file holds; a different id reports kAbsent while leaving
  // the file untouched.
  if (id != nullptr && key.id != *id) return KeeperAnswer::kAbsent;
  *out = key;
  OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
  return KeeperAnswer::kFound;
}

bool KeyFileKeeper::Keep(const WrappingKey& key) {
  if (!MakePrivateDirectory(dir_)) return false;
  std::string temporary = dir_ + "/." + kFileName + "-XXXXXX";
  // umask is process-wide, so it is restored right after mkstemp; while it is set, the temporary
  // file never exists with wider permissions.
  const mode_t old_mask = umask(077);
  Fd fd(mkstemp(temporary.data()));
  umask(old_mask);
  if (fd.get() < 0) return false;
  const bool written = fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), key.bytes.data(), key.bytes.size()) &&
                       fsync(fd.get()) == 0;
  // link() never replaces an existing file: the first key linked stays.
  const bool linked = written && link(temporary.c_str(), path_.c_str()) == 0;
  // The temporary name is removed on every path; after a successful link, path_ still holds the
  // data. A writer that loses the race gets false here.
  unlink(temporary.c_str());
  return linked && SyncDirectory(dir_);
}

}  // namespace tessaline::crypt
