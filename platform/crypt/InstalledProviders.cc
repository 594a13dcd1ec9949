/*
 * Builds a new list of five shared SoftwareProvider objects on each call: four standard RSA
 * provider names, one of them with the RSA/AES provider type, and the vendor provider name with
 * the kVendor flavor.
 */
#include "platform/crypt/Crypt.h"
#include "platform/crypt/ProviderCatalog.h"
#include "platform/crypt/SoftwareProvider.h"

namespace tessaline::crypt {

std::vector<std::shared_ptr<Provider>> InstalledProviders() {
  return {
      std::make_shared<SoftwareProvider>(MS_DEF_PROV_W, PROV_RSA_FULL, Flavor::kRsa),
      std::make_shared<SoftwareProvider>(MS_ENHANCED_PROV_W, PROV_RSA_FULL, Flavor::kRsa),
      std::make_shared<SoftwareProvider>(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, Flavor::kRsa),
      std::make_shared<SoftwareProvider>(MS_STRONG_PROV_W, PROV_RSA_FULL, Flavor::kRsa),
      std::make_shared<SoftwareProvider>(TL_SM2_PROV_W, PROV_RSA_FULL, Flavor::kVendor),
  };
}

}  // namespace tessaline::crypt
