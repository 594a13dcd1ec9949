// The software providers: containers, key pairs, session keys, hashes and
// signatures on OpenSSL. Provider parameters and the vendor import blobs
// live in their own files.
#include "platform/crypt/SoftwareProvider.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/base/DerTags.h"
#include "platform/base/Utf.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/KeyBlobs.h"
#include "platform/crypt/KeyMaterial.h"
#include "platform/crypt/ProviderSupport.h"
#include "platform/crypt/StoredPrivateKey.h"

namespace tessaline::crypt {
namespace {

using tessaline::ByteView;

// Longer names are refused rather than truncated.
constexpr size_t kMaxContainerNameUnits = 1024;
// A DER certificate handed to KP_CERTIFICATE carries its own length; more
// than this is not a certificate.
constexpr size_t kMaxCertificateBytes = 1u << 20;

// A complete DER element, tag and length included, copied as is into the SM2 key's algorithm
// parameters.
const uint8_t kSm2CurveOidDer[] = {kTagOid, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
const uint8_t kDerNull[] = {kTagNull, 0x00};

// The login name of the current user, or "default" when the passwd entry or its name is missing or
// empty.
std::string DefaultContainerName() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_name != nullptr && *entry->pw_name != '\0' ? entry->pw_name : "default";
}

// A container name as stored: UTF-8 of the caller's text. Names that would
// not survive the conversion unchanged, or are unreasonably long, are
// refused instead of being stored under another name.
Win32Error ContainerName(const std::u16string* given, std::string* out) {
  // A null or empty name selects the user's default container rather than failing.
  if (given == nullptr || given->empty()) {
    *out = DefaultContainerName();
    return ERROR_SUCCESS;
  }
  if (given->size() > kMaxContainerNameUnits) return ErrorFromResult(NTE_BAD_KEYSET_PARAM);
  std::string utf8 = Utf16ToUtf8(*given);
  // The round trip refuses any name whose UTF-8 form does not convert back to the same UTF-16
  // text.
  if (Utf8ToUtf16(utf8) != *given) return ErrorFromResult(NTE_BAD_KEYSET_PARAM);
  *out = std::move(utf8);
  return ERROR_SUCCESS;
}

// The stored name of the caller's container, which must exist already.
Win32Error ExistingContainer(const std::string& provider, const std::u16string* given, std::string* out) {
  bool exists = false;
  RETURN_IF_ERROR(ContainerName(given, out));
  RETURN_IF_ERROR(ContainerStore::Exists(provider, *out, &exists));
  return exists ? ERROR_SUCCESS : ErrorFromResult(NTE_BAD_KEYSET);
}

// Only SHA-1 and MD5 get an OpenSSL digest. CreateHash handles SM3 separately and treats null as
// an unsupported algorithm.
const EVP_MD* DigestOf(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_SHA1:
      return EVP_sha1();
    case CALG_MD5:
      return EVP_md5();
    default:
      return nullptr;
  }
}

// The length of the DER element at DATA, read from its own header.
bool DerElementLength(const BYTE* data, size_t* length) {
  // Only a SEQUENCE header is accepted. DATA must hold the tag, the first length byte and up to
  // three more length bytes.
  if (data[0] != kTagSequence) return false;
  const uint8_t first = data[1];
  if (first < 0x80) {
    *length = 2 + first;
    return true;
  }
  const size_t count = first & 0x7F;
  if (count == 0 || count > 3) return false;
  size_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | data[2 + i];
  *length = 2 + count + value;
  return *length <= kMaxCertificateBytes;
}

}  // namespace

// The UTF-8 name is computed once. It names the provider's part of the container store and answers
// PP_NAME.
SoftwareProvider::SoftwareProvider(std::u16string name, DWORD type, Flavor flavor)
    : Provider(std::move(name), type), flavor_(flavor), name_utf8_(Utf16ToUtf8(this->name())) {}

