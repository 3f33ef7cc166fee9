// SPDX-License-Identifier: MIT
#include "tiling/Numbering.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace Velmora::tiling_internal {
namespace {

// Checks how points get consecutive cell numbers in the order they are first found, and how the
// size of a direct table is decided. HashedCells grows as points arrive, while DenseCells covers a
// fixed box of coordinates. One helper holds both to the same contract: a new point gets the next
// number, a known one its old number. For the dense form a Box is first covered from the wires,
// then denseEntries turns it and a probe count into a size, and DenseCells takes both.
TEST(StoredNumberTest, ZeroMeansNone) {
  constexpr StoredNumber none;
  static_assert(none.empty());
  // 0 is a valid cell number and must stay distinct from none.
  static_assert(!StoredNumber::of(0).empty());
  static_assert(StoredNumber::of(0).get() == 0);
  static_assert(StoredNumber::of(41).get() == 41);
  static_assert(StoredNumber::of(7) == StoredNumber::of(7));
  static_assert(StoredNumber::of(7) != StoredNumber::of(8));
  static_assert(sizeof(StoredNumber) == 4);
}

// Far-flung points: the hashed table's home of each spreads over the table.
std::vector<Coordinates> farFlungPoints(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(1, INT_MAX);
  std::vector<Coordinates> out;
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back({any(rng), any(rng), k % 7 == 0 ? INT_MAX : any(rng)});
  }
  return out;
}

// The points must be distinct, since a repeated one would return its earlier number instead of k.
template <class Cells>
void expectFirstFoundNumbering(Cells& cells, const std::vector<Coordinates>& points) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    ASSERT_EQ(cells.find_or_add(points[k]), k);
  }
  // Every point found again, after the table has grown: same number, and no
  // new cell.
  for (std::size_t k = 0; k < points.size(); ++k) {
    ASSERT_EQ(cells.find_or_add(points[k]), k) << "point " << k;
  }
  EXPECT_EQ(cells.points(), points);
}

TEST(HashedCellsTest, PointsStoredBeforeGrowthAreFoundAfterIt) {
  for (const unsigned seed : {1U, 2U}) {
    HashedCells cells;
    const std::size_t initial = cells.bucketCount();
    expectFirstFoundNumbering(cells, farFlungPoints(5000, seed));
    EXPECT_GE(cells.bucketCount(), initial << 7);  // grown seven times or more
    EXPECT_LE(cells.bucketCount(), 4 * 5000U);     // at least a quarter full
  }
}

