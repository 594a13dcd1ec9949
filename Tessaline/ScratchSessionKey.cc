// The plain route's 3DES session key. The provider interface imports a
// session key only wrapped under a key pair, so the key is wrapped, in the
// clear, under a key whose private operation is the identity, inside a
// scratch container that is deleted again.
#include <cstring>

#include "Tessaline/EncryptCertImport.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Misc.h"
#include "Tessaline/ProviderHandles.h"
#include "Tessaline/Trace.h"

namespace tessaline {
namespace {

// BLOBHEADER takes 8 bytes, then the magic, bit length and public exponent take 4 bytes each; the
// bit length is read at offset 12 and the exponent rewritten at 16.
constexpr size_t kRsaBlobHeaderBytes = 20;  // BLOBHEADER, magic, bit length, public exponent
// BLOBHEADER of 8 bytes, then the 4-byte algorithm of the wrapping key, written at offset 8.
constexpr size_t kSimpleBlobHeaderBytes = 12;
constexpr DWORD kEnumAlgorithmsLength = sizeof(PROV_ENUMALGS_EX);

// Copies rather than casting, so an unaligned offset into the blob reads without alignment
// trouble; the value comes out in host byte order.
DWORD ReadU32(const uint8_t* at) {
  DWORD value = 0;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// Sets SIZE bytes at OFFSET to the little-endian number 1.
void SetToOne(std::vector<uint8_t>* blob, size_t offset, size_t size) {
  std::fill(blob->begin() + static_cast<std::ptrdiff_t>(offset),
            blob->begin() + static_cast<std::ptrdiff_t>(offset + size), 0);
  (*blob)[offset] = 1;
}

// True only when the provider answers and hands back exactly four bytes.
bool KeyDword(HCRYPTKEY key, DWORD param, DWORD* value) {
  DWORD size = sizeof(*value);
  return CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(value), &size, 0) && size == sizeof(*value);
}

// Whether the provider offers ALGORITHM.
bool ProviderOffers(HCRYPTPROV provider, ALG_ID algorithm) {
  PROV_ENUMALGS_EX entry{};
  DWORD flags = CRYPT_FIRST;
  // Enumeration starts with CRYPT_FIRST and goes on with 0; the loop ends at the first match or
  // when the provider call fails, which includes running off the end of the list.
  for (;;) {
    DWORD size = kEnumAlgorithmsLength;
    if (!CryptGetProvParam(provider, PP_ENUMALGS_EX, reinterpret_cast<BYTE*>(&entry), &size, flags)) return false;
    if (entry.aiAlgid == algorithm) return true;
    flags = 0;
  }
}

}  // namespace

// Exports a freshly generated exportable exchange pair as PRIVATEKEYBLOB (size query, then fill),
// rewrites its exponents and imports the result as a new key; the generated handle is released
// when the inner block ends.
bool CreatePrivateExponentOneKey(HCRYPTPROV provider, HCRYPTKEY* key) {
  TL_TRACE_SCOPE("CreatePrivateExponentOneKey");
  if (key == nullptr) return false;
  std::vector<uint8_t> blob;
  {
    KeyHandle generated;
    if (!CryptGenKey(provider, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &generated.h)) {
      (void)TL_STEP_RESULT(ProviderErrorResult(), "CryptGenKey");
      return false;
    }
    DWORD size = 0;
    if (!CryptExportKey(generated.h, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) {
      (void)TL_STEP_RESULT(ProviderErrorResult(), "CryptExportKey(size)");
      return false;
    }
    blob.assign(size, 0);
    if (!CryptExportKey(generated.h, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) {
      (void)TL_STEP_RESULT(ProviderErrorResult(), "CryptExportKey");
      return false;
    }
    blob.resize(size);
  }
  if (blob.size() < kRsaBlobHeaderBytes) return false;
  // After the header come modulus (full), prime1, prime2, exponent1, exponent2, coefficient (half
  // each) and private exponent (full); for 1024 bits full is 128, half 64, and the blob needs 20 +
  // 9*64 = 596 bytes.
  const size_t bits = ReadU32(blob.data() + 12);
  const size_t full = bits / 8, half = bits / 16;
  if (bits == 0 || blob.size() < kRsaBlobHeaderBytes + 9 * half) return false;
  // Public exponent, exponent 1, exponent 2 and private exponent become 1:
  // the key's private operation is then the identity.
  SetToOne(&blob, 16, 4);
  SetToOne(&blob, kRsaBlobHeaderBytes + full + 2 * half, half);
  SetToOne(&blob, kRsaBlobHeaderBytes + full + 3 * half, half);
  // For 1024 bits the private exponent starts at 20 + 128 + 5*64 = 468.
  SetToOne(&blob, kRsaBlobHeaderBytes + full + 5 * half, full);
  if (!CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key)) {
    (void)TL_STEP_RESULT(ProviderErrorResult(), "CryptImportKey");
    return false;
  }
  return true;
}

bool ImportPlainSessionBlob(HCRYPTPROV provider, HCRYPTKEY exponent_one_key, ALG_ID algorithm, const uint8_t* key,
                            size_t count, HCRYPTKEY* session_key) {
  TL_TRACE_SCOPE("ImportPlainSessionBlob");
  if (key == nullptr || session_key == nullptr || count == 0) return false;
  if (!ProviderOffers(provider, algorithm)) {
    (void)TL_STEP_RESULT(NTE_BAD_ALGID, "find the algorithm");
    return false;
  }
  {
    KeyHandle probe;
    DWORD bits = 0;
    // A throwaway key of ALGORITHM shows the length the provider gives it; a 24-byte key needs at
    // least 192 bits.
    if (!CryptGenKey(provider, algorithm, 0, &probe.h) || !KeyDword(probe.h, KP_KEYLEN, &bits) || bits < 8 * count) {
      (void)TL_STEP_RESULT(NTE_BAD_LEN, "check the key length");
      return false;
    }
  }
  DWORD wrapping_algorithm = 0, wrapping_bits = 0;
  if (!KeyDword(exponent_one_key, KP_ALGID, &wrapping_algorithm) ||
      !KeyDword(exponent_one_key, KP_KEYLEN, &wrapping_bits)) {
    return false;
  }
  const size_t e = wrapping_bits / 8;
  // Eleven bytes of overhead leave room for at least eight padding bytes: a 1024-bit wrapping key
  // gives e = 128, and 24 key bytes leave 128 - 24 - 3 = 101 bytes of padding.
  if (e < count + 11) return false;

  // A PKCS#1 v1.5 type-2 block, least significant byte first: the key
  // bytes, a zero, non-zero random padding, 0x02 and the leading zero.
  std::vector<uint8_t> blob;
  blob.assign(kSimpleBlobHeaderBytes + e, 0);
  blob[0] = static_cast<uint8_t>(SIMPLEBLOB);
  blob[1] = CUR_BLOB_VERSION;
  std::memcpy(blob.data() + 4, &algorithm, 4);
  std::memcpy(blob.data() + 8, &wrapping_algorithm, 4);
  // The blob is little-endian, so the key goes in reversed: key[0] lands at offset 12 + count - 1,
  // just below the zero separator at 12 + count.
  for (size_t i = 0; i < count; ++i) blob[kSimpleBlobHeaderBytes + i] = key[count - 1 - i];
  uint8_t* padding = blob.data() + kSimpleBlobHeaderBytes + count + 1;
  const size_t padding_size = e - count - 3;
  if (!CryptGenRandom(provider, static_cast<DWORD>(padding_size), padding)) return false;
  for (size_t i = 0; i < padding_size; ++i) {
    // PKCS#1 v1.5 padding must be non-zero, so a random zero becomes 1.
    if (padding[i] == 0) padding[i] = 1;
  }
  // Offset 12 + e - 2: the 0x02 sits one byte below the top, and the top byte at 12 + e - 1 stays
  // zero.
  blob[e + 10] = 0x02;
  const BOOL imported = CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), exponent_one_key,
                                       CRYPT_EXPORTABLE, session_key);
  // The plain key bytes are wiped from the buffer whether or not the import succeeded.
  std::fill(blob.begin(), blob.end(), 0);
  if (!imported) (void)TL_STEP_RESULT(ProviderErrorResult(), "CryptImportKey");
  return imported != FALSE;
}

