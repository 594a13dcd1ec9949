/*
 * Puts certificates where the certificate list finds them and computes, without the code under
 * test, the record text the list should show for each. AddToMyStore puts DER in the current user's
 * MY store with an optional key-provider property. AttachToContainer binds DER to a key in a
 * provider's container, creating the container and key when they are absent. ExpectedRecord, from
 * OpenSSL's API, and OpensslRecord, from the openssl and date commands, both give
 * subject;serial;start;end;provider, with times in the TZ that SetZone sets. SplitList cuts the
 * list text into those records.
 */
#include "tests/certlist/CertListSupport.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "platform/base/OpenSsl.h"
#include "platform/base/Utf.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/Crypt.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// Strips only trailing newlines and carriage returns, as left at the end of command output; other
// whitespace stays.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Returns the text after the first '=', so "subject=CN=A" gives "CN=A". With no '=', find yields
// npos, npos + 1 wraps to 0, and the whole line comes back.
std::string AfterEquals(const std::string& line) { return line.substr(line.find('=') + 1); }

// OpenSSL's short names where the platform's X.500 key names differ.
std::string PlatformKey(const std::string& key) {
  if (key == "ST") return "S";
  if (key == "emailAddress") return "E";
  return key;
}

// ASN1_TIME_to_tm yields UTC fields, timegm turns them into epoch seconds, and localtime_r applies
// whatever TZ is in force, so SetZone must run first for a chosen zone. The 19-character result
// fits the 32-byte buffer.
std::string LocalText(const ASN1_TIME* time) {
  struct tm utc {};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &utc), 1);
  const time_t seconds = timegm(&utc);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void AddToMyStore(const std::vector<uint8_t>& der, const char16_t* provider, const char16_t* container,
                  DWORD key_spec) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT added = nullptr;
  // CERT_STORE_ADD_REPLACE_EXISTING lets the same DER be added twice without failing; added
  // receives the store's context, which the property call needs.
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added));
  // With a null provider the certificate gets no key-provider property at all.
  if (provider != nullptr) {
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(container), const_cast<LPWSTR>(provider), PROV_RSA_FULL, 0, 0,
                             nullptr, key_spec};
    EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  }
  (void)CertFreeCertificateContext(added);
  (void)CertCloseStore(store, 0);
}

void AttachToContainer(const char16_t* provider, const std::u16string& container, DWORD key_spec,
                       const std::vector<uint8_t>& der) {
  HCRYPTPROV handle = 0;
  // An existing container is opened first, so a second call on the same container (e.g. the other
  // key spec) reuses it; only when that fails is it created with CRYPT_NEWKEYSET.
  if (!CryptAcquireContextW(&handle, container.c_str(), provider, PROV_RSA_FULL, 0)) {
    ASSERT_TRUE(CryptAcquireContextW(&handle, container.c_str(), provider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        << std::hex << GetLastError();
  }
  HCRYPTKEY key = 0;
  // A key is generated only when the container has none of key_spec, so attaching again reuses the
  // existing key.
  if (!CryptGetUserKey(handle, key_spec, &key)) {
    // vendor is true when the provider name lacks "Microsoft" in exactly that case; "Vendor
    // microsoft CSP" therefore counts as vendor.
    const bool vendor = std::u16string_view(provider).find(u"Microsoft") == std::u16string_view::npos;
    // Vendor providers get the SM2 algorithm for the key spec; the others are passed key_spec
    // itself, which CryptGenKey accepts as AT_KEYEXCHANGE or AT_SIGNATURE.
    const ALG_ID algorithm = !vendor ? key_spec : key_spec == AT_KEYEXCHANGE ? CALG_SM2_KEYX : CALG_SM2_SIGN;
    ASSERT_TRUE(CryptGenKey(handle, algorithm, vendor ? 0 : KeyLengthFlags(1024), &key)) << std::hex << GetLastError();
  }
  EXPECT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, der.data(), 0)) << std::hex << GetLastError();
  (void)CryptDestroyKey(key);
  (void)CryptReleaseContext(handle, 0);
}

