// What the installation fuzzers share: a rule check that names the broken
// rule, private user and machine scopes for the whole run, containers that
// hold a fixed key pair, and a snapshot of everything an installation may
// write (the key containers with their keys and certificates, the user's
// MY store) to show that a refused input changed nothing.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/OpenSsl.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/KeyMaterial.h"
#include "platform/crypt/StoredPrivateKey.h"
#include "platform/storage/Database.h"

namespace tessaline::fuzz {

inline void Check(bool condition, const char* rule) {
  if (!condition) {
    std::fprintf(stderr, "rule broken: %s\n", rule);
    abort();
  }
}

// The private root of the run: the user and machine scopes and the
// temporary directory (TMPDIR) live below it; it is removed at exit.
inline const std::string& PrivateRoot() {
  struct Scopes {
    std::string root = std::filesystem::temp_directory_path().string() + "/tessaline-fuzz-XXXXXX";
    Scopes() {
      if (mkdtemp(root.data()) == nullptr) abort();
      // Creates the connection table before this object, so that it is
      // destroyed after this object's CloseAll at exit.
      storage::Database::CloseAll();
      setenv("XDG_DATA_HOME", (root + "/user").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // no session bus: no keyring reached
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      setenv("TESSALINE_MACHINE_DIR", (root + "/machine").c_str(), 1);
      std::filesystem::create_directory(root + "/tmp");
      setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    }
    ~Scopes() {
      storage::Database::CloseAll();
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    }
  };
  static Scopes scopes;
  return scopes.root;
}

// Points the user and machine scopes at the private root. Call first in
// every input.
inline void UsePrivateScopes() { (void)PrivateRoot(); }

// Removes what an input left in the temporary directory (imported
// certificates leave a copy there), so that a long run does not fill it.
inline void EmptyTemporaryDirectory() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(PrivateRoot() + "/tmp", ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// (Re)creates CONTAINER of PROVIDER holding exactly the PKCS#8 key pair as
// KEY_SPEC with ALGORITHM and BITS, no certificate attached.
inline void PutFixedContainer(const std::string& provider, const std::string& container, DWORD key_spec,
                              ALG_ID algorithm, DWORD bits, const std::vector<uint8_t>& pkcs8) {
  (void)crypt::ContainerStore::Delete(provider, container);
  Check(crypt::ContainerStore::Create(provider, container) == 0, "fixed container created");
  crypt::StoredKey key;
  key.key_spec = key_spec;
  key.algorithm = algorithm;
  key.bits = bits;
  // Stored sealed, as the provider stores keys, so that no opening of it
  // rewrites the stored bytes.
  const UniquePtr<EVP_PKEY> pair = crypt::FromPkcs8(pkcs8);
  Check(pair != nullptr && crypt::SealPrivateKey(pair.get(), {provider, container, key_spec}, &key.private_key) == 0,
        "fixed key sealed");
  Check(crypt::ContainerStore::PutKey(provider, container, key) == 0, "fixed key stored");
}

// The key KEY_SPEC of CONTAINER as the container store holds it, its
// private key unsealed to PKCS#8 (empty when it does not open).
inline crypt::StoredKey StoredKeyOf(const std::string& provider, const std::string& container, DWORD key_spec) {
  crypt::StoredKey key;
  Check(crypt::ContainerStore::GetKey(provider, container, key_spec, &key) == 0, "stored key readable");
  UniquePtr<EVP_PKEY> pair;
  std::vector<uint8_t> rewrapped;
  const bool opened = crypt::OpenPrivateKey(key.private_key, {provider, container, key_spec}, &pair, &rewrapped) == 0;
  key.private_key = opened ? crypt::ToPkcs8(pair.get()) : std::vector<uint8_t>();
  return key;
}

// Every container with every key (private key and certificate included)
// and every certificate of the user's MY store, as comparable bytes.
inline std::vector<uint8_t> InstalledState() {
  std::vector<uint8_t> state;
  const auto add = [&state](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t length = size;
    state.insert(state.end(), reinterpret_cast<const uint8_t*>(&length),
                 reinterpret_cast<const uint8_t*>(&length) + sizeof(length));
    state.insert(state.end(), bytes, bytes + size);
  };
  std::vector<crypt::ContainerSummary> containers;
  Check(crypt::ContainerStore::Summaries(std::nullopt, &containers) == 0, "containers listed");
  for (const auto& container : containers) {
    add(container.provider.data(), container.provider.size());
    add(container.name.data(), container.name.size());
    for (const auto& summary : container.keys) {
      crypt::StoredKey key;
      Check(crypt::ContainerStore::GetKey(container.provider, container.name, summary.key_spec, &key) == 0,
            "stored key readable");
      const DWORD fields[] = {key.key_spec, key.algorithm, key.bits, key.exportable ? 1u : 0u};
      add(fields, sizeof(fields));
      add(key.private_key.data(), key.private_key.size());
      add(key.certificate.data(), key.certificate.size());
    }
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  if (store != nullptr) {
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
      add(cert->pbCertEncoded, cert->cbCertEncoded);
    }
    (void)CertCloseStore(store, 0);
  }
  return state;
}

// Removes every certificate from the user's MY store, so that the store
// an accepted import adds to stays small over a long run.
inline void EmptyMyStore() {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  Check(store != nullptr, "MY store opens");
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, nullptr)) {
    Check(CertDeleteCertificateFromStore(cert) == TRUE, "certificate removed from MY");
  }
  (void)CertCloseStore(store, 0);
}

// The key pair of PKCS#8 DER as OpenSSL reads it (null when it cannot).
inline UniquePtr<EVP_PKEY> KeyPairOf(const std::vector<uint8_t>& pkcs8) {
  const unsigned char* cursor = pkcs8.data();
  return UniquePtr<EVP_PKEY>(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(pkcs8.size())));
}

// Whether the DER certificate carries the public key of the PKCS#8 key
// pair. Where OpenSSL reads the certificate, it compares the keys; our
// reader also takes certificates OpenSSL refuses (a name value of an
// unusual type, say), so for those the key's subjectPublicKey bits must at
// least appear in the certificate.
inline bool CertifiesKey(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& pkcs8) {
  const UniquePtr<EVP_PKEY> key = KeyPairOf(pkcs8);
  if (key == nullptr) return false;
  const unsigned char* cursor = certificate.data();
  const UniquePtr<X509> cert(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
  if (cert != nullptr) {
    return X509_get0_pubkey(cert.get()) != nullptr && EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) == 1;
  }
  X509_PUBKEY* info = nullptr;
  if (X509_PUBKEY_set(&info, key.get()) != 1) return false;
  const std::unique_ptr<X509_PUBKEY, decltype(&X509_PUBKEY_free)> owner(info, X509_PUBKEY_free);
  const unsigned char* bits = nullptr;
  int size = 0;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &size, nullptr, info) != 1 || size <= 0) return false;
  return std::search(certificate.begin(), certificate.end(), bits, bits + size) != certificate.end();
}

// Whether the private and public parts of the PKCS#8 key pair belong
// together, as OpenSSL's pairwise check finds.
inline bool SoundKeyPair(const std::vector<uint8_t>& pkcs8) {
  const UniquePtr<EVP_PKEY> key = KeyPairOf(pkcs8);
  if (key == nullptr) return false;
  const UniquePtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  return context != nullptr && EVP_PKEY_pairwise_check(context.get()) == 1;
}

}  // namespace tessaline::fuzz
