// What the steps of one user transaction change is kept only when they
// succeed; what they throw fails them like their own failure would.
#include "Tessaline/UserTransaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "platform/registry/Registry.h"
#include "tests/support/TestScopes.h"

namespace tessaline {
namespace {

constexpr const char16_t* kKey = u"Software\\TransactionProbe";

// Creates the probe key; the steps under test run after it.
HRESULT CreateProbeKey() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return E_FAIL;
  }
  (void)RegCloseKey(key);
  return S_OK;
}

bool ProbeKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  (void)RegCloseKey(key);
  return true;
}

TEST(UserTransaction, StepsAreKeptOnlyWhenTheySucceed) {
  const struct {
    const char* what;
    std::function<HRESULT()> then;
    HRESULT expected;
    bool kept;
  } cases[] = {
      {"success", [] { return S_OK; }, S_OK, true},
      {"own failure", [] { return E_ACCESSDENIED; }, E_ACCESSDENIED, false},
      {"out of memory", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, false},
      {"other exception", []() -> HRESULT { throw std::runtime_error("x"); }, HRESULT_FROM_WIN32(ERROR_INTERNAL_ERROR),
       false},
  };
  for (const auto& c : cases) {
    test::FreshScopes();
    const HRESULT result = RunAsOneUserTransaction([&]() -> HRESULT {
      RETURN_IF_FAILED(CreateProbeKey());
      return c.then();
    });
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(ProbeKeyExists(), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace tessaline
