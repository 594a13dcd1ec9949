#include "host/InstallMode.h"

#include <unistd.h>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/DiscardedCertificateRemoval.h"
#include "Tessaline/ResourceIds.h"
#include "Tessaline/Trace.h"
#include "host/HostTrace.h"
#include "platform/base/Errors.h"
#include "platform/storage/Database.h"

namespace tessaline {
namespace {

// The machine scope belongs to root. Run by anyone else, install mode could
// only fail step by step (and would still remove the retired certificates of
// the user's own "CA" store), so it changes nothing and says why.
bool MachineScopeWritable() {
  storage::Database* machine = storage::Database::Get(storage::Scope::kMachine);
  if (machine != nullptr && machine->writable()) return true;
  TL_TRACE_ERROR("install mode: the machine scope %s is not writable by user %u (error %u); it needs root, "
                 "nothing was changed",
                 storage::ScopeDirectory(storage::Scope::kMachine).c_str(), static_cast<unsigned>(geteuid()),
                 static_cast<unsigned>(machine == nullptr ? GetLastError() : ERROR_ACCESS_DENIED));
  TL_HOST_TRACE_FAILED(E_ACCESSDENIED, "InstallCertificateChains", "machine scope", "!writable");
  return false;
}

}  // namespace

// There is no COM here: the XML parser is a library of this program.
void InstallCertificateChains() {
  TL_TRACE_SCOPE("InstallCertificateChains");
  if (!MachineScopeWritable()) return;
  TL_HOST_TRACE_STEP(DeleteRSADiscardCert(), "InstallCertificateChains", "DeleteRSADiscardCert");
  TL_HOST_TRACE_STEP(DeleteSM2DiscardCert(), "InstallCertificateChains", "DeleteSM2DiscardCert");
  TL_HOST_TRACE_STEP(ImportCertificateChainfromResoure(IDR_RSA_CERTIFICATE_CHAIN), "InstallCertificateChains",
                     "ImportCertificateChainfromResoure(208)");
  TL_HOST_TRACE_STEP(ImportCertificateChainfromResoure(IDR_TEST_RSA_CERTIFICATE_CHAIN), "InstallCertificateChains",
                     "ImportCertificateChainfromResoure(210)");
}

}  // namespace tessaline
