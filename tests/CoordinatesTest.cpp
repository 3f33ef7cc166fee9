// SPDX-License-Identifier: MIT
#include <Velmora/Coordinates.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <unordered_set>

namespace Velmora {
namespace {

// Covers equality, printing and hashing of Coordinates, with INT_MIN and INT_MAX among the values
// compared and printed. The unequal pairs here change one component at a time, so a comparison
// that skips one fails to compile.
TEST(CoordinatesTest, EqualOnlyWhenAllThreeComponentsAre) {
  constexpr Coordinates p{1, 2, 3};
  static_assert(p == Coordinates{1, 2, 3});
  static_assert(p != Coordinates{0, 2, 3});
  static_assert(p != Coordinates{1, 0, 3});
  static_assert(p != Coordinates{1, 2, 0});
  EXPECT_EQ((Coordinates{INT_MIN, INT_MAX, -1}), (Coordinates{INT_MIN, INT_MAX, -1}));
  EXPECT_NE((Coordinates{INT_MIN, INT_MAX, -1}), (Coordinates{INT_MAX, INT_MIN, -1}));
}

TEST(CoordinatesTest, PrintsAsATriple) {
  std::ostringstream out;
  out << Coordinates{INT_MIN, 0, INT_MAX};
  EXPECT_EQ(out.str(), "(-2147483648, 0, 2147483647)");
}

TEST(CoordinatesTest, HashKeepsPointsThatDifferInOneComponentApart) {
  // A cube of points, and its permutations of components: a hash that drops
  // or merges a component gives many collisions here.
  std::unordered_set<std::size_t> hashes;
  int points = 0;
  for (int a = -8; a < 8; ++a) {
    for (int b = -8; b < 8; ++b) {
      for (int c = -8; c < 8; ++c) {
        hashes.insert(std::hash<Coordinates>()(Coordinates{a, b, c}));
        ++points;
      }
    }
  }
  // The cube has 16 * 16 * 16 = 4096 points, and as many distinct hashes are required: a single
  // collision fails the test.
  EXPECT_EQ(hashes.size(), static_cast<std::size_t>(points));
  EXPECT_EQ(std::hash<Coordinates>()(Coordinates{1, 2, 3}),
            std::hash<Coordinates>()(Coordinates{1, 2, 3}));
  // The third point repeats the first and is dropped, while {3, 2, 1}, the same numbers reordered,
  // stays, which leaves 2.
  std::unordered_set<Coordinates> set{{1, 2, 3}, {3, 2, 1}, {1, 2, 3}};
  EXPECT_EQ(set.size(), 2U);
}

}  // namespace
}  // namespace Velmora
