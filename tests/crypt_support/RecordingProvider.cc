/*
 * Test provider layered on the software provider. Each call reaching BeforeCall is logged and
 * counted per call kind, then checked against scripted failures and refused algorithms before the
 * base class acts. Install registers an instance in the provider catalog, and Uninstall restores
 * the catalog entry by name, so a test pairs the two around the code it exercises. ImportKey can
 * reorder a vendor SM2 ciphertext before handing it to the base import. One mutex guards the log,
 * the counters, the scripts and the order setting.
 */
#include "tests/crypt_support/RecordingProvider.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Result.h"
#include "platform/crypt/Crypt.h"
#include "platform/crypt/KeyBlobs.h"
#include "platform/crypt/ProviderCatalog.h"

namespace tessaline::test {

using crypt::Call;

RecordingProvider::RecordingProvider(std::u16string name, DWORD type, crypt::Flavor flavor)
    : SoftwareProvider(std::move(name), type, flavor) {}

std::shared_ptr<RecordingProvider> RecordingProvider::Install(std::u16string name, DWORD type,
                                                              crypt::Flavor flavor) {
  auto provider = std::make_shared<RecordingProvider>(std::move(name), type, flavor);
  crypt::ProviderCatalog::RegisterForTesting(provider);
  return provider;
}

void RecordingProvider::Uninstall(const RecordingProvider& provider) {
  crypt::ProviderCatalog::RestoreForTesting(provider.name());
}

std::vector<RecordingProvider::Entry> RecordingProvider::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so a test can read it while other threads keep calling
  // in.
  return calls_;
}

std::vector<RecordingProvider::Entry> RecordingProvider::CallsOf(Call call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> result;
  for (const auto& entry : calls_) {
    if (entry.call == call) result.push_back(entry);
  }
  return result;
}

void RecordingProvider::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  // Counters reset as well, so a scripted occurrence counts from 1 again after clearing; scripted
  // failures and refused algorithms remain.
  counts_.clear();
}

void RecordingProvider::FailCall(Call call, int occurrence, DWORD error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back({call, occurrence, error});
}

void RecordingProvider::RefuseAlgorithm(ALG_ID algorithm) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_.push_back(algorithm);
}

void RecordingProvider::AcceptSm2Order(Sm2Order order) {
  std::lock_guard<std::mutex> lock(mutex_);
  sm2_order_ = order;
}

Win32Error RecordingProvider::BeforeCall(const crypt::CallRecord& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The call is logged before any check, so a call failed below still shows in Calls().
  calls_.push_back({call.call, call.value, call.flags, call.size_query, call.has_container, call.container,
                    call.provider_type, std::vector<uint8_t>(call.data.begin(), call.data.end())});
  // The count is 1-based per call kind. With FailCall(kGetProvParam, 2, e), the first call gets 1
  // and passes, the second gets 2 and fails with e, and the third gets 3 and passes.
  const int occurrence = ++counts_[call.call];
  // Scripts are tried in the order they were added and the first match wins; an occurrence of 0
  // matches every call.
  for (const auto& failure : failures_) {
    if (failure.call == call.call && (failure.occurrence == 0 || failure.occurrence == occurrence)) {
      return Win32Error{failure.error};
    }
  }
  // Refusal applies only to key generation and hash creation, and only when no scripted failure
  // matched first.
  if ((call.call == Call::kGenKey || call.call == Call::kCreateHash) &&
      std::find(refused_.begin(), refused_.end(), call.value) != refused_.end()) {
    return ErrorFromResult(NTE_BAD_ALGID);
  }
  return ERROR_SUCCESS;
}

Win32Error RecordingProvider::ImportKey(crypt::Context& context, std::span<const uint8_t> blob, crypt::Key* import_key,
                                        DWORD flags, std::shared_ptr<crypt::Key>* out) {
  Sm2Order order;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    order = sm2_order_;
  }
  crypt::VendorBlob vendor;
  const ByteView view(blob);
  // Uses the plain import unless the order is kC1C2C3 and the blob parses as a vendor SM2 exchange
  // blob. Its payload must also exceed 96 bytes, the 64-byte C1 plus the 32-byte C3, which leaves
  // C2 at least one byte.
  if (order == Sm2Order::kC1C3C2 || !crypt::IsVendorBlob(view) ||
      crypt::ParseVendorBlob(view, &vendor) != ERROR_SUCCESS || vendor.algorithm != CALG_SM2_KEYX ||
      vendor.payload.size() <= 96) {
    return SoftwareProvider::ImportKey(context, blob, import_key, flags, out);
  }
  // Read the ciphertext as C1 || C2 || C3 and hand it on as C1 || C3 || C2.
  const uint8_t* in = vendor.payload.data();
  const size_t size = vendor.payload.size();
  // For a 112-byte payload, C1 is bytes 0-63, C2 is bytes 64-79 and C3 is bytes 80-111; the result
  // is 0-63, then 80-111, then 64-79.
  std::vector<uint8_t> reordered(in, in + 64);
  reordered.insert(reordered.end(), in + size - 32, in + size);
  reordered.insert(reordered.end(), in + 64, in + size - 32);
  std::vector<uint8_t> forwarded(blob.begin(), blob.end());
  const uint8_t* address = reordered.data();
  std::memcpy(forwarded.data() + forwarded.size() - sizeof(address), &address, sizeof(address));
  return SoftwareProvider::ImportKey(context, forwarded, import_key, flags, out);
}

}  // namespace tessaline::test
