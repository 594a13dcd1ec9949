// Owners for the OpenSSL objects the authority uses, its error helper and a
// small reader of DER elements over ASN1_get_object.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tessaline::testca {

template <auto free_function>
struct Free {
  template <typename T>
  void operator()(T* p) const { free_function(p); }
};
using Bn = std::unique_ptr<BIGNUM, Free<BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO_free_all>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Free<EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX_free>>;
using Cert = std::unique_ptr<X509, Free<X509_free>>;
using Name = std::unique_ptr<X509_NAME, Free<X509_NAME_free>>;

// Throws std::runtime_error with WHAT and OpenSSL's queued errors.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// One DER element: tag number, class, whole encoding and contents.
struct Element {
  int tag = 0;
  int tag_class = 0;
  bool constructed = false;
  const uint8_t* begin = nullptr;    // first header byte
  const uint8_t* content = nullptr;  // first content byte
  const uint8_t* end = nullptr;      // one past the contents
  size_t content_length() const { return static_cast<size_t>(end - content); }
  size_t size() const { return static_cast<size_t>(end - begin); }
};

// Reads the element at *cursor (definite lengths only) and moves past it.
bool NextElement(const uint8_t** cursor, const uint8_t* limit, Element* out);

}  // namespace tessaline::testca
