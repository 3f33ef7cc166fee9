// SPDX-License-Identifier: MIT
#include "tiling/Grouping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Velmora::tiling_internal {
namespace {

// Checks the stable grouping of positions by small integer keys.
TEST(GroupingTest, GroupsPositionsByKeyKeepingTheirOrder) {
  const std::vector<std::uint32_t> keys = {2, 0, 2, 3, 0, 2};
  const Grouping g = groupByKey(keys, 5);
  EXPECT_EQ(g.order, (std::vector<std::uint32_t>{1, 4, 0, 2, 5, 3}));
  // Key k owns order[start[k]] up to, not including, order[start[k + 1]]: key 2 has entries 2 to
  // 4, which are positions 0, 2 and 5.
  EXPECT_EQ(g.start, (std::vector<std::size_t>{0, 2, 2, 5, 6, 6}));
  EXPECT_EQ(g.size(0), 2U);
  EXPECT_EQ(g.size(1), 0U);  // a key without positions
  EXPECT_EQ(g.size(4), 0U);  // also the last
}

TEST(GroupingTest, NoKeysGiveEmptyGroups) {
  const Grouping g = groupByKey({}, 3);
  EXPECT_TRUE(g.order.empty());
  EXPECT_EQ(g.start, (std::vector<std::size_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace Velmora::tiling_internal
