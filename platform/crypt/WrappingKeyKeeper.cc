#include "platform/crypt/WrappingKeyKeeper.h"

#include <openssl/crypto.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/base/Result.h"
#include "platform/crypt/KeyFileKeeper.h"
#include "platform/crypt/SecretServiceKeeper.h"

namespace tessaline::crypt {
namespace {

std::mutex& KeeperMutex() {
  static std::mutex m;
  return m;
}

// Keys found in a Secret Service, by bus and id: asking costs a round trip
// over the bus, and a key found once stays valid for opening what it
// wrapped. Keys to wrap with are always asked for anew, so that no new
// material is wrapped under a key its keeper no longer holds.
std::map<std::pair<std::string, WrappingKeyId>, WrappingKey>& SessionKeys() {
  static std::map<std::pair<std::string, WrappingKeyId>, WrappingKey> keys;
  return keys;
}

void Remember(const SecretServiceKeeper& keeper, const WrappingKey& key) {
  SessionKeys()[{keeper.bus(), key.id}] = key;
}

Win32Error Missing() { return ErrorFromResult(NTE_BAD_KEY_STATE); }

}  // namespace

Win32Error FindWrappingKey(const WrappingKeyId& id, WrappingKey* out) {
  std::lock_guard<std::mutex> lock(KeeperMutex());
  if (SecretServiceKeeper* session = SecretServiceKeeper::ForSession()) {
    auto it = SessionKeys().find({session->bus(), id});
    if (it != SessionKeys().end()) {
      *out = it->second;
      return ERROR_SUCCESS;
    }
    if (session->Find(&id, out) == KeeperAnswer::kFound) {
      Remember(*session, *out);
      return ERROR_SUCCESS;
    }
  }
  KeyFileKeeper file;
  return file.Find(&id, out) == KeeperAnswer::kFound ? ERROR_SUCCESS : Missing();
}

Win32Error WrappingKeyForStoring(const std::function<Win32Error(bool*)>& wrapped_material_exists, WrappingKey* out) {
  std::lock_guard<std::mutex> lock(KeeperMutex());
  SecretServiceKeeper* session = SecretServiceKeeper::ForSession();
  const KeeperAnswer in_session = session != nullptr ? session->Find(nullptr, out) : KeeperAnswer::kUnreachable;
  if (in_session == KeeperAnswer::kFound) {
    Remember(*session, *out);
    return ERROR_SUCCESS;
  }
  KeyFileKeeper file;
  const KeeperAnswer in_file = file.Find(nullptr, out);
  if (in_file == KeeperAnswer::kFound) return ERROR_SUCCESS;
  // A damaged key file is left for the user to mend, never replaced.
  if (in_file == KeeperAnswer::kUnreachable) return Missing();
  bool exists = false;
  RETURN_IF_ERROR(wrapped_material_exists(&exists));
  if (exists) return Missing();

  WrappingKey created;
  if (!NewWrappingKey(&created)) return ErrorFromResult(NTE_FAIL);
  // The Secret Service when it runs, else (or should it refuse the key) the
  // key file. Whether this key was kept or another process kept its own
  // first, the keeper then holds the key to use.
  std::vector<WrappingKeyKeeper*> places;
  if (in_session == KeeperAnswer::kAbsent) places.push_back(session);
  places.push_back(&file);
  Win32Error result = Missing();
  for (WrappingKeyKeeper* keeper : places) {
    keeper->Keep(created);
    if (keeper->Find(nullptr, out) == KeeperAnswer::kFound) {
      if (keeper == session) Remember(*session, *out);
      result = ERROR_SUCCESS;
      break;
    }
  }
  OPENSSL_cleanse(created.bytes.data(), created.bytes.size());
  return result;
}

}  // namespace tessaline::crypt
