// SPDX-License-Identifier: MIT
#include <Velmora/Coordinates.h>

#include <gtest/gtest.h>

#include <climits>

namespace Velmora {
namespace {

TEST(CoordinatesTest, EqualOnlyWhenAllThreeComponentsAre) {
  constexpr Coordinates p{1, 2, 3};
  static_assert(p == Coordinates{1, 2, 3});
  static_assert(p != Coordinates{0, 2, 3});
  static_assert(p != Coordinates{1, 0, 3});
  static_assert(p != Coordinates{1, 2, 0});
  EXPECT_EQ((Coordinates{INT_MIN, INT_MAX, -1}), (Coordinates{INT_MIN, INT_MAX, -1}));
  EXPECT_NE((Coordinates{INT_MIN, INT_MAX, -1}), (Coordinates{INT_MAX, INT_MIN, -1}));
}

}  // namespace
}  // namespace Velmora
