/*
 * Walks a DER certificate with ByteView readers, checking each element's tag and that nothing is
 * left over at each level, and fills the CERT_INFO inside a ParsedCertificate. Blobs such as
 * Issuer, Subject, key bits and extension values point straight into the input bytes, so the input
 * must outlive the result; the reversed serial and the object identifier strings live in
 * ParsedCertificate, and info points at them. ReadAlgorithm, ReadBits and DecodeTime handle the
 * repeated pieces. Any structural mismatch returns the bad-tag error, and bytes trailing the outer
 * certificate return the corrupt error.
 */
#include "platform/cert/CertificateParser.h"

#include <algorithm>

#include "platform/asn1/ObjectIdentifier.h"
#include "platform/base/DerTags.h"

namespace tessaline::cert {
namespace {

constexpr Win32Error kBadTag = ErrorFromResult(CRYPT_E_ASN1_BADTAG);
constexpr Win32Error kCorrupt = ErrorFromResult(CRYPT_E_ASN1_CORRUPT);

// CryptoAPI blob fields are non-const pointers, so the read-only view is cast to fit them.
BYTE* Mutable(const ByteView& view) { return const_cast<BYTE*>(view.data()); }

// An empty view gives a null pointer with size zero.
CRYPTOAPI_BLOB BlobOf(const ByteView& view) {
  return CRYPTOAPI_BLOB{static_cast<DWORD>(view.size()), view.empty() ? nullptr : Mutable(view)};
}

// AlgorithmIdentifier ::= SEQUENCE {
//   algorithm  OBJECT IDENTIFIER,
//   parameters ANY DEFINED BY algorithm OPTIONAL }
bool ReadAlgorithm(ByteView* in, std::string* oid, CRYPT_ALGORITHM_IDENTIFIER* out) {
  ByteView seq;
  ByteView oid_bytes;
  // seq holds the sequence contents; once the OID is taken from its front, whatever remains is the
  // parameters.
  if (!in->ReadDer(kTagSequence, &seq) || !seq.ReadDer(kTagOid, &oid_bytes)) return false;
  // The OID text goes into the caller's string; callers point pszObjId at it themselves.
  if (!DecodeObjectIdentifier(oid_bytes, oid)) return false;
  out->Parameters = BlobOf(seq);  // the encoded parameters, if any
  // Parameters, when present, must be exactly one DER element; a copy is read so Parameters keeps
  // the full encoding.
  if (!seq.empty()) {
    uint8_t tag;
    ByteView ignored;
    ByteView params = seq;
    if (!params.ReadAnyDer(&tag, &ignored) || !params.empty()) return false;
  }
  return true;
}

// BIT STRING contents: the unused-bits octet, then the bits.
bool ReadBits(ByteView contents, CRYPT_BIT_BLOB* out) {
  uint8_t unused;
  // Refuses more than 7 unused bits, and any unused bits when no bit bytes follow: a lone 00 is an
  // empty string, a lone 05 is rejected.
  if (!contents.ReadU8(&unused) || unused > 7 || (contents.empty() && unused != 0)) return false;
  out->cbData = static_cast<DWORD>(contents.size());
  out->pbData = contents.empty() ? nullptr : Mutable(contents);
  out->cUnusedBits = unused;
  return true;
}

// Reads exactly n ASCII digits as a decimal number: "0912" read as two 2-digit fields gives 9 then
// 12; a non-digit or short input fails.
bool Digits(ByteView* in, size_t n, int* value) {
  *value = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c;
    if (!in->ReadU8(&c) || c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool DecodeTime(uint8_t tag, ByteView contents, FILETIME* out) {
  int year;
  if (tag == kTagUtcTime) {
    // YYMMDDHHMMSSZ; years 50-99 are 1950-1999.
    if (contents.size() != 13 || !Digits(&contents, 2, &year)) return false;
    // "00" to "49" map to 2000 to 2049, so "49" gives 2049.
    year += year < 50 ? 2000 : 1900;
  } else if (tag == kTagGeneralizedTime) {
    // YYYYMMDDHHMMSS[.fff]Z
    if (contents.size() < 15 || !Digits(&contents, 4, &year)) return false;
  } else {
    return false;
  }
  int month, day, hour, minute, second;
  // Only the digits are checked here; out-of-range values fail through FileTimeFromFields below.
  if (!Digits(&contents, 2, &month) || !Digits(&contents, 2, &day) || !Digits(&contents, 2, &hour) ||
      !Digits(&contents, 2, &minute) || !Digits(&contents, 2, &second)) {
    return false;
  }
  uint64_t fraction_ticks = 0;
  uint8_t c;
  // The byte after the seconds must exist: it is 'Z' or, for GeneralizedTime only, the '.'
  // starting a fraction.
  if (!contents.ReadU8(&c)) return false;
  if (c == '.' && tag == kTagGeneralizedTime) {
    uint64_t scale = kTicksPerSecond;
    size_t digits = 0;
    // Each digit is worth a tenth of the one before, so ".25" adds two tenths plus five hundredths
    // of kTicksPerSecond; once scale reaches zero further digits add nothing. The loop leaves the
    // first non-digit in c.
    while (contents.ReadU8(&c) && c >= '0' && c <= '9') {
      scale /= 10;
      fraction_ticks += static_cast<uint64_t>(c - '0') * scale;
      ++digits;
    }
    // A bare '.' with no digits is rejected.
    if (digits == 0) return false;
  }
  // A UTCTime with a '.' fails here because c is still '.'; input ending right after fraction
  // digits fails too, since c then holds the last digit.
  if (c != 'Z' || !contents.empty()) return false;
  FILETIME whole;
  if (!FileTimeFromFields(year, month, day, hour, minute, second, &whole)) return false;
  *out = FileTimeFromTicks(FileTimeTicks(whole) + fraction_ticks);
  return true;
}

// Certificate ::= SEQUENCE {
//   tbsCertificate       TBSCertificate,
//   signatureAlgorithm   AlgorithmIdentifier,
//   signatureValue       BIT STRING }
//
// TBSCertificate ::= SEQUENCE {
//   version         [0] EXPLICIT Version DEFAULT v1,
//   serialNumber         CertificateSerialNumber,
//   signature            AlgorithmIdentifier,
//   issuer               Name,
//   validity             Validity,
//   subject              Name,
//   subjectPublicKeyInfo SubjectPublicKeyInfo,
//   issuerUniqueID  [1] IMPLICIT UniqueIdentifier OPTIONAL,
//   subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL,
//   extensions      [3] EXPLICIT Extensions OPTIONAL }
Win32Error ParseCertificate(std::span<const uint8_t> der, ParsedCertificate* out) {
  ByteView input(der);
  ByteView certificate;
  // The input must be exactly one certificate; extra bytes after it are reported as corrupt rather
  // than as a bad tag.
  if (!input.ReadDer(kTagSequence, &certificate)) return kBadTag;
  if (!input.empty()) return kCorrupt;

  ByteView tbs;
  // The outer signature algorithm and bits are only validated and then discarded, and the three
  // fields must fill the certificate exactly.
  if (!certificate.ReadDer(kTagSequence, &tbs)) return kBadTag;
  std::string outer_algorithm;
  CRYPT_ALGORITHM_IDENTIFIER outer{};
  ByteView signature;
  CRYPT_BIT_BLOB signature_bits{};
  if (!ReadAlgorithm(&certificate, &outer_algorithm, &outer) || !certificate.ReadDer(kTagBitString, &signature) ||
      !ReadBits(signature, &signature_bits) || !certificate.empty()) {
    return kBadTag;
  }

  CERT_INFO& info = out->info;
  // Version ::= INTEGER { v1(0), v2(1), v3(2) }
  ByteView version_wrapper;
  bool has_version;
  // The [0] wrapper is optional; without it the version is v1, stored as 0.
  if (!tbs.ReadOptionalDer(ConstructedContextTag(0), &version_wrapper, &has_version)) return kBadTag;
  info.dwVersion = 0;
  if (has_version) {
    ByteView version;
    uint8_t v;
    if (!version_wrapper.ReadDer(kTagInteger, &version) || !version_wrapper.empty() || version.size() != 1 ||
        !version.ReadU8(&v) || v > 2) {
      return kBadTag;
    }
    // Only a single content byte of 0, 1 or 2 is accepted, so a content byte of 2 (v3) gives
    // dwVersion 2.
    info.dwVersion = v;
  }

  // CertificateSerialNumber ::= INTEGER
  ByteView serial;
  if (!tbs.ReadDer(kTagInteger, &serial) || serial.empty()) return kBadTag;
  // Copied, then reversed out of DER's most-significant-first order: contents 01 02 03 are held as
  // 03 02 01.
  out->serial.assign(serial.data(), serial.data() + serial.size());
  std::reverse(out->serial.begin(), out->serial.end());
  info.SerialNumber = CRYPT_INTEGER_BLOB{static_cast<DWORD>(out->serial.size()), out->serial.data()};

  if (!ReadAlgorithm(&tbs, &out->signature_oid, &info.SignatureAlgorithm)) return kBadTag;
  // pszObjId points into signature_oid, so that string must not change afterwards.
  info.SignatureAlgorithm.pszObjId = out->signature_oid.data();

  // Name ::= SEQUENCE OF RelativeDistinguishedName (kept encoded)
  ByteView ignored;
  ByteView issuer;
  // Only the third output becomes Issuer; the second is discarded.
  if (!tbs.ReadDer(kTagSequence, &ignored, &issuer)) return kBadTag;
  info.Issuer = BlobOf(issuer);

  // Validity ::= SEQUENCE { notBefore Time, notAfter Time }
  // Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
  ByteView validity;
  if (!tbs.ReadDer(kTagSequence, &validity)) return kBadTag;
  // notBefore, then notAfter, each in either time form, must be the only two elements of Validity.
  for (FILETIME* time : {&info.NotBefore, &info.NotAfter}) {
    uint8_t tag;
    ByteView text;
    if (!validity.ReadAnyDer(&tag, &text) || !DecodeTime(tag, text, time)) return kBadTag;
  }
  if (!validity.empty()) return kBadTag;

  ByteView subject;
  if (!tbs.ReadDer(kTagSequence, &ignored, &subject)) return kBadTag;
  info.Subject = BlobOf(subject);

  // SubjectPublicKeyInfo ::= SEQUENCE {
  //   algorithm        AlgorithmIdentifier,
  //   subjectPublicKey BIT STRING }
  ByteView spki;
  ByteView key;
  if (!tbs.ReadDer(kTagSequence, &spki) ||
      !ReadAlgorithm(&spki, &out->public_key_oid, &info.SubjectPublicKeyInfo.Algorithm) ||
      !spki.ReadDer(kTagBitString, &key) || !ReadBits(key, &info.SubjectPublicKeyInfo.PublicKey) || !spki.empty()) {
    return kBadTag;
  }
  // pszObjId points into public_key_oid, held in the result.
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = out->public_key_oid.data();

  // UniqueIdentifier ::= BIT STRING
  bool present;
  ByteView unique;
  // The unique IDs are implicitly tagged, so the [1] and [2] contents are read directly as BIT
  // STRING contents.
  if (!tbs.ReadOptionalDer(ContextTag(1), &unique, &present)) return kBadTag;
  if (present && !ReadBits(unique, &info.IssuerUniqueId)) return kBadTag;
  if (!tbs.ReadOptionalDer(ContextTag(2), &unique, &present)) return kBadTag;
  if (present && !ReadBits(unique, &info.SubjectUniqueId)) return kBadTag;

  // Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
  // Extension ::= SEQUENCE {
  //   extnID    OBJECT IDENTIFIER,
  //   critical  BOOLEAN DEFAULT FALSE,
  //   extnValue OCTET STRING }
  ByteView wrapper;
  if (!tbs.ReadOptionalDer(ConstructedContextTag(3), &wrapper, &present)) return kBadTag;
  if (present) {
    ByteView list;
    if (!wrapper.ReadDer(kTagSequence, &list) || !wrapper.empty()) return kBadTag;
    std::vector<ByteView> values;
    std::vector<BOOL> critical;
    while (!list.empty()) {
      ByteView extension;
      ByteView oid;
      if (!list.ReadDer(kTagSequence, &extension) || !extension.ReadDer(kTagOid, &oid)) return kBadTag;
      std::string dotted;
      if (!DecodeObjectIdentifier(oid, &dotted)) return kBadTag;
      ByteView flag;
      bool has_flag;
      uint8_t flag_value = 0;
      // critical is optional and stays FALSE when absent; when present it must be one byte, and
      // any non-zero byte counts as TRUE.
      if (!extension.ReadOptionalDer(kTagBoolean, &flag, &has_flag)) return kBadTag;
      if (has_flag && (flag.size() != 1 || !flag.ReadU8(&flag_value))) return kBadTag;
      ByteView value;
      if (!extension.ReadDer(kTagOctetString, &value) || !extension.empty()) return kBadTag;
      out->extension_oids.push_back(std::move(dotted));
      values.push_back(value);
      critical.push_back(flag_value != 0 ? TRUE : FALSE);
    }
    // The strings stop moving once all are in.
    for (size_t i = 0; i < values.size(); ++i) {
      // Each value blob points into the input DER, while pszObjId points at the string held in
      // extension_oids.
      out->extensions.push_back(CERT_EXTENSION{out->extension_oids[i].data(), critical[i], BlobOf(values[i])});
    }
  }
  // Bytes left in TBSCertificate after the optional fields, such as elements out of order, fail
  // here.
  if (!tbs.empty()) return kBadTag;
  info.cExtension = static_cast<DWORD>(out->extensions.size());
  // With no extensions, rgExtension is null and the count is zero.
  info.rgExtension = out->extensions.empty() ? nullptr : out->extensions.data();
  return ERROR_SUCCESS;
}

}  // namespace tessaline::cert
