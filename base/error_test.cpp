/*
 * Checks how wrapped errors print, how kinds survive wrapping, and how KIV_TRY hands an error to
 * the caller.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

using base::Error;
using base::Result;

namespace {
Result<int> fails() { return Error("inner"); }
Result<int> wraps() {
  // KIV_TRY returns the wrapped error from here, so the addition runs only for a success, which
  // fails() never gives.
  int v = KIV_TRY(std::move(fails()).context("outer"));
  return v + 1;
}
}  // namespace

TEST(ErrorTest, OneLineAndReportForms) {
  Error e = Error("C").context("B").context("A");
  EXPECT_EQ(e.one_line(), "A: B: C");
  EXPECT_EQ(e.report(), "A\n\nCaused by:\n    B\n    C");
  EXPECT_EQ(Error("alone").report(), "alone");
}

TEST(ErrorTest, KindIsFoundThroughTheChain) {
  Error e = Error("missing", "page").context("while viewing");
  EXPECT_TRUE(e.has_kind("page"));
  EXPECT_FALSE(e.has_kind("db"));
}

TEST(ErrorTest, TryPropagates) {
  auto r = wraps();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().one_line(), "outer: inner");
}
