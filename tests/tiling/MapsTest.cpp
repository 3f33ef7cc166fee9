// SPDX-License-Identifier: MIT
// Maps built in ranges and spliced: every node once, in key order, the
// nodes moved rather than copied.
#include "tiling/Maps.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Velmora::tiling_internal::spliceInOrder;

TEST(SpliceInOrderTest, KeepsEveryNodeInOrderAndMovesThem) {
  using Map = std::map<int, std::vector<int>>;
  // Empty parts first, between and last; a part of one key.
  std::vector<Map> parts = {{},          {{1, {10}}, {2, {20}}}, {},
                            {{5, {50}}}, {{7, {70}}, {9, {90}}}, {}};
  const int* moved = parts[3].at(5).data();
  Map out;
  spliceInOrder(parts, out);
  EXPECT_EQ(out, (Map{{1, {10}}, {2, {20}}, {5, {50}}, {7, {70}}, {9, {90}}}));
  EXPECT_EQ(out.at(5).data(), moved);
  for (const Map& part : parts) {
    EXPECT_TRUE(part.empty());
  }
  std::vector<Map> none;
  Map empty;
  spliceInOrder(none, empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
