// anchors: the machine's trust anchors (ROOT and CA stores), marked where
// they come from the CA chains compiled into the agent or are retired CA
// certificates the agent removes; --export writes the provisioned ones as
// PEM files for the system's own trust tools.
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/DiscardedCertificateRemoval.h"
#include "Tessaline/ResourceIds.h"
#include "platform/base/Errors.h"
#include "platform/base/OpenSsl.h"
#include "tools/tessaline/CertText.h"
#include "tools/tessaline/Command.h"

namespace tessaline::admin {
namespace {

int RunAnchors(const Arguments& args, Output& io);

// Declared ahead so that kAnchors, defined before the body, can name it as its handler.
const Command kAnchors{"anchors", "anchors [--export DIR]",
                       "list the machine's ROOT and CA certificates: store, thumbprint, mark (chain ID for a "
                       "certificate of a compiled-in CA chain, retired for one the agent removes, - otherwise), "
                       "subject; tab-separated. --export writes each provisioned one to DIR as THUMBPRINT.crt (PEM)",
                       RunAnchors};

// Thumbprints of every certificate of the compiled-in chains, with the
// resource that carries it.
bool ChainThumbprints(std::map<std::string, int>* out, Output& io) {
  // Both the production and the test chains are read, and a failure on any one of them stops the
  // whole command before any store is listed.
  for (int id : {IDR_RSA_CERTIFICATE_CHAIN, IDR_SM2_CERTIFICATE_CHAIN, IDR_TEST_RSA_CERTIFICATE_CHAIN,
                 IDR_TEST_SM2_CERTIFICATE_CHAIN}) {
    CertificateChainContents contents;
    const HRESULT result = ReadCertificateChainResource(id, &contents);
    if (FAILED(result)) {
      io.err << "tessaline anchors: cannot read CA chain " << id << " (0x" << std::hex
             << static_cast<uint32_t>(result) << std::dec << ")\n";
      return false;
    }
    // Roots and bundle certificates count alike; a DER entry that the CryptoAPI cannot parse is
    // skipped instead of failing the command.
    for (const auto* list : {&contents.roots, &contents.bundle}) {
      for (const std::vector<uint8_t>& der : *list) {
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size()));
        if (cert == nullptr) continue;
        // emplace never overwrites, so a certificate carried by more than one chain keeps the ID
        // of the first resource in the list above.
        out->emplace(Thumbprint(cert), id);
        (void)CertFreeCertificateContext(cert);
      }
    }
  }
  return true;
}

// Re-parses the store's DER encoding as an OpenSSL X509 and writes it as PEM, replacing any file
// already at PATH; false when the DER does not parse or the file cannot be opened or written.
bool WritePem(const std::string& path, PCCERT_CONTEXT cert) {
  const unsigned char* cursor = cert->pbCertEncoded;
  UniquePtr<X509> x509(d2i_X509(nullptr, &cursor, static_cast<long>(cert->cbCertEncoded)));
  if (!x509) return false;
  UniquePtr<BIO> bio(BIO_new_file(path.c_str(), "w"));
  return bio && PEM_write_bio_X509(bio.get(), x509.get()) == 1;
}

int RunAnchors(const Arguments& args, Output& io) {
  std::string export_dir;
  // Only the exact form "--export DIR" is accepted: "--export" with no value or with extra words
  // gets the specific message, anything else "unexpected arguments". An empty DIR behaves as if
  // --export were not given.
  if (args.size() == 2 && args[0] == "--export") {
    export_dir = args[1];
  } else if (!args.empty()) {
    return UsageError(kAnchors, io, args[0] == "--export" ? "--export needs a directory" : "unexpected arguments");
  }
  // The directory is checked before any store is read, so a bad path fails with no listing at all.
  if (!export_dir.empty()) {
    struct stat info;
    if (stat(export_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      io.err << "tessaline anchors: '" << Printable(export_dir) << "' is not a directory\n";
      return kExitFailure;
    }
  }
  // Thumbprint to the resource ID of the chain that carries it.
  std::map<std::string, int> chains;
  if (!ChainThumbprints(&chains, io)) return kExitFailure;

  int status = kExitOk;
  for (const char16_t* name : {u"ROOT", u"CA"}) {
    // Only these two names occur, so the first character is enough to pick the label.
    const char* label = name[0] == u'R' ? "ROOT" : "CA";
    // Opened read-only; a store that cannot be opened is reported and the other one is still
    // listed, with a failure exit.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, name);
    if (store == nullptr) {
      io.err << "tessaline anchors: cannot open machine store '" << label << "': error 0x" << std::hex
             << GetLastError() << std::dec << "\n";
      status = kExitFailure;
      continue;
    }
    // Each CertEnumCertificatesInStore call frees the context passed to it, so the loop holds one
    // reference at a time and none once it ends.
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
      const std::string thumbprint = Thumbprint(cert);
      const auto chain = chains.find(thumbprint);
      std::string mark = "-";
      // Chain membership is checked first, so a certificate of a compiled-in chain is never marked
      // retired.
      if (chain != chains.end()) {
        mark = "chain " + std::to_string(chain->second);
      } else if (IsDiscardedCertificate(cert)) {
        mark = "retired";
      }
      io.out << label << '\t' << thumbprint << '\t' << mark << '\t' << SubjectText(cert) << '\n';
      // Only chain certificates are exported; retired and unmarked ones are listed but never
      // written.
      if (chain == chains.end() || export_dir.empty()) continue;
      // A certificate found in both ROOT and CA has one thumbprint and therefore one file, written
      // twice.
      const std::string path = export_dir + "/" + thumbprint + ".crt";
      // A failed write changes the exit status but the listing goes on.
      if (!WritePem(path, cert)) {
        io.err << "tessaline anchors: cannot write '" << Printable(path) << "': " << std::strerror(errno) << "\n";
        status = kExitFailure;
      }
    }
    (void)CertCloseStore(store, 0);
  }
  // kExitFailure when any store could not be opened or any export failed, kExitOk otherwise.
  return status;
}

const CommandRegistrar kRegisterAnchors{kAnchors};

}  // namespace
}  // namespace tessaline::admin