// Builds subject;serial;start;end;provider. A DER that fails to decode gives "?" after a failed
// expectation, so any comparison against it fails visibly.
std::string ExpectedRecord(const std::vector<uint8_t>& der, const std::string& provider) {
  const unsigned char* cursor = der.data();
  UniquePtr<X509> x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  EXPECT_TRUE(x509 != nullptr);
  if (!x509) return "?";
  std::string record;
  const X509_NAME* subject = X509_get_subject_name(x509.get());
  // Walks the subject from last entry to first, the dn_rev order OpensslRecord asks for: C=CN,
  // O=Bank, CN=A becomes "CN=A, O=Bank, C=CN".
  for (int i = X509_NAME_entry_count(subject) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    unsigned char* utf8 = nullptr;
    // A failed conversion returns a negative length; it is clamped to 0 below, so the value is
    // empty while the EXPECT reports the failure.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    EXPECT_GE(length, 0);
    if (!record.empty()) record += ", ";
    record += PlatformKey(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" +
              std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(std::max(length, 0)));
    OPENSSL_free(utf8);
  }
  record += ";";
  // The serial: the hexadecimal of the INTEGER's content octets.
  unsigned char* encoded = nullptr;
  const int size = i2d_ASN1_INTEGER(X509_get_serialNumber(x509.get()), &encoded);
  static const char kHex[] = "0123456789abcdef";
  // The encoding starts with the INTEGER tag and a one-byte length, skipped by starting at 2:
  // serial 0A encodes as 02 01 0A and gives "0a", while 85 encodes as 02 02 00 85 and gives
  // "0085".
  for (int i = 2; i < size; ++i) {
    record += kHex[encoded[i] >> 4];
    record += kHex[encoded[i] & 15];
  }
  OPENSSL_free(encoded);
  // Appended piece by piece: ";" + std::string draws a false -Wrestrict
  // from GCC 12 at -O3.
  for (const std::string& field :
       {LocalText(X509_get0_notBefore(x509.get())), LocalText(X509_get0_notAfter(x509.get())), provider}) {
    // Each field is preceded by ';' after the subject and serial, so the record is
    // subject;serial;start;end;provider.
    record += ';';
    record += field;
  }
  return record;
}

std::string OpensslRecord(const std::string& path, const std::string& tz, const std::string& provider) {
  const std::string x509 = "openssl x509 -inform DER -in '" + path + "' -noout ";
  // UTF-8, comma-space separators, reversed order and short names make openssl's subject line
  // match ExpectedRecord's.
  const CommandResult subject = RunCommand(x509 + "-subject -nameopt utf8,sep_comma_plus_space,dn_rev,sname");
  const CommandResult serial = RunCommand(x509 + "-serial");
  std::string text = AfterEquals(Trimmed(subject.output));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"ST=", "S="}, {"emailAddress=", "E="}}) {
    // A key is renamed only at the start or right after ", ", so a value merely containing "ST="
    // is left alone.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      if (at == 0 || text.compare(at - 2, 2, ", ") == 0) text.replace(at, from.size(), to);
    }
  }
  // openssl prints the number; the record shows the content octets, which
  // carry a leading 00 when the first digit has its high bit set.
  std::string number = AfterEquals(Trimmed(serial.output));
  for (char& c : number) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // After lowering, the letters a to f compare above '8' as 8 and 9 do, so "85" becomes "0085",
  // the same as ExpectedRecord gives.
  if (!number.empty() && number[0] >= '8') number = "00" + number;
  auto local = [&](const char* which) {
    // openssl gives the UTC date in ISO 8601; date then renders it in zone tz in LocalText's
    // format.
    const std::string utc = AfterEquals(Trimmed(RunCommand(x509 + which + " -dateopt iso_8601").output));
    return Trimmed(RunCommand("TZ='" + tz + "' date -d '" + utc + "' '+%Y-%m-%d %H:%M:%S'").output);
  };
  return text + ";" + number + ";" + local("-startdate") + ";" + local("-enddate") + ";" + provider;
}

// "a||||b" gives "a", "", "b" and "a||" gives "a", ""; only the wholly empty text gives no piece.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> pieces;
  if (list.empty()) return pieces;
  size_t start = 0;
  while (true) {
    const size_t at = list.find("||", start);
    pieces.push_back(list.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 2;
  }
}

void SetZone(const std::string& tz) {
  // Overwrites any TZ already set; tzset makes localtime_r in this process see it, and started
  // commands inherit the environment.
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

}  // namespace tessaline::test
