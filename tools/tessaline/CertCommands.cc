// certs, add-cert, delete-cert, export: the certificate stores of the user
// and of the machine.
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/OpenSsl.h"
#include "platform/base/Utf.h"
#include "Tessaline/CertificateInfo.h"
#include "platform/cert/Cert.h"
#include "tools/tessaline/CertText.h"
#include "tools/tessaline/Command.h"

namespace tessaline::admin {
namespace {

// Arguments shared by the store commands: machine selects the local machine location instead of
// the current user, rest keeps the positional words in the order given.
struct StoreArguments {
  bool machine = false;
  std::vector<std::string> rest;
};

// Names reach the stores exactly as typed: text that is not UTF-8 would be
// changed on the way (and two names could become one), so it is refused.
bool IsUtf8(const std::string& text) { return Utf16ToUtf8(Utf8ToUtf16(text)) == text; }

// --machine is recognised anywhere. A word of two or more characters starting with '-' is an
// unknown option only before the first positional word; after it the word is kept as a value, so
// "MY -x" gives rest {"MY", "-x"}, and a lone "-" is always positional.
bool ParseStoreArguments(const Arguments& args, StoreArguments* out, std::string* problem) {
  for (const std::string& arg : args) {
    // Options are checked too, so every word that reaches rest is known to round-trip through
    // UTF-16.
    if (!IsUtf8(arg)) {
      *problem = "arguments must be UTF-8 text";
      return false;
    }
    if (arg == "--machine") {
      out->machine = true;
    } else if (arg.size() > 1 && arg[0] == '-' && out->rest.empty()) {
      *problem = "unknown option '" + arg + "'";
      return false;
    } else {
      out->rest.push_back(arg);
    }
  }
  return true;
}

// Turns the codes these commands meet into words, always keeping the hex code; e.g.
// ERROR_ACCESS_DENIED becomes "permission denied (0x00000005)" and an unlisted code "error 0x...".
std::string ErrorText(DWORD error) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", error);
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "permission denied (" + std::string(code) + ")";
    case ERROR_INVALID_PARAMETER:
      return "invalid store name (" + std::string(code) + ")";
    case ERROR_FILE_NOT_FOUND:
      return "no such store (" + std::string(code) + ")";
    // These CRYPT_E values are HRESULTs; the casts let them match the DWORD that GetLastError
    // returns.
    case static_cast<DWORD>(CRYPT_E_ASN1_BADTAG):
    case static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT):
      return "not a valid X.509 certificate (" + std::string(code) + ")";
    default:
      return "error " + std::string(code);
  }
}

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTime(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME t;
  // "?" when either the local-time conversion or the calendar conversion fails.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return "?";
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::string ProviderName(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  // The first call only asks for the size; a certificate without the key provider property, or any
  // failure of either call, gives "-".
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return "-";
  std::vector<uint8_t> buffer(size);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return "-";
  // The property blob holds the structure and the strings it points at, so the name is read while
  // buffer is still alive.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  return info->pwszProvName == nullptr ? "-" : Printable(Utf16ToUtf8(info->pwszProvName));
}

// The CryptoAPI keeps the serial least significant byte first; it is reversed to the usual order
// and printed lower-case, e.g. stored bytes 01 02 give "0201".
std::string SerialText(PCCERT_CONTEXT cert) {
  const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
  std::vector<uint8_t> big_endian(serial.pbData, serial.pbData + serial.cbData);
  std::reverse(big_endian.begin(), big_endian.end());
  return Hex(big_endian.data(), big_endian.size(), false);
}

// Opens a system store by its UTF-8 name in the user or machine location; callers report failure
// through GetLastError.
HCERTSTORE OpenSystemStore(bool machine, const std::string& name, bool read_only) {
  const std::u16string wide = Utf8ToUtf16(name);
  const DWORD flags = (machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER) |
                      (read_only ? CERT_STORE_READONLY_FLAG : 0);
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, flags, wide.c_str());
}

// e.g. (true, "ROOT") gives "machine store 'ROOT'".
std::string StoreLabel(bool machine, const std::string& name) {
  return (machine ? "machine store '" : "user store '") + name + "'";
}

