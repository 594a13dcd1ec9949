/*
 * Builds X.509 v3 certificates with OpenSSL and returns them as DER. A TestSigner makes its key
 * once, in its constructor, and keeps it in State together with the signer kind. Each Issue call
 * builds a fresh certificate from the CertSpec, puts that same key in it as the subject's public
 * key and signs with it, using SHA-256 for RSA and SM3 for SM2. Every OpenSSL step goes through
 * Check, which aborts the process on failure, so Issue never returns a half-built certificate.
 */
#include "tests/certlist/TestCertificates.h"

#include <openssl/x509v3.h>

#include <cstdlib>

#include "platform/base/OpenSsl.h"

namespace tessaline::test {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Empty TEXT means the current time shifted by OFFSET_SECONDS; any other TEXT is parsed as given.
void SetTime(ASN1_TIME* time, const std::string& text, long offset_seconds) {
  if (text.empty()) {
    Check(X509_gmtime_adj(time, offset_seconds) != nullptr);
  } else {
    Check(ASN1_TIME_set_string_X509(time, text.c_str()) == 1);
  }
}

void AddExtension(X509* x509, int nid, const std::string& value) {
  X509V3_CTX context;
  // The certificate stands as both issuer and subject in the context, so a "hash" subject key
  // identifier is computed from its own public key.
  X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr && X509_add_ext(x509, extension, -1) == 1);
  X509_EXTENSION_free(extension);
}

}  // namespace

struct TestSigner::State {
  Signer signer;
  UniquePtr<EVP_PKEY> key;
};

TestSigner::TestSigner(Signer signer) : state_(std::make_unique<State>()) {
  state_->signer = signer;
  state_->key.reset(signer == Signer::kRsa ? EVP_RSA_gen(1024) : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  Check(state_->key != nullptr);
}

TestSigner::~TestSigner() = default;

std::vector<uint8_t> TestSigner::Issue(const CertSpec& spec) {
  UniquePtr<X509> x509(X509_new());
  // Version value 2 is X.509 v3, which extensions need.
  Check(x509 && X509_set_version(x509.get(), 2) == 1);

  // Wraps the content octets in an INTEGER element with a one-byte length, so a serial must stay
  // within 127 octets. For example, {0x00, 0x85} becomes 02 02 00 85.
  std::vector<uint8_t> integer = {0x02, static_cast<uint8_t>(spec.serial.size())};
  integer.insert(integer.end(), spec.serial.begin(), spec.serial.end());
  const unsigned char* cursor = integer.data();
  ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(integer.size()));
  Check(serial != nullptr && X509_set_serialNumber(x509.get(), serial) == 1);
  ASN1_INTEGER_free(serial);

  SetTime(X509_getm_notBefore(x509.get()), spec.not_before, 0);
  // An empty not_after gives the current time plus 30 days.
  SetTime(X509_getm_notAfter(x509.get()), spec.not_after, 30L * 24 * 3600);

  X509_NAME* subject = X509_get_subject_name(x509.get());
  for (const auto& [key, value] : spec.subject) {
    Check(X509_NAME_add_entry_by_txt(subject, key.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1);
  }
  X509_NAME* issuer = X509_get_issuer_name(x509.get());
  Check(X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Tessaline Test CA"), -1, -1, 0) == 1);
  Check(X509_set_pubkey(x509.get(), state_->key.get()) == 1);
  if (!spec.key_usage.empty()) AddExtension(x509.get(), NID_key_usage, spec.key_usage);
  if (!spec.key_usage_der.empty()) {
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    Check(value != nullptr && ASN1_OCTET_STRING_set(value, spec.key_usage_der.data(),
                                                    static_cast<int>(spec.key_usage_der.size())) == 1);
    X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, NID_key_usage, 0, value);
    Check(extension != nullptr && X509_add_ext(x509.get(), extension, -1) == 1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
  }
  // Must come after X509_set_pubkey, because the identifier is a hash of the public key.
  if (spec.subject_key_id) AddExtension(x509.get(), NID_subject_key_identifier, "hash");

  const EVP_MD* digest = state_->signer == Signer::kRsa ? EVP_sha256() : EVP_sm3();
  Check(X509_sign(x509.get(), state_->key.get(), digest) > 0);
  // The first call only measures the length; the second writes into DER and advances OUT.
  const int length = i2d_X509(x509.get(), nullptr);
  Check(length > 0);
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  i2d_X509(x509.get(), &out);
  return der;
}

}  // namespace tessaline::test