// Opens, creates or deletes a container according to the flag value, or makes a verify context,
// which only the vendor flavor may point at an existing named container.
Win32Error SoftwareProvider::Acquire(const std::u16string* container, DWORD flags, std::shared_ptr<Context>* out) {
  // CRYPT_SILENT is ignored, and the remaining bits must equal exactly one of the handled values.
  const DWORD base = flags & ~CRYPT_SILENT;
  std::string name;
  const bool named = container != nullptr && !container->empty();
  auto context = std::make_shared<SoftContext>();

  // Deleting returns no context, and *out is left as it was.
  if (base == CRYPT_DELETEKEYSET || base == CRYPT_SM2_DELETEKEYSET) {
    RETURN_IF_ERROR(ContainerName(container, &name));
    return ContainerStore::Delete(name_utf8_, name);
  }
  // An unnamed verify context has no container, so keys generated in it are kept only in memory.
  if (base == CRYPT_VERIFYCONTEXT) {
    if (named) {
      // Only the vendor provider reaches a container this way.
      if (flavor_ != Flavor::kVendor) return ErrorFromResult(NTE_BAD_FLAGS);
      RETURN_IF_ERROR(ExistingContainer(name_utf8_, container, &name));
      context->container = name;
    }
  } else if (base == CRYPT_NEWKEYSET) {
    RETURN_IF_ERROR(ContainerName(container, &name));
    RETURN_IF_ERROR(ContainerStore::Create(name_utf8_, name));
    context->container = name;
  } else if (base == 0) {
    RETURN_IF_ERROR(ExistingContainer(name_utf8_, container, &name));
    context->container = name;
  } else {
    return ErrorFromResult(NTE_BAD_FLAGS);
  }
  *out = std::move(context);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::GenKey(Context& base_context, ALG_ID algorithm, DWORD flags, std::shared_ptr<Key>* out) {
  auto& context = static_cast<SoftContext&>(base_context);
  // The high 16 bits are the key size and the low 16 bits are the key flags: 0x08000001 is 2048
  // bits with CRYPT_EXPORTABLE.
  const DWORD bits = flags >> 16;
  const DWORD low = flags & 0xFFFF;
  if ((low & ~kKnownKeyFlags) != 0) return ErrorFromResult(NTE_BAD_FLAGS);

  auto key = NewKey(context.shared_from_this());
  key->exportable = (low & CRYPT_EXPORTABLE) != 0;
  switch (algorithm) {
    case AT_KEYEXCHANGE:
    case CALG_RSA_KEYX:
    case AT_SIGNATURE:
    case CALG_RSA_SIGN: {
      const bool exchange = algorithm == AT_KEYEXCHANGE || algorithm == CALG_RSA_KEYX;
      key->algorithm = exchange ? CALG_RSA_KEYX : CALG_RSA_SIGN;
      key->key_spec = exchange ? AT_KEYEXCHANGE : AT_SIGNATURE;
      key->bits = bits == 0 ? kDefaultRsaBits : bits;
      // An RSA size must lie in range and be a multiple of 16: 1000 is refused (1000 % 16 = 8),
      // while 1024 passes.
      if (key->bits < kMinRsaBits || key->bits > kMaxRsaBits || key->bits % 16 != 0) {
        return ErrorFromResult(NTE_BAD_FLAGS);
      }
      key->pkey = GenerateRsaKey(key->bits);
      break;
    }
    case CALG_SM2_KEYX:
    case CALG_SM2_SIGN:
      if (flavor_ != Flavor::kVendor) return ErrorFromResult(NTE_BAD_ALGID);
      if (bits != 0 && bits != kSm2Bits) return ErrorFromResult(NTE_BAD_FLAGS);
      key->algorithm = algorithm;
      key->key_spec = algorithm == CALG_SM2_KEYX ? AT_KEYEXCHANGE : AT_SIGNATURE;
      key->bits = kSm2Bits;
      key->pkey = GenerateSm2Key();
      break;
    // A session key gets 24 random bytes and returns at once, so it is never written to a
    // container.
    case CALG_3DES:
      if (bits != 0 && bits != k3DesBits) return ErrorFromResult(NTE_BAD_FLAGS);
      key->algorithm = CALG_3DES;
      key->bits = k3DesBits;
      key->secret.resize(k3DesKeyBytes);
      if (RAND_bytes(key->secret.data(), static_cast<int>(key->secret.size())) != 1) return ErrorFromResult(NTE_FAIL);
      *out = std::move(key);
      return ERROR_SUCCESS;
    default:
      return ErrorFromResult(NTE_BAD_ALGID);
  }
  if (!key->pkey) return ErrorFromResult(NTE_FAIL);
  // Key pairs are written to the container when the context has one; otherwise the handle holds
  // the only copy.
  if (context.container) {
    RETURN_IF_ERROR(StoreKeyPair(*context.container, *key));
  }
  *out = std::move(key);
  return ERROR_SUCCESS;
}

// Seals the private key, passing along the provider name, container and key spec, and writes it to
// the store with its metadata. It then marks the handle as belonging to the container and clears
// the handle's certificate copy.
Win32Error SoftwareProvider::StoreKeyPair(const std::string& container, SoftKey& key) {
  StoredKey stored;
  stored.key_spec = key.key_spec;
  stored.algorithm = key.algorithm;
  stored.bits = key.bits;
  stored.exportable = key.exportable;
  RETURN_IF_ERROR(SealPrivateKey(key.pkey.get(), {name_utf8_, container, key.key_spec}, &stored.private_key));
  RETURN_IF_ERROR(ContainerStore::PutKey(name_utf8_, container, stored));
  key.container = container;
  key.certificate.clear();
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::LoadKeyPair(SoftContext& context, DWORD key_spec, std::shared_ptr<SoftKey>* out,
                                         bool defer_decoding) {
  // Only the two key specs are stored, and a context without a container has no stored key pair.
  if (key_spec != AT_KEYEXCHANGE && key_spec != AT_SIGNATURE) return ErrorFromResult(NTE_BAD_KEY);
  if (!context.container) return ErrorFromResult(NTE_NO_KEY);
  StoredKey stored;
  auto key = NewKey(context.shared_from_this());
  RETURN_IF_ERROR(LoadPrivateKey(name_utf8_, *context.container, key_spec, &stored, &key->pkey, defer_decoding));
  key->algorithm = stored.algorithm;
  key->bits = stored.bits;
  key->exportable = stored.exportable;
  key->key_spec = key_spec;
  // The handle records its container, so later certificate reads and writes go to the store.
  key->container = context.container;
  key->certificate = std::move(stored.certificate);
  *out = std::move(key);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::GetUserKey(Context& context, DWORD key_spec, std::shared_ptr<Key>* out) {
  std::shared_ptr<SoftKey> key;
  // A key handle is often taken only to read the key's certificate or
  // parameters.
  RETURN_IF_ERROR(LoadKeyPair(static_cast<SoftContext&>(context), key_spec, &key, /*defer_decoding=*/true));
  *out = std::move(key);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::ImportKey(Context& base_context, std::span<const uint8_t> blob_bytes, Key* base_import_key,
                                       DWORD flags, std::shared_ptr<Key>* out) {
  auto& context = static_cast<SoftContext&>(base_context);
  auto* import_key = static_cast<SoftKey*>(base_import_key);
  const ByteView blob(blob_bytes);
  if ((flags & ~kKnownKeyFlags) != 0) return ErrorFromResult(NTE_BAD_FLAGS);
  // The type switch below reads the first blob byte, so the header's full size is checked first.
  if (blob.size() < sizeof(BLOBHEADER)) return ErrorFromResult(NTE_BAD_DATA);

  // Vendor blobs are recognized before the type switch. Only the vendor flavor accepts them, and
  // they take no import key.
  if (IsVendorBlob(blob)) {
    if (flavor_ != Flavor::kVendor) return ErrorFromResult(NTE_BAD_DATA);
    if (import_key != nullptr) return ErrorFromResult(NTE_BAD_KEY);
    return ImportVendorBlob(context, blob, flags, out);
  }

  auto key = NewKey(context.shared_from_this());
  key->exportable = (flags & CRYPT_EXPORTABLE) != 0;
  switch (blob.data()[0]) {
    case PUBLICKEYBLOB:
    case PRIVATEKEYBLOB: {
      if (import_key != nullptr) return ErrorFromResult(NTE_BAD_KEY);
      RsaBlob parsed;
      RETURN_IF_ERROR(ParseRsaBlob(blob, &parsed));
      key->pkey = RsaKeyFromNumbers(parsed.numbers);
      if (!key->pkey) return ErrorFromResult(NTE_BAD_DATA);
      key->algorithm = parsed.algorithm;
      key->bits = parsed.bits;
      // A public key is returned without setting a key spec and is never stored.
      if (blob.data()[0] == PUBLICKEYBLOB) break;
      // A private key whose numbers do not belong together is refused; only
      // the exponent-one key of plain key imports is taken as it is.
      const std::vector<uint8_t> exponent_one = {1};
      if (parsed.numbers.public_exponent != exponent_one && !IsConsistentKeyPair(key->pkey.get())) {
        return ErrorFromResult(NTE_BAD_DATA);
      }
      // A private key is stored in the open container, replacing the key of
      // its specification.
      key->key_spec = parsed.algorithm == CALG_RSA_KEYX ? AT_KEYEXCHANGE : AT_SIGNATURE;
      // Without a container, the imported private key lives only in this handle.
      if (context.container) {
        RETURN_IF_ERROR(StoreKeyPair(*context.container, *key));
      }
      break;
    }
    case SIMPLEBLOB: {
      // A simple blob needs the RSA key pair that unwraps it, and that key's algorithm must match
      // the blob's wrapping algorithm.
      if (import_key == nullptr) return ErrorFromResult(NTE_BAD_PUBLIC_KEY);
      SimpleBlob parsed;
      RETURN_IF_ERROR(ParseSimpleBlob(blob, &parsed));
      if (parsed.algorithm != CALG_3DES) return ErrorFromResult(NTE_BAD_ALGID);
      if (!import_key->pkey || IsSm2Key(import_key->pkey.get()) ||
          parsed.wrapping_algorithm != import_key->algorithm) {
        return ErrorFromResult(NTE_BAD_PUBLIC_KEY);
      }
      // The wrapped key is exactly one modulus long: 128 bytes under a 1024-bit key.
      if (parsed.encrypted_key.size() != import_key->bits / 8) return ErrorFromResult(NTE_BAD_DATA);
      std::vector<uint8_t> secret;
      // The unwrapped secret must be a full 24-byte 3DES key.
      if (!RsaDecrypt(import_key->pkey.get(), parsed.encrypted_key, &secret) || secret.size() != k3DesKeyBytes) {
        return ErrorFromResult(NTE_BAD_DATA);
      }
      key->algorithm = CALG_3DES;
      key->bits = k3DesBits;
      key->secret = std::move(secret);
      break;
    }
    default:
      return ErrorFromResult(NTE_BAD_TYPE);
  }
  *out = std::move(key);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::ExportKey(Key& base_key, Key* export_key, DWORD blob_type, DWORD flags,
                                       std::vector<uint8_t>* out) {
  auto& key = static_cast<SoftKey&>(base_key);
  if (flags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
  // Keys are exported only in the clear; a wrapping key is refused.
  if (export_key != nullptr) return ErrorFromResult(NTE_BAD_KEY);
  // Session keys have no pkey and so cannot be exported.
  if (!key.pkey) return ErrorFromResult(NTE_BAD_KEY);
  const bool sm2 = IsSm2Key(key.pkey.get());
  if (blob_type == PUBLICKEYBLOB) {
    // SM2 public keys use their own blob, built from the 32-byte X and Y. RSA public keys fall
    // through to the shared RSA path.
    if (sm2) {
      std::array<uint8_t, 32> x{}, y{};
      if (!GetSm2Point(key.pkey.get(), &x, &y)) return ErrorFromResult(NTE_FAIL);
      *out = BuildSm2PublicKeyBlob(key.algorithm, x, y);
      return ERROR_SUCCESS;
    }
  } else if (blob_type == PRIVATEKEYBLOB) {
    // Private export requires a key generated or imported with CRYPT_EXPORTABLE, and it works for
    // RSA only.
    if (!key.exportable) return ErrorFromResult(NTE_BAD_KEY_STATE);
    if (sm2) return ErrorFromResult(NTE_BAD_TYPE);
  } else {
    return ErrorFromResult(NTE_BAD_TYPE);
  }
  RsaBlob rsa;
  rsa.algorithm = key.algorithm;
  rsa.bits = key.bits;
  if (!GetRsaNumbers(key.pkey.get(), &rsa.numbers)) return ErrorFromResult(NTE_FAIL);
  const bool with_private = blob_type == PRIVATEKEYBLOB;
  // An RSA key without a private exponent cannot fill a private blob.
  if (with_private && rsa.numbers.private_exponent.empty()) return ErrorFromResult(NTE_BAD_KEY_STATE);
  if (!BuildRsaBlob(rsa, with_private, out)) return ErrorFromResult(NTE_BAD_KEY);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::SetKeyParam(Key& base_key, DWORD param, const BYTE* data, DWORD flags) {
  auto& key = static_cast<SoftKey&>(base_key);
  if (flags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  switch (param) {
    case KP_CERTIFICATE: {
      if (!key.pkey) return ErrorFromResult(NTE_BAD_TYPE);
      size_t length = 0;
      // The call carries no size, so the length comes from the certificate's own DER header, and
      // the parse must consume exactly that many bytes.
      if (!DerElementLength(data, &length)) return ErrorFromResult(NTE_BAD_DATA);
      const uint8_t* cursor = data;
      UniquePtr<X509> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
      if (!certificate || cursor != data + length) return ErrorFromResult(NTE_BAD_DATA);
      // The authority's key pair is installed without the agent seeing it;
      // a certificate for another key would be bound to a key that cannot
      // use it.
      if (key.from_envelope && !CertificateHoldsPublicKey(certificate.get(), key.pkey.get())) {
        return ErrorFromResult(NTE_BAD_PUBLIC_KEY);
      }
      std::vector<uint8_t> der(data, data + length);
      // A container key's certificate is written to the store first, so a store failure leaves the
      // handle unchanged.
      if (key.container) {
        RETURN_IF_ERROR(ContainerStore::SetCertificate(name_utf8_, *key.container, key.key_spec, der));
      }
      key.certificate = std::move(der);
      return ERROR_SUCCESS;
    }
    case KP_MODE: {
      if (key.secret.empty()) return ErrorFromResult(NTE_BAD_TYPE);
      DWORD mode = 0;
      // DATA must point at a DWORD, and only CBC and ECB are accepted.
      std::memcpy(&mode, data, sizeof(mode));
      if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB) return ErrorFromResult(NTE_BAD_DATA);
      key.mode = mode;
      // Dropping the running chain makes the next Decrypt start over with the new mode and the
      // current IV.
      key.running.reset();
      return ERROR_SUCCESS;
    }
    case KP_IV:
      if (key.secret.empty()) return ErrorFromResult(NTE_BAD_TYPE);
      // Reads one 8-byte 3DES block from DATA. The chain restarts so that the new IV takes effect.
      key.iv.assign(data, data + 8);
      key.running.reset();
      return ERROR_SUCCESS;
    default:
      return ErrorFromResult(NTE_BAD_TYPE);
  }
}

Win32Error SoftwareProvider::GetKeyParam(Key& base_key, DWORD param, std::vector<uint8_t>* out) {
  auto& key = static_cast<SoftKey&>(base_key);
  switch (param) {
    case KP_ALGID:
      *out = DwordBytes(key.algorithm);
      return ERROR_SUCCESS;
    case KP_KEYLEN:
      *out = DwordBytes(key.bits);
      return ERROR_SUCCESS;
    case KP_BLOCKLEN:
      *out = DwordBytes(key.secret.empty() ? (key.pkey && IsSm2Key(key.pkey.get()) ? 0 : key.bits) : 64);
      return ERROR_SUCCESS;
    case KP_MODE:
      if (key.secret.empty()) return ErrorFromResult(NTE_BAD_TYPE);
      *out = DwordBytes(key.mode);
      return ERROR_SUCCESS;
    case KP_IV:
      if (key.secret.empty()) return ErrorFromResult(NTE_BAD_TYPE);
      *out = key.iv;
      return ERROR_SUCCESS;
    case KP_CERTIFICATE: {
      if (!key.pkey.present()) return ErrorFromResult(NTE_BAD_TYPE);
      std::vector<uint8_t> certificate = key.certificate;
      // For a container key, the store's copy replaces the in-memory one, even when the stored
      // copy is empty.
      if (key.container) {
        // Another handle may have attached one since this key was loaded.
        StoredKey stored;
        RETURN_IF_ERROR(ContainerStore::GetKey(name_utf8_, *key.container, key.key_spec, &stored));
        certificate = std::move(stored.certificate);
      }
      if (certificate.empty()) return ErrorFromResult(NTE_NOT_FOUND);
      *out = std::move(certificate);
      return ERROR_SUCCESS;
    }
    default:
      return ErrorFromResult(NTE_BAD_TYPE);
  }
}

Win32Error SoftwareProvider::Decrypt(Key& base_key, bool final, DWORD flags, std::vector<uint8_t>* data) {
  auto& key = static_cast<SoftKey&>(base_key);
  if (flags != 0) return ErrorFromResult(NTE_BAD_FLAGS);
  // Keys with a session secret take the 3DES path; everything else must be an RSA key pair.
  if (!key.secret.empty()) return DecryptWithSessionKey(key, final, data);
  if (!key.pkey || IsSm2Key(key.pkey.get())) return ErrorFromResult(NTE_BAD_KEY);
  // RSA input is exactly one modulus long, for example 256 bytes for a 2048-bit key. It is
  // byte-reversed out of CryptoAPI's little-endian order, and FINAL has no effect on this path.
  if (data->size() != key.bits / 8) return ErrorFromResult(NTE_BAD_LEN);
  std::vector<uint8_t> big_endian(data->rbegin(), data->rend());
  std::vector<uint8_t> plain;
  if (!RsaDecrypt(key.pkey.get(), big_endian, &plain)) return ErrorFromResult(NTE_BAD_DATA);
  *data = std::move(plain);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::CreateHash(Context& context, ALG_ID algorithm, std::shared_ptr<Hash>* out) {
  auto hash = std::make_shared<SoftHash>();
  // The hash keeps its context alive, and SignHash loads the signing key pair through it.
  hash->context = static_cast<SoftContext&>(context).shared_from_this();
  hash->algorithm = algorithm;
  // SM3 has no OpenSSL digest here: its input is buffered whole in message for Sm2Sign, and md
  // stays null.
  if (algorithm == CALG_SM3) {
    if (flavor_ != Flavor::kVendor) return ErrorFromResult(NTE_BAD_ALGID);
  } else {
    const EVP_MD* md = DigestOf(algorithm);
    if (md == nullptr) return ErrorFromResult(NTE_BAD_ALGID);
    hash->md.reset(EVP_MD_CTX_new());
    if (!hash->md || EVP_DigestInit_ex(hash->md.get(), md, nullptr) != 1) return ErrorFromResult(NTE_FAIL);
  }
  *out = std::move(hash);
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::HashData(Hash& base_hash, std::span<const uint8_t> data) {
  auto& hash = static_cast<SoftHash&>(base_hash);
  // Once a signature has been made, further data is refused.
  if (hash.finished) return ErrorFromResult(NTE_BAD_HASH_STATE);
  if (hash.md) {
    if (EVP_DigestUpdate(hash.md.get(), data.data(), data.size()) != 1) return ErrorFromResult(NTE_FAIL);
  } else {
    hash.message.insert(hash.message.end(), data.begin(), data.end());
  }
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::SignHash(Hash& base_hash, DWORD key_spec, DWORD flags, bool size_only,
                                      std::vector<uint8_t>* out) {
  auto& hash = static_cast<SoftHash&>(base_hash);
  if ((flags & ~CRYPT_NOHASHOID) != 0) return ErrorFromResult(NTE_BAD_FLAGS);
  std::shared_ptr<SoftKey> key;
  // The key pair is loaded from the hash's container on every signature.
  RETURN_IF_ERROR(LoadKeyPair(static_cast<SoftContext&>(*hash.context), key_spec, &key));

  if (IsSm2Key(key->pkey.get())) {
    // An SM2 key signs only SM3 hashes and takes no flags.
    if (hash.algorithm != CALG_SM3 || flags != 0) return ErrorFromResult(NTE_BAD_ALGID);
    if (size_only) {
      out->assign(64, 0);
      return ERROR_SUCCESS;
    }
    std::array<uint8_t, 64> r_s{};
    if (!Sm2Sign(key->pkey.get(), hash.message, &r_s)) return ErrorFromResult(NTE_FAIL);
    // r and s, 32 bytes each, are reversed separately into little-endian order.
    std::reverse(r_s.begin(), r_s.begin() + 32);
    std::reverse(r_s.begin() + 32, r_s.end());
    out->assign(r_s.begin(), r_s.end());
    hash.finished = true;
    return ERROR_SUCCESS;
  }
  // An RSA key cannot sign an SM3 hash, because that hash has no digest context.
  if (!hash.md) return ErrorFromResult(NTE_BAD_ALGID);
  if (size_only) {
    // A size query answers with the modulus length and leaves the hash unfinished.
    out->assign(key->bits / 8, 0);
    return ERROR_SUCCESS;
  }
  // The hash stays open for a second signature, so the digest comes from a
  // copy of its state.
  UniquePtr<EVP_MD_CTX> copy(EVP_MD_CTX_new());
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), hash.md.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &digest_size) != 1) {
    return ErrorFromResult(NTE_FAIL);
  }
  // With CRYPT_NOHASHOID, no digest type is passed to RsaSignDigest.
  const EVP_MD* md = (flags & CRYPT_NOHASHOID) != 0 ? nullptr : DigestOf(hash.algorithm);
  std::vector<uint8_t> signature;
  if (!RsaSignDigest(key->pkey.get(), md, std::span<const uint8_t>(digest, digest_size), &signature)) {
    return ErrorFromResult(NTE_FAIL);
  }
  // The signature is returned byte-reversed, in little-endian order, as CryptoAPI gives it.
  std::reverse(signature.begin(), signature.end());
  *out = std::move(signature);
  hash.finished = true;
  return ERROR_SUCCESS;
}

Win32Error SoftwareProvider::GenRandom(Context& context, std::span<uint8_t> out) {
  (void)context;
  // An empty request succeeds without calling RAND_bytes.
  if (out.empty()) return ERROR_SUCCESS;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1 ? ERROR_SUCCESS : ErrorFromResult(NTE_FAIL);
}

// The pieces of
//   SubjectPublicKeyInfo ::= SEQUENCE {
//     algorithm         AlgorithmIdentifier,
//     subjectPublicKey  BIT STRING }
// SM2: algorithm { 1.2.840.10045.2.1, OBJECT IDENTIFIER 1.2.156.10197.1.301 },
//      key 04 || X || Y;
// RSA: algorithm { 1.2.840.113549.1.1.1, NULL }, key RSAPublicKey.
Win32Error SoftwareProvider::ExportPublicKeyInfo(Context& context, DWORD key_spec, PublicKeyInfo* out) {
  std::shared_ptr<SoftKey> key;
  // The key pair is read from the context's container, and a context without one gets NTE_NO_KEY.
  RETURN_IF_ERROR(LoadKeyPair(static_cast<SoftContext&>(context), key_spec, &key));
  PublicKeyInfo info;
  if (IsSm2Key(key->pkey.get())) {
    std::array<uint8_t, 32> x{}, y{};
    if (!GetSm2Point(key->pkey.get(), &x, &y)) return ErrorFromResult(NTE_FAIL);
    info.algorithm_oid = "1.2.840.10045.2.1";
    info.parameters.assign(std::begin(kSm2CurveOidDer), std::end(kSm2CurveOidDer));
    // The uncompressed point is 65 bytes: 0x04, then X and Y of 32 bytes each.
    info.public_key.push_back(0x04);
    info.public_key.insert(info.public_key.end(), x.begin(), x.end());
    info.public_key.insert(info.public_key.end(), y.begin(), y.end());
  } else {
    info.algorithm_oid = "1.2.840.113549.1.1.1";
    info.parameters.assign(std::begin(kDerNull), std::end(kDerNull));
    info.public_key = RsaPublicKeyDer(key->pkey.get());
    if (info.public_key.empty()) return ErrorFromResult(NTE_FAIL);
  }
  *out = std::move(info);
  return ERROR_SUCCESS;
}

}  // namespace tessaline::crypt
