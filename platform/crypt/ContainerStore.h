// Key containers in the user database: one row per container (provider and
// name, in creation order) and one per key specification present (the
// algorithm, bit length, exportable flag, PKCS#8 private key and the
// attached certificate). Names are stored as data, never used as paths.
// Every change is one transaction.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/CryptTypes.h"
#include "platform/base/Errors.h"
#include "platform/base/Types.h"

namespace tessaline::crypt {

struct StoredKey {
  DWORD key_spec = 0;
  ALG_ID algorithm = 0;
  DWORD bits = 0;
  bool exportable = false;
  std::vector<uint8_t> private_key;  // as StoredPrivateKey.h seals it
  std::vector<uint8_t> certificate;  // DER, empty when none is attached
};

struct KeySummary {
  DWORD key_spec = 0;
  ALG_ID algorithm = 0;
  DWORD bits = 0;
  bool exportable = false;
  bool has_certificate = false;
};

struct ContainerSummary {
  std::string provider;
  std::string name;
  std::vector<KeySummary> keys;
};

// Provider and container names are UTF-8. Errors are NTE_* codes (as
// DWORD) or Windows error numbers from the database.
class ContainerStore {
 public:
  static Win32Error Create(const std::string& provider, const std::string& name);  // NTE_EXISTS
  static Win32Error Delete(const std::string& provider, const std::string& name);  // NTE_BAD_KEYSET
  static Win32Error Exists(const std::string& provider, const std::string& name, bool* exists);
  // The names of PROVIDER's containers in creation order.
  static Win32Error List(const std::string& provider, std::vector<std::string>* names);
  // Adds or replaces the key of key.key_spec (the certificate too).
  static Win32Error PutKey(const std::string& provider, const std::string& name, const StoredKey& key);
  static Win32Error GetKey(const std::string& provider, const std::string& name, DWORD key_spec, StoredKey* key);
  static Win32Error SetCertificate(const std::string& provider, const std::string& name, DWORD key_spec,
                                   const std::vector<uint8_t>& certificate);
  // Every container (of PROVIDER only, when given), in creation order.
  static Win32Error Summaries(const std::optional<std::string>& provider, std::vector<ContainerSummary>* out);
  // Replaces the private key of KEY_SPEC with REPLACEMENT if it still holds
  // EXPECTED (and leaves it as it is otherwise).
  static Win32Error ReplacePrivateKey(const std::string& provider, const std::string& name, DWORD key_spec,
                                      std::span<const uint8_t> expected, std::span<const uint8_t> replacement);
  // Whether any container's private key starts with PREFIX.
  static Win32Error AnyPrivateKeyStartingWith(std::span<const uint8_t> prefix, bool* found);
};

}  // namespace tessaline::crypt