TEST(HashedCellsTest, AGrowthChecksBetweenStepsAndAThrowingCheckLeavesTheTable) {
  // Past 2^20 buckets a growth checks between steps; a check that throws
  // leaves the cells numbered before it, and the table takes more after.
  HashedCells table;
  std::size_t checks = 0;
  bool fail = false;
  table.checkWhileGrowing([&] {
    ++checks;
    if (fail) {
      throw std::runtime_error("stop");
    }
  });
  // Gives each k its own point: k = 2345 becomes (346, 3, 1).
  const auto point = [](std::uint32_t k) {
    return Coordinates{static_cast<int>(k % 1000) + 1, static_cast<int>(k / 1000) + 1, 1};
  };
  std::uint32_t k = 0;
  for (; table.bucketCount() < (std::size_t{1} << 21); ++k) {
    ASSERT_EQ(table.find_or_add(point(k)), k);
  }
  EXPECT_GE(checks, 2U);
  fail = true;
  const std::size_t buckets = table.bucketCount();
  bool thrown = false;
  for (; !thrown; ++k) {
    try {
      ASSERT_EQ(table.find_or_add(point(k)), k);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  EXPECT_EQ(table.bucketCount(), buckets);
  fail = false;
  // The ++k above still runs after the catch, so k - 1 is the refused point. Had point 100 been
  // refused, k would be 101 and this loop would end with point 99.
  for (std::uint32_t j = 0; j + 1 < k; ++j) {
    ASSERT_EQ(table.find_or_add(point(j)), j);
  }
  // A refused point uses up no number, so the retry gets the one the failed call would have given.
  EXPECT_EQ(table.find_or_add(point(k - 1)), k - 1);  // the one refused, added now
}

TEST(HashedCellsTest, PointsDifferingInOneComponentAreDistinctCells) {
  HashedCells cells;
  std::vector<Coordinates> points;
  for (int a = 1; a <= 12; ++a) {
    for (int b = 1; b <= 12; ++b) {
      // The three families cannot overlap, as z is 1, 101 to 112, or INT_MAX.
      points.push_back({a, b, 1});
      points.push_back({a, 1, b + 100});
      points.push_back({INT_MAX - a, INT_MAX - b, INT_MAX});
    }
  }
  expectFirstFoundNumbering(cells, points);
}

TEST(DenseCellsTest, NumbersPointsInFirstFoundOrder) {
  Box box;
  const GeomWire x(0, 0, 3, 7), y(0, 5, 0, 9), z(0, 2, 4, 0);
  box.cover({&x, &y, &z});
  const std::size_t entries = denseEntries(box, 1000);
  ASSERT_EQ(entries, 4U * 2 * 3);  // x 2..5, y 3..4, z 7..9
  DenseCells cells(box, entries);
  // The points include both extreme corners of the box, (2, 3, 7) and (5, 4, 9).
  expectFirstFoundNumbering(cells, {{5, 4, 9}, {2, 3, 7}, {3, 3, 8}, {5, 3, 7}, {2, 4, 9}});
}

TEST(BoxTest, CoversThePositiveCoordinatesOfWellFormedWiresOnly) {
  const GeomWire x(0, 0, 3, 7), bad(0, 1, 2, 3), negative(0, 0, -4, 2), far(0, INT_MAX, 0, 1);
  Box box;
  box.cover({&x, &bad, &negative, &far});
  // x supplies y = 3 and z = 7, far supplies x = INT_MAX and z = 1. Their zero components must not
  // count, or lo would drop to 0.
  EXPECT_EQ(box.lo, (Coordinates{INT_MAX, 3, 1}));
  EXPECT_EQ(box.hi, (Coordinates{INT_MAX, 3, 7}));
  EXPECT_EQ(box.volume(100), 7U);
  EXPECT_EQ(box.volume(6), 7U);  // saturated at limit + 1

  Box wide;
  const GeomWire a(0, 0, 1, 1), b(0, INT_MAX, 0, INT_MAX), c(0, 1, INT_MAX, 0);
  wide.cover({&a, &b, &c});  // (1, 1, 1) to (INT_MAX, INT_MAX, INT_MAX)
  // Three sides of 2^31 - 1 multiply to nearly 2^93, beyond 64 bits, so the volume has to saturate
  // before the product wraps.
  EXPECT_EQ(wide.volume(UINT64_C(1) << 40), (UINT64_C(1) << 40) + 1);

  Box empty;
  empty.cover({&bad, &negative});
  EXPECT_EQ(empty.volume(100), 0U);
}

TEST(DenseEntriesTest, DenseWhenNoLargerThanTheProbesAndTheCap) {
  // A box of lo (1, 1, 1) to hi (X, Y, Z).
  const auto boxOf = [](int X, int Y, int Z) {
    Box b;
    b.lo = {1, 1, 1};
    b.hi = {X, Y, Z};
    return b;
  };
  // entries is the box's volume where a dense table is allowed and 0 where it is not. Both bounds
  // are inclusive: 64 entries pass with 64 probes but not with 63, and 2048 * 2048 = 2^22 just
  // meets the cap.
  struct Case {
    const char* name;
    Box box;
    std::uint64_t probes;
    std::size_t entries;
  } const cases[] = {
      {"volume equal to the probes", boxOf(4, 4, 4), 64, 64},
      {"volume one above the probes", boxOf(4, 4, 4), 63, 0},
      {"volume at the cap", boxOf(2048, 2048, 1), UINT64_C(1) << 40, std::size_t{1} << 22},
      {"volume one row above the cap", boxOf(2049, 2048, 1), UINT64_C(1) << 40, 0},
      {"no well-formed wire", Box(), 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(denseEntries(c.box, c.probes), c.entries);
  }
  // 2^22 entries of 4 bytes each make 16 MiB, so a larger StoredNumber would break this bound.
  EXPECT_EQ(kDenseEntryCap * sizeof(StoredNumber), std::size_t{16} << 20);
}

}  // namespace
}  // namespace Velmora::tiling_internal
