/*
 * Checks that ExceptionBoundary returns the body's value, or turns what the body throws into a
 * failure value. A bad_alloc or length_error gives the first failure value, and anything else
 * thrown, whether an exception type or not, gives the second. With one failure value, everything
 * thrown gives that one. It also checks that DropExceptions stops only the body that throws.
 */
#include "platform/base/ExceptionBoundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace tessaline {
namespace {

TEST(ExceptionBoundary, WhatIsThrownBecomesTheBoundarysFailureValue) {
  const struct {
    const char* what;
    std::function<int()> body;
    int expected;
  } cases[] = {
      {"value", [] { return 7; }, 7},
      {"bad_alloc", []() -> int { throw std::bad_alloc(); }, -1},
      {"length_error", [] { return static_cast<int>(std::string().append(std::string().max_size() + 1, 'x').size()); },
       -1},
      {"other exception", []() -> int { throw std::runtime_error("x"); }, -2},
      {"not an exception type", []() -> int { throw 3; }, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExceptionBoundary(c.body, -1, -2), c.expected) << c.what;
  }
  // With one failure value, everything thrown gives it.
  EXPECT_EQ(ExceptionBoundary([]() -> int { throw std::runtime_error("x"); }, -1), -1);
}

TEST(ExceptionBoundary, DroppedExceptionsEndTheBodyOnly) {
  int steps = 0;
  DropExceptions([&] {
    ++steps;
    throw std::bad_alloc();
  });
  DropExceptions([&] {
    ++steps;
    throw 3;
  });
  DropExceptions([&] { ++steps; });
  // Three means each body ran its increment, and neither throw escaped DropExceptions to end the
  // test early.
  EXPECT_EQ(steps, 3);
}

}  // namespace
}  // namespace tessaline
