// SPDX-License-Identifier: MIT
#include <Velmora/Column.h>
#include <Velmora/Coordinates.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace Velmora {
namespace {

// Exercises Column as a replacement for std::vector: edits and comparisons in both operand orders,
// growth into large aligned storage, and an allocation too large to express.
TEST(ColumnTest, IsAVectorToItsReaders) {
  Column<std::int32_t> c{3, 1, 2};
  c.push_back(7);
  c.insert(c.begin(), 9);
  EXPECT_EQ(c, (std::vector<std::int32_t>{9, 3, 1, 2, 7}));
  EXPECT_EQ((std::vector<std::int32_t>{9, 3, 1, 2, 7}), c);
  EXPECT_NE(c, (std::vector<std::int32_t>{9, 3, 1, 2}));
  EXPECT_NE((std::vector<std::int32_t>{9, 3, 1, 2, 8}), c);
  EXPECT_EQ(c, (Column<std::int32_t>{9, 3, 1, 2, 7}));
  c.assign(4, -1);
  EXPECT_EQ(c, (std::vector<std::int32_t>(4, -1)));
}

// Growing past the huge-page block moves the elements into aligned
// storage; a fill and a default resize both keep the elements there.
TEST(ColumnTest, LargeColumnsAreAlignedToHugePagesAndKeepTheirElements) {
  // About three blocks' worth of elements, so that push_back reallocates on both sides of the
  // block size.
  const std::size_t big = kColumnHugeBlock / sizeof(Coordinates) * 3 + 5;
  for (const bool advise : {true, false}) {
    // The setter returns the previous setting, kept here so that the last check of the loop can
    // restore it while confirming that `advise` was in force.
    const bool before = setColumnHugePages(advise);
    Column<Coordinates> c;
    for (std::size_t i = 0; i < big; ++i) {
      c.push_back(Coordinates{static_cast<int>(i), -static_cast<int>(i), 1});
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.data()) % kColumnHugeBlock, 0U);
    c.resize(big + 10);  // new elements indeterminate: written before read
    for (std::size_t i = big; i < c.size(); ++i) {
      c[i] = Coordinates{0, 0, 0};
    }
    c.resize(big + 20, Coordinates{4, 5, 6});
    // Samples every 997th element; the values depend on the index, so a misplaced element shows.
    for (std::size_t i = 0; i < big; i += 997) {
      ASSERT_EQ(c[i], (Coordinates{static_cast<int>(i), -static_cast<int>(i), 1})) << i;
    }
    EXPECT_EQ(c[big + 9], (Coordinates{0, 0, 0}));
    EXPECT_EQ(c[big + 19], (Coordinates{4, 5, 6}));
    EXPECT_EQ(setColumnHugePages(before), advise);
  }
}

TEST(ColumnTest, RefusesSizesPastTheAddressSpace) {
  ColumnAllocator<std::int64_t> allocator;
  // A quarter of the largest size_t, times 8 bytes each, is about twice what size_t can count, so
  // an unchecked product would wrap.
  EXPECT_THROW(static_cast<void>(allocator.allocate(static_cast<std::size_t>(-1) / 4)),
               std::bad_alloc);
}

}  // namespace
}  // namespace Velmora
