// The certificate list's record and the subject and issuer filters on
// arbitrary certificate DER that carries a key-provider property. The rule:
// a record that is built reads subject;serial;notBefore;notAfter;provider
// with the subject as the subject getter gives it, the serial as lower-case
// hexadecimal of the serial number most significant byte first, both dates
// as "YYYY-MM-DD HH:MM:SS" and the property's provider name; and any piece
// of the subject or issuer, in either letter case, passes the filters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tessaline/CertificateFilter.h"
#include "Tessaline/CertificateInfo.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/crypt/Crypt.h"

namespace {

using namespace tessaline;
using tessaline::fuzz::Check;

constexpr char16_t kProvider[] = u"Fuzz Provider";

bool IsDate(std::u16string_view text) {
  static constexpr char kShape[] = "0000-00-00 00:00:00";
  if (text.size() != sizeof(kShape) - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= u'0' && text[i] <= u'9';
    if (kShape[i] == '0' ? !digit : text[i] != static_cast<char16_t>(kShape[i])) return false;
  }
  return true;
}

std::u16string SerialText(PCCERT_CONTEXT cert) {
  std::vector<BYTE> serial;
  Check(SUCCEEDED(GetCertSerialNumber(cert, &serial, nullptr)), "a listed certificate has a serial number");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::u16string text;
  for (auto byte = serial.rbegin(); byte != serial.rend(); ++byte) {
    text += static_cast<char16_t>(kDigits[*byte >> 4]);
    text += static_cast<char16_t>(kDigits[*byte & 15]);
  }
  return text;
}

void CheckRecord(PCCERT_CONTEXT cert, const std::u16string& record) {
  std::u16string subject;
  Check(SUCCEEDED(GetCertSubject(cert, CERT_X500_NAME_STR, &subject, nullptr)), "a listed subject reads");
  const std::u16string head = subject + u";" + SerialText(cert) + u";";
  const std::u16string tail = std::u16string(u";") + kProvider;
  Check(record.size() >= head.size() + tail.size() && record.compare(0, head.size(), head) == 0 &&
            record.compare(record.size() - tail.size(), tail.size(), tail) == 0,
        "the record starts with the subject and serial and ends with the provider");
  const std::u16string_view dates =
      std::u16string_view(record).substr(head.size(), record.size() - head.size() - tail.size());
  Check(dates.size() == 39 && dates[19] == u';' && IsDate(dates.substr(0, 19)) && IsDate(dates.substr(20)),
        "two dates sit between serial and provider");
}

// A piece of TEXT chosen by SEED, and the same piece with ASCII letters
// in upper case.
std::vector<std::u16string> Pieces(const std::u16string& text, size_t seed) {
  if (text.empty()) return {};
  const size_t start = seed % text.size();
  const size_t length = 1 + (seed / 7) % (text.size() - start);
  std::u16string piece = text.substr(start, length), upper = piece;
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return {piece, upper};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data,
                                                     static_cast<DWORD>(size));
  if (cert == nullptr) return 0;
  std::u16string container = u"fuzz", provider = kProvider;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = container.data();
  info.pwszProvName = provider.data();
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_KEYEXCHANGE;
  Check(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE,
        "the key-provider property is set");

  std::u16string record;
  if (SUCCEEDED(GetCertificateInfo(cert, &record))) CheckRecord(cert, record);

  std::u16string subject, issuer;
  if (SUCCEEDED(GetCertSubject(cert, CERT_X500_NAME_STR, &subject, nullptr))) {
    for (const auto& piece : Pieces(subject, size)) {
      Check(CheckCertSubjectName(cert, {piece}) == S_OK, "a piece of the subject passes the subject filter");
    }
  }
  if (SUCCEEDED(GetCertIssuer(cert, &issuer, nullptr))) {
    for (const auto& piece : Pieces(issuer, size * 31)) {
      Check(CheckCertIssuer(cert, {piece}) == S_OK, "a piece of the issuer passes the issuer filter");
    }
  }
  (void)CertFreeCertificateContext(cert);
  return 0;
}
