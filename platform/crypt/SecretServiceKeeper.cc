/*
 * Keeps key-wrapping keys as Secret Service items through libsecret, which is opened with dlopen
 * on first use rather than linked. Each item carries the attributes application and key-id, with
 * the key id in lowercase hex, and its secret is the key bytes in lowercase hex. ForSession hands
 * out one keeper per session bus address. Find and Keep dereference the resolved functions
 * directly, so ForSession must have returned a keeper before they are called.
 */
#include "platform/crypt/SecretServiceKeeper.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace tessaline::crypt {
namespace {

// Tagged on every item, so a lookup without key-id still matches only this program's items.
constexpr char kApplication[] = "tessaline";

// The few libsecret calls used, resolved at run time.
struct SecretApi {
  // The function pointer types come from the header declarations, so the calls stay type-checked
  // even though the library is not linked.
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&g_error_free) free_error = nullptr;
};

const SecretApi* LoadSecretApi() {
  // Resolved once, thread-safely, by the static initializer. A failed load or any missing symbol
  // leaves null for the life of the process, and loading is not retried.
  static const SecretApi* api = []() -> const SecretApi* {
    // Never unloaded: GLib does not support it.
    void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static SecretApi loaded;
    loaded.lookup = reinterpret_cast<decltype(loaded.lookup)>(dlsym(library, "secret_password_lookup_sync"));
    loaded.store = reinterpret_cast<decltype(loaded.store)>(dlsym(library, "secret_password_store_sync"));
    loaded.free_password = reinterpret_cast<decltype(loaded.free_password)>(dlsym(library, "secret_password_free"));
    loaded.free_error = reinterpret_cast<decltype(loaded.free_error)>(dlsym(library, "g_error_free"));
    const bool complete = loaded.lookup && loaded.store && loaded.free_password && loaded.free_error;
    return complete ? &loaded : nullptr;
  }();
  return api;
}

const SecretSchema& Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tessaline.KeyWrapping";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key-id", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// The session bus as GDBus finds it: $DBUS_SESSION_BUS_ADDRESS, else the
// user's bus socket in $XDG_RUNTIME_DIR. Empty when there is none.
std::string SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative runtime directory is ignored. With XDG_RUNTIME_DIR=/run/user/1000 and a socket at
  // /run/user/1000/bus, the result is unix:path=/run/user/1000/bus.
  if (runtime == nullptr || runtime[0] != '/') return "";
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? "unix:path=" + socket : "";
}

// Lowercase, two digits per byte, high nibble first: {0x0A, 0xF3} gives "0af3".
std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Reverses Hex: it takes exactly two lowercase digits per output byte and nothing after them. For
// two bytes, "0af3" fills them, while "0AF3" or "0af3ff" fail.
bool FromHex(const char* text, std::span<uint8_t> out) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = nibble(text[2 * i]);
    // A bad or NUL first digit stops before the second digit is read, so a short string is never
    // read past its terminator.
    const int low = high < 0 ? -1 : nibble(text[2 * i + 1]);
    if (low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return text[2 * out.size()] == '\0';
}

}  // namespace

SecretServiceKeeper* SecretServiceKeeper::ForSession() {
  std::string bus = SessionBus();
  if (bus.empty() || LoadSecretApi() == nullptr) return nullptr;
  static std::mutex mutex;
  // Keepers are never destroyed before exit, so the returned pointer stays valid while the process
  // runs.
  static std::map<std::string, std::unique_ptr<SecretServiceKeeper>> keepers;
  std::lock_guard<std::mutex> lock(mutex);
  auto& keeper = keepers[bus];
  if (!keeper) keeper = std::make_unique<SecretServiceKeeper>(bus);
  return keeper.get();
}

KeeperAnswer SecretServiceKeeper::Find(const WrappingKeyId* id, WrappingKey* out) {
  const SecretApi& api = *LoadSecretApi();
  GError* error = nullptr;
  gchar* secret = nullptr;
  if (id != nullptr) {
    const std::string key_id = Hex(*id);
    secret = api.lookup(&Schema(), nullptr, &error, "application", kApplication, "key-id", key_id.c_str(), nullptr);
  } else {
    secret = api.lookup(&Schema(), nullptr, &error, "application", kApplication, nullptr);
  }
  // Any error means the service could not be asked. It is reported as kUnreachable, not as an
  // absent key.
  if (error != nullptr) {
    api.free_error(error);
    if (secret != nullptr) api.free_password(secret);
    return KeeperAnswer::kUnreachable;
  }
  if (secret == nullptr) return KeeperAnswer::kAbsent;
  WrappingKeyBytes bytes;
  const bool parsed = FromHex(secret, bytes);
  api.free_password(secret);  // clears it
  if (!parsed) return KeeperAnswer::kUnreachable;
  const WrappingKey key = MakeWrappingKey(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // An item whose bytes yield an id other than the one asked for is treated as unreachable rather
  // than returned.
  if (id != nullptr && key.id != *id) return KeeperAnswer::kUnreachable;
  *out = key;
  return KeeperAnswer::kFound;
}

bool SecretServiceKeeper::Keep(const WrappingKey& key) {
  const SecretApi& api = *LoadSecretApi();
  std::string secret = Hex(key.bytes);
  const std::string key_id = Hex(key.id);
  GError* error = nullptr;
  // Each key is its own item: storing never replaces another key.
  const gboolean stored = api.store(&Schema(), SECRET_COLLECTION_DEFAULT, "Tessaline key-wrapping key",
                                    secret.c_str(), nullptr, &error, "application", kApplication, "key-id",
                                    key_id.c_str(), nullptr);
  OPENSSL_cleanse(secret.data(), secret.size());
  if (error != nullptr) api.free_error(error);
  return stored && error == nullptr;
}

}  // namespace tessaline::crypt