// The certificates of a PEM file (all of them) or of a DER file (one).
bool ReadCertificates(const std::string& path, std::vector<std::vector<uint8_t>>* out, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = "cannot read '" + path + "'";
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find("-----BEGIN") == std::string_view::npos) {
    out->push_back(bytes);
    return true;
  }
  // The memory BIO reads bytes in place, so bytes must stay alive while bio is used; both live
  // until the function returns.
  UniquePtr<BIO> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  // Reading stops at the first call that yields no certificate, keeping those read before it.
  while (true) {
    UniquePtr<X509> x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!x509) break;
    // The first i2d_X509 call only measures; the second writes into der through cursor, which it
    // advances.
    const int length = i2d_X509(x509.get(), nullptr);
    if (length <= 0) break;
    std::vector<uint8_t> der(static_cast<size_t>(length));
    uint8_t* cursor = der.data();
    i2d_X509(x509.get(), &cursor);
    out->push_back(std::move(der));
  }
  // PEM text that yields no certificate at all is an error rather than an empty list.
  if (out->empty()) {
    *problem = "no certificate found in '" + path + "'";
    return false;
  }
  return true;
}

// A thumbprint as typed: 40 hexadecimal digits, separators ' ' and ':'
// allowed. Returns it upper-case, or empty when it is not one.
std::string NormalizeThumbprint(const std::string& typed) {
  std::string hex;
  for (char c : typed) {
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex.size() == 40 ? hex : std::string();
}

// Removes every occurrence of the options in NAMES from ARGS; returns the
// last one given, or null when none was.
const char* TakeOption(Arguments* args, std::initializer_list<const char*> names) {
  const char* given = nullptr;
  for (auto it = args->begin(); it != args->end();) {
    bool matched = false;
    for (const char* name : names) {
      if (*it == name) {
        given = name;
        matched = true;
      }
    }
    it = matched ? args->erase(it) : it + 1;
  }
  return given;
}

// The certificate of STORE whose thumbprint is THUMBPRINT (upper-case hex),
// a new reference, or null.
PCCERT_CONTEXT FindByThumbprint(HCERTSTORE store, const std::string& thumbprint) {
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    if (Thumbprint(cert) == thumbprint) return cert;
  }
  return nullptr;
}

int RunCerts(const Arguments& args, Output& io);
int RunAddCert(const Arguments& args, Output& io);
int RunDeleteCert(const Arguments& args, Output& io);
int RunExport(const Arguments& args, Output& io);

const Command kCerts{"certs", "certs [--machine] [--records] [STORE]",
                     "list a certificate store (default MY): thumbprint, subject, serial, validity (local "
                     "time), provider; tab-separated. With --records, the record a web page receives "
                     "(subject;serial;notBefore;notAfter;provider) of each certificate that has a provider",
                     RunCerts};
const Command kExport{"export", "export [--machine] STORE THUMBPRINT [--der|--pem]",
                      "write one certificate, named by its SHA-1 thumbprint, to standard output (PEM by default)",
                      RunExport};
const Command kAddCert{"add-cert", "add-cert [--machine] STORE FILE",
                       "add the certificates of a PEM or DER file to a store (kept if already there)", RunAddCert};
const Command kDeleteCert{"delete-cert", "delete-cert [--machine] STORE THUMBPRINT",
                          "delete a certificate, named by its SHA-1 thumbprint, from a store", RunDeleteCert};

