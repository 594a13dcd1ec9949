// providers, containers, delete-container: the cryptographic providers and
// the user's key containers.
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/cert/Cert.h"
#include "platform/crypt/ContainerStore.h"
#include "platform/crypt/Crypt.h"
#include "tools/tessaline/Command.h"

namespace tessaline::admin {
namespace {

struct ProviderEntry {
  std::u16string name;
  DWORD type;
};

// Walks provider indexes from 0 until the enumeration reports ERROR_NO_MORE_ITEMS. Each index is
// queried twice, first with a null buffer to learn the name's size in bytes and then to fill the
// name. Any other failure skips only that index, so one unreadable provider does not end the list.
std::vector<ProviderEntry> EnumerateProviders() {
  std::vector<ProviderEntry> providers;
  for (DWORD index = 0;; ++index) {
    DWORD size = 0, type = 0;
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    // The size is in bytes and counts the terminating null. For example, a 10-character name gives
    // a size of 22, which makes an 11-unit buffer here, and the resize below trims it to 10.
    std::u16string name(size / sizeof(char16_t), u'\0');
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size)) continue;
    name.resize(size / sizeof(char16_t) - 1);
    providers.push_back({name, type});
  }
  return providers;
}

// Only ASCII A to Z are lowered. Every other unit, accented letters included, must match exactly.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A provider whose name length differs is rejected before any characters are compared. The first
// provider in enumeration order that matches case-insensitively is returned. The entry carries the
// provider's own spelling and type, which callers pass on in place of the user's text.
std::optional<ProviderEntry> FindProvider(const std::string& name) {
  const std::u16string wanted = Utf8ToUtf16(name);
  for (const ProviderEntry& entry : EnumerateProviders()) {
    if (entry.name.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < wanted.size() && same; ++i) same = Fold(entry.name[i]) == Fold(wanted[i]);
    if (same) return entry;
  }
  return std::nullopt;
}

// Prints all 32 bits as eight uppercase hex digits. For example, error 5 becomes 0x00000005.
std::string Code(DWORD error) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", error);
  return text;
}

// Container names are whatever a page sent: control characters are shown
// escaped, so that one container stays one line.
std::string Printable(const std::string& text) {
  // The backslash itself is doubled so that an escape in the output cannot be confused with a
  // literal backslash in the name. Bytes of 0x80 and above pass through unchanged, so UTF-8 names
  // keep their characters.
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Any identifier not named below is printed in hex, padded to at least four digits.
std::string AlgorithmName(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_RSA_KEYX:
      return "RSA_KEYX";
    case CALG_RSA_SIGN:
      return "RSA_SIGN";
    case CALG_SM2_KEYX:
      return "SM2_KEYX";
    case CALG_SM2_SIGN:
      return "SM2_SIGN";
    default: {
      char text[16];
      std::snprintf(text, sizeof(text), "0x%04X", algorithm);
      return text;
    }
  }
}

// The keys that certificates of the user's MY store name in their
// key-provider property: Microsoft providers keep a key's certificate
// there rather than in its container.
using KeyName = std::tuple<std::string, std::string, DWORD>;  // folded provider, container, key specification

// Applies the same ASCII-only lowering as Fold, so provider names from the store and from the
// container summaries compare alike.
std::string Folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Opens the current user's MY store read-only. If the store cannot be opened, the set is empty and
// no key is reported as MY-certificate.
std::set<KeyName> KeysWithStoreCertificates() {
  std::set<KeyName> keys;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
  if (store == nullptr) return keys;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    DWORD size = 0;
    // This call asks only for the property's size. Certificates without a key-provider property
    // fail here and are skipped.
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
    std::vector<uint8_t> buffer(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) continue;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // Only the provider name is folded. The container name and key specification must match
    // exactly.
    if (info->pwszProvName == nullptr || info->pwszContainerName == nullptr) continue;
    keys.emplace(Folded(Utf16ToUtf8(info->pwszProvName)), Utf16ToUtf8(info->pwszContainerName), info->dwKeySpec);
  }
  (void)CertCloseStore(store, 0);
  return keys;
}

// These forward declarations let the Command constants below name their run functions, while the
// functions in turn name those constants in UsageError.
int RunProviders(const Arguments& args, Output& io);
int RunContainers(const Arguments& args, Output& io);
int RunDeleteContainer(const Arguments& args, Output& io);

