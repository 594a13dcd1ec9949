// The certification authority itself: a self-signed CA in memory that signs
// with sha256WithRSAEncryption (RSA) or SM2 with SM3 and the default
// identifier (SM2).
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "tools/authority/Support.h"
#include "tools/authority/TestAuthority.h"

namespace tessaline::testca {
namespace {

// Passed as the SM2 signing identifier. Its length is sizeof minus one, so the terminating NUL is
// left out and 16 bytes are used.
const char kSm2Identifier[] = "1234567812345678";

// One extension in OpenSSL configuration text form: the extension NID and its value string, for
// example "critical,CA:TRUE".
struct Extension {
  int nid;
  const char* value;
};

// Builds the extension from its text form, using ISSUER as the context's issuer, and appends it at
// the end of the extension list. On failure the value text becomes the Check message.
void AddExtension(X509* certificate, X509* issuer, const Extension& extension) {
  X509V3_CTX ctx;
  // No configuration database is attached, so values can only be literal text, not references to
  // configuration sections.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION_free>> made(
      X509V3_EXT_conf_nid(nullptr, &ctx, extension.nid, extension.value));
  Check(made && X509_add_ext(certificate, made.get(), -1) == 1, extension.value);
}

// Maps a Usage to keyUsage text, and each form is marked critical. kSingle combines the signing
// and encipherment bits for a subject that gets one certificate.
const char* KeyUsage(Usage usage) {
  switch (usage) {
    case Usage::kSingle:
      return "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
    case Usage::kSigning:
      return "critical,digitalSignature,nonRepudiation";
    case Usage::kEncryption:
      return "critical,keyEncipherment,dataEncipherment,keyAgreement";
  }
  // Reached only for a value that is none of the three enumerators.
  return "";
}

Name NameFromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  // d2i advances p past the parsed bytes, and the whole buffer is offered as input.
  Name name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  if (!name) Fail("unreadable subject name");
  return name;
}

// A certificate for KEY named SUBJECT, signed by CA_KEY; ISSUER null makes
// it self-signed.
Cert MakeCertificate(EVP_PKEY* key, X509_NAME* subject, X509* issuer, EVP_PKEY* ca_key, Algorithm ca_algorithm,
                     const char* basic_constraints, const char* key_usage) {
  Cert certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  Bytes serial = RandomBytes(16);
  // Clearing the top bit keeps the INTEGER positive, and setting 0x40 keeps the first byte
  // nonzero, so the serial always encodes in exactly 16 content bytes. A first byte of 0xFF
  // becomes 0x7F, and 0x00 becomes 0x40.
  serial[0] &= 0x7F;
  serial[0] |= 0x40;  // positive and always 16 bytes
  Bn serial_number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  Check(serial_number && BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(certificate.get())) != nullptr,
        "serial number");
  // Version value 2 is X.509 v3, which the extensions below need. Validity starts one hour before
  // now and ends 365 days after now.
  Check(X509_set_version(certificate.get(), 2) == 1 && X509_set_subject_name(certificate.get(), subject) == 1 &&
            X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600) != nullptr &&
            X509_set_pubkey(certificate.get(), key) == 1,
        "certificate fields");
  // The extension context's issuer is the CA certificate, or the certificate itself when
  // self-signed, so the authority key identifier is taken from the signer.
  X509* signer = issuer ? issuer : certificate.get();
  AddExtension(certificate.get(), signer, {NID_basic_constraints, basic_constraints});
  AddExtension(certificate.get(), signer, {NID_key_usage, key_usage});
  // The subject key identifier is added before the authority key identifier. "keyid:always" makes
  // the last call fail if no issuer key identifier can be obtained.
  AddExtension(certificate.get(), signer, {NID_subject_key_identifier, "hash"});
  AddExtension(certificate.get(), signer, {NID_authority_key_identifier, "keyid:always"});

  MdCtx md(EVP_MD_CTX_new());
  // The init call sets pctx, and it belongs to md, so it is not freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  // The digest follows the CA's algorithm, not the subject key's: an RSA CA signs certificates for
  // SM2 subject keys with SHA-256.
  const char* digest = ca_algorithm == Algorithm::kSm2 ? "SM3" : "SHA256";
  Check(md && EVP_DigestSignInit_ex(md.get(), &pctx, digest, nullptr, nullptr, ca_key, nullptr) == 1,
        "signing set-up");
  if (ca_algorithm == Algorithm::kSm2) {
    // The identifier must be on the signing context before X509_sign_ctx runs, because SM2 signing
    // mixes it into the digested data.
    Check(EVP_PKEY_CTX_set1_id(pctx, kSm2Identifier, sizeof(kSm2Identifier) - 1) == 1, "SM2 identifier");
  }
  Check(X509_sign_ctx(certificate.get(), md.get()) > 0, "certificate signature");
  return certificate;
}

std::string CertificateBase64(X509* certificate) {
  unsigned char* der = nullptr;
  // i2d allocates the buffer because der starts null. The bytes are copied out and the buffer is
  // released with OPENSSL_free.
  const int size = i2d_X509(certificate, &der);
  Check(size > 0, "certificate encoding");
  Bytes bytes(der, der + size);
  OPENSSL_free(der);
  return Base64Encode(bytes);
}

}  // namespace

// Holds the CA private key together with its certificate. Create makes the two together, and
// FromPem checks that they belong together.
struct TestAuthority::Impl {
  PKey key;
  Cert certificate;
};