// A copy, since TakeOption removes --records from the list it edits.
int RunCerts(const Arguments& given, Output& io) {
  Arguments args = given;
  const bool records = TakeOption(&args, {"--records"}) != nullptr;
  StoreArguments parsed;
  std::string problem;
  if (!ParseStoreArguments(args, &parsed, &problem)) return UsageError(kCerts, io, problem);
  if (parsed.rest.size() > 1) return UsageError(kCerts, io, "too many arguments");
  // With no store named, MY is listed.
  const std::string name = parsed.rest.empty() ? "MY" : parsed.rest[0];
  HCERTSTORE store = OpenSystemStore(parsed.machine, name, true);
  if (store == nullptr) {
    io.err << "tessaline certs: cannot open " << StoreLabel(parsed.machine, name) << ": "
           << ErrorText(GetLastError()) << "\n";
    return kExitFailure;
  }
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    // With --records only the record of GetCertificateInfo is printed, converted from UTF-16 and
    // escaped, one per line.
    if (records) {
      std::u16string record;
      // As in the page's list, a certificate without provider has no record.
      if (SUCCEEDED(GetCertificateInfo(cert, &record))) io.out << Printable(Utf16ToUtf8(record)) << '\n';
      continue;
    }
    // Six tab-separated fields; subject and provider pass through Printable, so a tab or line
    // break inside them cannot shift the columns.
    io.out << Thumbprint(cert) << '\t' << SubjectText(cert) << '\t' << SerialText(cert) << '\t'
           << LocalTime(cert->pCertInfo->NotBefore) << '\t' << LocalTime(cert->pCertInfo->NotAfter) << '\t'
           << ProviderName(cert) << '\n';
  }
  (void)CertCloseStore(store, 0);
  return kExitOk;
}

int RunAddCert(const Arguments& args, Output& io) {
  StoreArguments parsed;
  std::string problem;
  if (!ParseStoreArguments(args, &parsed, &problem)) return UsageError(kAddCert, io, problem);
  if (parsed.rest.size() != 2) return UsageError(kAddCert, io, "expected a store name and a file");
  const std::string& name = parsed.rest[0];
  std::vector<std::vector<uint8_t>> certificates;
  if (!ReadCertificates(parsed.rest[1], &certificates, &problem)) {
    io.err << "tessaline add-cert: " << problem << "\n";
    return kExitFailure;
  }
  // Check every certificate before the store is touched.
  for (const auto& der : certificates) {
    // Parsed with X509_ASN_ENCODING only, so one unreadable certificate rejects the whole file and
    // nothing is added.
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (cert == nullptr) {
      // The error text comes from the failed parse, e.g. corrupt ASN.1 shows as "not a valid X.509
      // certificate".
      io.err << "tessaline add-cert: '" << parsed.rest[1] << "': " << ErrorText(GetLastError()) << "\n";
      return kExitFailure;
    }
    (void)CertFreeCertificateContext(cert);
  }
  // Opened writable, since certificates are added.
  HCERTSTORE store = OpenSystemStore(parsed.machine, name, false);
  if (store == nullptr) {
    io.err << "tessaline add-cert: cannot open " << StoreLabel(parsed.machine, name) << ": "
           << ErrorText(GetLastError()) << "\n";
    return kExitFailure;
  }
  int status = kExitOk;
  for (const auto& der : certificates) {
    PCCERT_CONTEXT added = nullptr;
    // With CERT_STORE_ADD_USE_EXISTING a certificate already present is left as it is and returned
    // in added, so its thumbprint is printed either way. A failure stops the loop but certificates
    // added before it stay in the store.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, &added)) {
      io.err << "tessaline add-cert: cannot add to " << StoreLabel(parsed.machine, name) << ": "
             << ErrorText(GetLastError()) << "\n";
      status = kExitFailure;
      break;
    }
    // One thumbprint per certificate, in file order.
    io.out << Thumbprint(added) << '\n';
    (void)CertFreeCertificateContext(added);
  }
  (void)CertCloseStore(store, 0);
  return status;
}