const Command kProvidersCommand{"providers", "providers", "list the cryptographic providers: name and type",
                                RunProviders};
const Command kContainersCommand{
    "containers", "containers [PROVIDER]",
    "list the key containers: provider, container, and each key's algorithm, length, exportability and "
    "certificate (kept with the key, or in the MY store naming the key)",
    RunContainers};
const Command kDeleteContainerCommand{"delete-container", "delete-container PROVIDER NAME",
                                      "delete a key container with its keys", RunDeleteContainer};

int RunProviders(const Arguments& args, Output& io) {
  if (!args.empty()) return UsageError(kProvidersCommand, io, "no arguments expected");
  for (const ProviderEntry& entry : EnumerateProviders()) {
    io.out << Utf16ToUtf8(entry.name) << "\t" << entry.type << "\n";
  }
  return kExitOk;
}

int RunContainers(const Arguments& args, Output& io) {
  if (args.size() > 1) return UsageError(kContainersCommand, io, "too many arguments");
  std::optional<std::string> provider;
  if (args.size() == 1) {
    const std::optional<ProviderEntry> entry = FindProvider(args[0]);
    if (!entry) {
      io.err << "tessaline containers: no provider named '" << args[0] << "'\n";
      return kExitFailure;
    }
    // Uses the provider's enumerated spelling, not the argument's, when filtering the summaries.
    provider = Utf16ToUtf8(entry->name);
  }
  std::vector<crypt::ContainerSummary> containers;
  // An empty provider asks for the containers of all providers.
  const Win32Error error = crypt::ContainerStore::Summaries(provider, &containers);
  if (error != ERROR_SUCCESS) {
    io.err << "tessaline containers: cannot read the key containers (" << Code(error) << ")\n";
    return kExitFailure;
  }
  // The MY store is read once for the whole listing, not once per container.
  const std::set<KeyName> in_store = KeysWithStoreCertificates();
  for (const auto& container : containers) {
    io.out << container.provider << "\t" << Printable(container.name);
    for (const auto& key : container.keys) {
      // The provider is folded here in the same way as in KeysWithStoreCertificates. Without that,
      // a case difference between the two sources would hide a MY certificate.
      const bool stored = in_store.count({Folded(container.provider), container.name, key.key_spec}) != 0;
      // Any key specification other than AT_KEYEXCHANGE is labelled signature. A certificate kept
      // with the key takes precedence over one found in the MY store.
      io.out << "\t" << (key.key_spec == AT_KEYEXCHANGE ? "exchange" : "signature") << "="
             << AlgorithmName(key.algorithm) << "/" << key.bits << "/"
             << (key.exportable ? "exportable" : "non-exportable") << "/"
             << (key.has_certificate ? "certificate" : stored ? "MY-certificate" : "no-certificate");
    }
    io.out << "\n";
  }
  return kExitOk;
}

int RunDeleteContainer(const Arguments& args, Output& io) {
  if (args.size() != 2) return UsageError(kDeleteContainerCommand, io, "a provider and a container name expected");
  const std::optional<ProviderEntry> provider = FindProvider(args[0]);
  if (!provider) {
    io.err << "tessaline delete-container: no provider named '" << args[0] << "'\n";
    return kExitFailure;
  }
  const std::u16string name = Utf8ToUtf16(args[1]);
  HCRYPTPROV handle = 0;
  // With CRYPT_DELETEKEYSET this call removes the named container of the matched provider, using
  // that provider's own name and type.
  if (!CryptAcquireContextW(&handle, name.c_str(), provider->name.c_str(), provider->type, CRYPT_DELETEKEYSET)) {
    const DWORD error = GetLastError();
    io.err << "tessaline delete-container: "
           << (error == ResultBits(NTE_BAD_KEYSET) ? "no such container" : "cannot delete the container") << " ("
           << Code(error) << ")\n";
    return kExitFailure;
  }
  // The name is echoed as the user typed it, escaped like the container listing.
  io.out << "deleted " << Printable(args[1]) << "\n";
  return kExitOk;
}

// Each command is passed to a CommandRegistrar object at namespace scope, constructed during
// static initialization.
const CommandRegistrar kProviders{kProvidersCommand};
const CommandRegistrar kContainers{kContainersCommand};
const CommandRegistrar kDeleteContainer{kDeleteContainerCommand};

}  // namespace
}  // namespace tessaline::admin