TestAuthority::TestAuthority(Algorithm algorithm, std::unique_ptr<Impl> impl)
    : algorithm_(algorithm), impl_(std::move(impl)) {}
TestAuthority::TestAuthority(TestAuthority&&) noexcept = default;
TestAuthority& TestAuthority::operator=(TestAuthority&&) noexcept = default;
TestAuthority::~TestAuthority() = default;

// Makes a fresh key of the chosen algorithm and a self-signed CA certificate, with a null issuer
// and ca_key equal to the subject key.
TestAuthority TestAuthority::Create(Algorithm algorithm) {
  auto impl = std::make_unique<Impl>();
  impl->key = algorithm == Algorithm::kSm2 ? GenerateSm2Key() : GenerateRsaKey(2048, 65537, false);
  Name name(X509_NAME_new());
  const char* common_name = algorithm == Algorithm::kSm2 ? "Tessaline Test SM2 CA" : "Tessaline Test RSA CA";
  // Entries are appended in the order C, O, CN. The name check sits inside the loop, so a failed
  // X509_NAME_new is also caught.
  for (const auto& [field, value] : {std::pair{"C", "CN"}, std::pair{"O", "Tessaline Test Authority"},
                                     std::pair{"CN", common_name}}) {
    Check(name && X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1,
          "CA name");
  }
  impl->certificate = MakeCertificate(impl->key.get(), name.get(), nullptr, impl->key.get(), algorithm,
                                      "critical,CA:TRUE", "critical,keyCertSign,cRLSign");
  return TestAuthority(algorithm, std::move(impl));
}

TestAuthority TestAuthority::FromPem(std::string_view certificate_pem, std::string_view key_pem) {
  auto impl = std::make_unique<Impl>();
  // The memory BIOs read directly from the caller's strings, which outlive them because both BIOs
  // are local to this call.
  Bio certificate_bio(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
  Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  Check(certificate_bio && key_bio, "memory BIO");
  impl->certificate.reset(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  impl->key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Check(impl->certificate && impl->key, "unreadable CA certificate or key");
  Check(X509_check_private_key(impl->certificate.get(), impl->key.get()) == 1, "CA key does not fit its certificate");
  // The algorithm comes from the key type alone: any key that is not SM2 is treated as RSA.
  const Algorithm algorithm = EVP_PKEY_is_a(impl->key.get(), "SM2") == 1 ? Algorithm::kSm2 : Algorithm::kRsa;
  return TestAuthority(algorithm, std::move(impl));
}

std::string TestAuthority::CertificatePem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), impl_->certificate.get()) == 1, "CA certificate PEM");
  char* data = nullptr;
  // The returned pointer points into the BIO's buffer, so the text is copied before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string TestAuthority::KeyPem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted, with no cipher and no passphrase.
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "CA key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Decodes the Base64 that CertificateBase64 produces, giving the certificate's DER bytes.
Bytes TestAuthority::CertificateDer() const { return Base64Decode(CertificateBase64(impl_->certificate.get())); }

// Signs a leaf certificate (CA:FALSE) for KEY with the CA's key and algorithm. The issuer name is
// the CA certificate's subject, and the result is Base64 DER.
std::string TestAuthority::IssueFor(EVP_PKEY* key, const Bytes& subject_der, Usage usage) {
  Name subject = NameFromDer(subject_der);
  Cert certificate = MakeCertificate(key, subject.get(), impl_->certificate.get(), impl_->key.get(), algorithm_,
                                     "critical,CA:FALSE", KeyUsage(usage));
  return CertificateBase64(certificate.get());
}

std::string TestAuthority::Issue(std::string_view request_base64) {
  const Request request = ReadRequest(request_base64);
  // A request that carries a temporary key gets a signing-only certificate, and any other request
  // gets kSingle.
  return IssueFor(request.public_key.get(), request.subject_der,
                  request.temporary_key ? Usage::kSigning : Usage::kSingle);
}

DoubleIssue TestAuthority::IssueDouble(std::string_view request_base64, const EnvelopeOptions& options) {
  const Request request = ReadRequest(request_base64);
  if (!request.temporary_key) Fail("a double certificate needs a request with a temporary key");
  // The encryption key pair is made here: SM2 for the two SM2 envelope kinds, RSA otherwise,
  // whatever the CA's own algorithm.
  const bool sm2 = options.kind == EnvelopeKind::kSm2C1C3C2 || options.kind == EnvelopeKind::kSm2C1C2C3;
  PKey encryption = sm2 ? GenerateSm2Key()
                        : GenerateRsaKey(options.rsa_bits, options.rsa_exponent, options.full_length_components);
  DoubleIssue issue;
  // Both certificates share the request's subject. The signing one certifies the requester's key,
  // and the encryption one certifies the key made here.
  issue.signing_certificate = IssueFor(request.public_key.get(), request.subject_der, Usage::kSigning);
  issue.encryption_certificate = IssueFor(encryption.get(), request.subject_der, Usage::kEncryption);
  // The envelope carries the encryption private key sealed for the request's temporary key. The
  // same key is also returned as PKCS#8 DER.
  issue.envelope = BuildEnvelope(request.temporary_key.get(), encryption.get(), options);
  issue.encryption_private_key_der = Pkcs8PrivateKey(encryption.get());
  return issue;
}

}  // namespace tessaline::testca