int RunDeleteCert(const Arguments& args, Output& io) {
  StoreArguments parsed;
  std::string problem;
  if (!ParseStoreArguments(args, &parsed, &problem)) return UsageError(kDeleteCert, io, problem);
  if (parsed.rest.size() != 2) return UsageError(kDeleteCert, io, "expected a store name and a thumbprint");
  const std::string& name = parsed.rest[0];
  const std::string thumbprint = NormalizeThumbprint(parsed.rest[1]);
  if (thumbprint.empty()) return UsageError(kDeleteCert, io, "a thumbprint is 40 hexadecimal digits");
  HCERTSTORE store = OpenSystemStore(parsed.machine, name, false);
  if (store == nullptr) {
    io.err << "tessaline delete-cert: cannot open " << StoreLabel(parsed.machine, name) << ": "
           << ErrorText(GetLastError()) << "\n";
    return kExitFailure;
  }
  // Stays kExitFailure unless a matching certificate is actually deleted.
  int status = kExitFailure;
  bool found = false;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    if (Thumbprint(cert) != thumbprint) continue;
    found = true;
    // CertDeleteCertificateFromStore always frees the context it is given, even on failure, so a
    // duplicate is passed and the enumeration's own reference is freed below before leaving the
    // loop.
    if (CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert))) {
      status = kExitOk;
    } else {
      io.err << "tessaline delete-cert: cannot delete from " << StoreLabel(parsed.machine, name) << ": "
             << ErrorText(GetLastError()) << "\n";
    }
    (void)CertFreeCertificateContext(cert);
    // Only the first certificate with this thumbprint is deleted.
    break;
  }
  // A certificate that was found but could not be deleted has already been reported inside the
  // loop.
  if (!found) io.err << "tessaline delete-cert: no certificate " << thumbprint << " in " << StoreLabel(parsed.machine, name) << "\n";
  (void)CertCloseStore(store, 0);
  return status;
}

int RunExport(const Arguments& given, Output& io) {
  Arguments args = given;
  // --der and --pem may appear anywhere; the last one given wins, and neither means PEM.
  const char* format = TakeOption(&args, {"--der", "--pem"});
  const bool der = format != nullptr && std::string(format) == "--der";
  StoreArguments parsed;
  std::string problem;
  if (!ParseStoreArguments(args, &parsed, &problem)) return UsageError(kExport, io, problem);
  if (parsed.rest.size() != 2) return UsageError(kExport, io, "expected a store name and a thumbprint");
  const std::string& name = parsed.rest[0];
  const std::string thumbprint = NormalizeThumbprint(parsed.rest[1]);
  if (thumbprint.empty()) return UsageError(kExport, io, "a thumbprint is 40 hexadecimal digits");
  const std::u16string wide = Utf8ToUtf16(name);
  // CERT_STORE_OPEN_EXISTING_FLAG makes a store name that does not exist fail to open instead of
  // creating that store.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   (parsed.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER) |
                                       CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                   wide.c_str());
  if (store == nullptr) {
    io.err << "tessaline export: cannot open " << StoreLabel(parsed.machine, name) << ": "
           << ErrorText(GetLastError()) << "\n";
    return kExitFailure;
  }
  // A reference of its own when found, released after the output is written.
  PCCERT_CONTEXT cert = FindByThumbprint(store, thumbprint);
  int status = kExitFailure;
  if (cert == nullptr) {
    io.err << "tessaline export: no certificate " << thumbprint << " in " << StoreLabel(parsed.machine, name) << "\n";
  } else if (der) {
    // The raw DER bytes, with nothing added.
    io.out.write(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    status = kExitOk;
  } else {
    const unsigned char* cursor = cert->pbCertEncoded;
    UniquePtr<X509> x509(d2i_X509(nullptr, &cursor, cert->cbCertEncoded));
    UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
    char* text = nullptr;
    long length = 0;
    // BIO_get_mem_data points into the BIO's own buffer, so the text is written out before bio is
    // freed at the end of this block.
    if (x509 && bio && PEM_write_bio_X509(bio.get(), x509.get()) == 1 &&
        (length = BIO_get_mem_data(bio.get(), &text)) > 0) {
      io.out.write(text, length);
      status = kExitOk;
    } else {
      io.err << "tessaline export: the certificate cannot be written as PEM\n";
    }
  }
  (void)CertFreeCertificateContext(cert);
  (void)CertCloseStore(store, 0);
  return status;
}

// Each command is registered during static initialisation under the name in its table entry.
const CommandRegistrar kRegisterCerts{kCerts};
const CommandRegistrar kRegisterExport{kExport};
const CommandRegistrar kRegisterAddCert{kAddCert};
const CommandRegistrar kRegisterDeleteCert{kDeleteCert};

}  // namespace
}  // namespace tessaline::admin
