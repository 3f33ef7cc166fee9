// SPDX-License-Identifier: MIT
// Tilings in the array join's form: the lists' rows from the point maps,
// one row per wire for the wire maps, the same row in every chunk.
#include "tiling/TilingJoin.h"

#include <gtest/gtest.h>

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace Velmora::tiling_internal;
using Velmora::Coordinates;
using Velmora::GeomCell;
using Velmora::GeomDataSource;
using Velmora::GeomWire;
using Velmora::Tiling;
using Velmora::TilingArrays;

// Row i of a list's offsets and values.
template <class Offsets, class Values>
std::vector<typename Values::value_type> rowOf(const Offsets& offsets, const Values& values,
                                               std::size_t i) {
  return {values.begin() + offsets[i], values.begin() + offsets[i + 1]};
}

TEST(JoinFormTest, PointsByPositionCellsByWireAndEachCellsWiresByTheirRows) {
  // x twice in the first list, its cells found again at its second place,
  // and in the second list too; y and z partners; a wire crossing nothing.
  const GeomWire x(1, 0, 2, 3), y(2, 5, 0, 3), z(3, 5, 2, 0), far(4, 0, 9, 9), y2(5, 6, 0, 3);
  Tiling t;
  t.CreateCell(GeomDataSource(), {&x, &far, &x}, {&y, &x, &y2}, {&z});
  Tiling other;  // a chunk of other wires, so that the wires' rows hold more
  other.CreateCell(GeomDataSource(), {&y}, {&y, &x, &y2}, {&z});
  const std::vector<Tiling> chunks = {std::move(t), std::move(other)};
  const std::vector<const GeomWire*> wires = wiresOf(chunks, 3);
  ASSERT_TRUE(std::is_sorted(wires.begin(), wires.end()));
  const Tiling& c = chunks[0];
  for (const auto& [wire, cells] : c.get_wireToCells()) {
    EXPECT_TRUE(std::binary_search(wires.begin(), wires.end(), wire));
  }
  const WireRows rows(wires, 3);
  const TilingArrays a = formOf(c, wires, rows);

  // Every list's positions hold their points; the first list's rows their
  // distinct cells in order (the second x finds its cells again).
  const Tiling::PointMap* maps[3] = {&c.get_firstWirePoints(), &c.get_secondWirePoints(),
                                     &c.get_thirdWirePoints()};
  const std::size_t positions[3] = {3, 3, 1};
  for (int l = 0; l < 3; ++l) {
    SCOPED_TRACE(l);
    const TilingArrays::List& list = a.lists[l];
    ASSERT_EQ(list.pointOffsets.size(), positions[l] + 1 + (l == kWireList ? wires.size() : 0));
    for (std::size_t i = 0; i < positions[l]; ++i) {
      const auto it = maps[l]->find(static_cast<int>(i));
      EXPECT_EQ(rowOf(list.pointOffsets, list.points, i),
                it == maps[l]->end() ? std::vector<Coordinates>() : it->second);
    }
  }
  EXPECT_EQ(rowOf(a.lists[0].cellOffsets, a.lists[0].cells, 0),
            rowOf(a.lists[0].cellOffsets, a.lists[0].cells, 2));
  EXPECT_TRUE(rowOf(a.lists[0].cellOffsets, a.lists[0].cells, 1).empty());

  // The wires' rows hold each wire's cells; no partner position holds any.
  const GeomCell* cells = c.get_cells().data();
  for (std::size_t w = 0; w < wires.size(); ++w) {
    std::vector<std::int32_t> expected;
    const auto it = c.get_wireToCells().find(wires[w]);
    if (it != c.get_wireToCells().end()) {
      for (const GeomCell* cell : it->second) {
        expected.push_back(static_cast<std::int32_t>(cell - cells));
      }
    }
    EXPECT_EQ(rowOf(a.lists[kWireList].cellOffsets, a.lists[kWireList].cells, 3 + w), expected);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(rowOf(a.lists[kWireList].cellOffsets, a.lists[kWireList].cells, i).empty());
  }
  // Each cell names its wires, in order, by their rows.
  for (const auto& [cell, cellWires] : c.get_cellToWires()) {
    const auto n = static_cast<std::size_t>(cell - cells);
    std::vector<std::int32_t> expected;
    for (const GeomWire* w : cellWires) {
      expected.push_back(static_cast<std::int32_t>(
          3 + (std::lower_bound(wires.begin(), wires.end(), w) - wires.begin())));
      EXPECT_EQ(rows(w), expected.back());
    }
    EXPECT_EQ(rowOf(a.cellWireOffsets, a.cellWirePositions, n), expected);
    for (const std::int8_t l : rowOf(a.cellWireOffsets, a.cellWireLists, n)) {
      EXPECT_EQ(l, kWireList);
    }
  }
}

}  // namespace
