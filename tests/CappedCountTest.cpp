// SPDX-License-Identifier: MIT
#include "CappedCount.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace Velmora::internal {
namespace {

// Checks that cappedCount turns a size into an int without wrapping: sizes up to INT_MAX keep
// their value, and larger ones, up to SIZE_MAX, give INT_MAX.
TEST(CappedCountTest, SizesBeyondIntMaxCountAsIntMax) {
  constexpr auto intMax = static_cast<std::size_t>(INT_MAX);
  struct Case {
    std::size_t n;
    int count;
  } const cases[] = {
      {0, 0},
      {1, 1},
      {intMax - 1, INT_MAX - 1},
      {intMax, INT_MAX},
      {intMax + 1, INT_MAX},
      {SIZE_MAX, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(cappedCount(c.n), c.count);
  }
}

}  // namespace
}  // namespace Velmora::internal
