/*
 * Keeps one process-wide list of providers, filled from InstalledProviders() on first use and
 * guarded by a single mutex. Names are matched ignoring ASCII case. The testing calls change
 * entries in place, so the enumeration order of the remaining providers is kept.
 */
#include "platform/crypt/ProviderCatalog.h"

#include <algorithm>
#include <mutex>

namespace tessaline::crypt {
namespace {

struct State {
  std::mutex mutex;
  std::vector<std::shared_ptr<Provider>> providers = InstalledProviders();
};

State& Catalog() {
  static State state;
  return state;
}

// Folds only ASCII A to Z; other letters compare exactly, so u"É" and u"é" differ.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Fold(x) == Fold(y);
         });
}

}  // namespace

// Returns a copy of the list made under the lock, so callers keep their providers even if a test
// later removes or replaces them.
std::vector<std::shared_ptr<Provider>> ProviderCatalog::Providers() {
  State& state = Catalog();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.providers;
}

std::shared_ptr<Provider> ProviderCatalog::Find(std::u16string_view name) {
  State& state = Catalog();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& provider : state.providers) {
    if (SameName(provider->name(), name)) return provider;
  }
  return nullptr;
}

void ProviderCatalog::RegisterForTesting(std::shared_ptr<Provider> provider) {
  State& state = Catalog();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto& entry : state.providers) {
    if (SameName(entry->name(), provider->name())) {
      entry = std::move(provider);
      return;
    }
  }
  state.providers.push_back(std::move(provider));
}

void ProviderCatalog::RemoveForTesting(std::u16string_view name) {
  State& state = Catalog();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::erase_if(state.providers, [&](const auto& entry) { return SameName(entry->name(), name); });
}

void ProviderCatalog::RestoreForTesting(std::u16string_view name) {
  std::shared_ptr<Provider> installed;
  // When several installed providers share the name, the last one wins.
  for (auto& provider : InstalledProviders()) {
    if (SameName(provider->name(), name)) installed = provider;
  }
  State& state = Catalog();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Only the first matching entry is replaced or erased, and returning right after the erase keeps
  // the invalidated iterator unused. A name that is installed but not in the catalog is appended
  // at the end, not put back at its installed position.
  for (auto it = state.providers.begin(); it != state.providers.end(); ++it) {
    if (!SameName((*it)->name(), name)) continue;
    if (installed) {
      *it = installed;
    } else {
      state.providers.erase(it);
    }
    return;
  }
  if (installed) state.providers.push_back(installed);
}

void ProviderCatalog::ResetForTesting() {
  State& state = Catalog();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.providers = InstalledProviders();
}

}  // namespace tessaline::crypt
