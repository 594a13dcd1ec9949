// An exported certificate function never lets an exception out: it fails
// with its own failure value and says why in the thread's last error.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/cert/CertObjects.h"

namespace tessaline::cert {
namespace {

TEST(ExportedCertificateFunction, WhatIsThrownBecomesTheFailureAndTheLastError) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(Exported<BOOL>(FALSE, [] { return TRUE; }), TRUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_EQ(Exported<HCERTSTORE>(nullptr, []() -> HCERTSTORE { throw std::bad_alloc(); }), nullptr);
  EXPECT_EQ(GetLastError(), ErrorFromResult(E_OUTOFMEMORY));

  EXPECT_EQ(Exported<DWORD>(0, []() -> DWORD { throw std::runtime_error("x"); }), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNAL_ERROR));
}

}  // namespace
}  // namespace tessaline::cert