HRESULT DecryptPrivateKeywithSessionKey(const std::vector<uint8_t>& session_key,
                                        const std::vector<uint8_t>& encrypted_private_key, std::vector<uint8_t>* pkcs1) {
  constexpr const char* kFunction = "DecryptPrivateKeywithSessionKey";
  TL_TRACE_SCOPE(kFunction);
  if (pkcs1 == nullptr) return E_POINTER;
  std::u16string scratch;
  TL_RETURN_IF_STEP_FAILED(CreateGUIDStr(&scratch));

  ProviderHandle provider;
  // Opens the container if it already exists, otherwise creates it.
  if (!CryptAcquireContextW(&provider.h, scratch.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0) &&
      !CryptAcquireContextW(&provider.h, scratch.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptAcquireContextW(scratch container)");
  }
  // From here on the scratch container goes again, whatever happens.
  struct ScratchContainer {
    ProviderHandle& provider;
    const std::u16string& name;
    KeyHandle exponent_one, session;
    // Key handles are released before their provider context, and the context before the container
    // is deleted by name; a failed deletion is only traced. Declared after PROVIDER, this runs
    // before PROVIDER's own destructor.
    ~ScratchContainer() {
      session.Reset();
      exponent_one.Reset();
      provider.Reset();
      HCRYPTPROV deleted = 0;
      const BOOL ok = CryptAcquireContextW(&deleted, name.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                           CRYPT_DELETEKEYSET);
      (void)TL_STEP_RESULT(ok ? S_OK : ErrorCodeToHResult(GetLastError()), "CryptAcquireContextW(CRYPT_DELETEKEYSET)");
    }
  } scratch_container{provider, scratch, {}, {}};

  if (!CreatePrivateExponentOneKey(provider.h, &scratch_container.exponent_one.h)) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "CreatePrivateExponentOneKey");
  }
  if (!ImportPlainSessionBlob(provider.h, scratch_container.exponent_one.h, CALG_3DES, session_key.data(),
                              session_key.size(), &scratch_container.session.h)) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "ImportPlainSessionBlob");
  }
  const DWORD mode = CRYPT_MODE_ECB;
  if (!CryptSetKeyParam(scratch_container.session.h, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptSetKeyParam(KP_MODE)");
  }
  if (encrypted_private_key.empty()) return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the private key");
  std::vector<uint8_t> plain;
  // CryptDecrypt works in place, so the input is copied first.
  plain = encrypted_private_key;
  DWORD length = static_cast<DWORD>(plain.size());
  // With Final set to TRUE the provider removes the block padding, so LENGTH comes back shorter
  // than the input.
  if (!CryptDecrypt(scratch_container.session.h, 0, TRUE, 0, plain.data(), &length)) {
    return TL_STEP_RESULT(ProviderErrorResult(), "CryptDecrypt");
  }
  plain.resize(length);
  *pkcs1 = std::move(plain);
  return S_OK;
}

}  // namespace tessaline
