// SPDX-License-Identifier: MIT
// Tilings in the array join's form: the rows that the join must join, from
// the point maps, one row per wire for the wire maps, the same row in every
// chunk, and the wires of the cells that several chunks find.
#include "tiling/TilingJoin.h"

#include <gtest/gtest.h>

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/TaskExecutor.h>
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

// The distinct cells of `points`, in order, by their numbers in `cells`.
std::vector<std::int32_t> distinctCells(const std::vector<GeomCell>& cells,
                                        const std::vector<Coordinates>& points) {
  std::vector<std::int32_t> out;
  for (const Coordinates& p : points) {
    const auto c = static_cast<std::int32_t>(
        std::find_if(cells.begin(), cells.end(),
                     [&](const GeomCell& cell) { return cell.get_coord() == p; }) -
        cells.begin());
    if (std::find(out.begin(), out.end(), c) == out.end()) {
      out.push_back(c);
    }
  }
  return out;
}

TEST(JoinFormTest, OnlyWhatTheChunksShareIsWrittenForTheJoin) {
  // x twice in the first list, its cells found again at its second place,
  // and in the second list too; y and z partners; a wire crossing nothing.
  // The second chunk finds x's cell with y and z again (a shared cell); z's
  // points lie in both chunks, y's and y2's in the first alone, x's (as a
  // partner) in the second alone.
  const GeomWire x(1, 0, 2, 3), y(2, 5, 0, 3), z(3, 5, 2, 0), far(4, 0, 9, 9), y2(5, 6, 0, 3);
  Tiling t;
  t.CreateCell(GeomDataSource(), {&x, &far, &x}, {&y, &x, &y2}, {&z});
  Tiling other;
  other.CreateCell(GeomDataSource(), {&y}, {&y, &x, &y2}, {&z});
  const std::vector<Tiling> chunks = {std::move(t), std::move(other)};
  JoinForm form = joinFormOf(chunks);
  const std::vector<const GeomWire*>& wires = form.wires.wire;
  ASSERT_TRUE(std::is_sorted(wires.begin(), wires.end()));
  ASSERT_EQ(form.positions[1], 3U);
  ASSERT_EQ(form.positions[2], 1U);
  const Tiling::PointMap* maps[2][3];
  for (std::size_t k = 0; k < 2; ++k) {
    maps[k][0] = &chunks[k].get_firstWirePoints();
    maps[k][1] = &chunks[k].get_secondWirePoints();
    maps[k][2] = &chunks[k].get_thirdWirePoints();
    for (const auto& [wire, cells] : chunks[k].get_wireToCells()) {
      EXPECT_TRUE(std::binary_search(wires.begin(), wires.end(), wire));
    }
  }
  // Which chunk holds each partner position; points only where several do.
  EXPECT_EQ(form.holders[1], (std::vector<std::uint32_t>{0, 1, 0}));
  EXPECT_EQ(form.holders[2], (std::vector<std::uint32_t>{kSeveralChunks}));
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const TilingArrays& a = form.chunks[k];
    const std::size_t first = chunks[k].get_listLengths().first;
    // The first list: no points, each row's distinct cells in order.
    ASSERT_EQ(a.lists[0].pointOffsets.size(), first + 1);
    EXPECT_TRUE(a.lists[0].points.empty());
    for (std::size_t i = 0; i < first; ++i) {
      const auto it = maps[k][0]->find(static_cast<int>(i));
      EXPECT_EQ(rowOf(a.lists[0].cellOffsets, a.lists[0].cells, i),
                it == maps[k][0]->end() ? std::vector<std::int32_t>()
                                        : distinctCells(chunks[k].get_cells(), it->second));
    }
    for (int l = 1; l < 3; ++l) {
      const TilingArrays::List& list = a.lists[l];
      ASSERT_EQ(list.pointOffsets.size(),
                form.positions[l] + 1 + (l == kWireList ? wires.size() : 0));
      for (std::size_t i = 0; i < form.positions[l]; ++i) {
        const auto it = maps[k][l]->find(static_cast<int>(i));
        EXPECT_EQ(rowOf(list.pointOffsets, list.points, i),
                  it == maps[k][l]->end() || form.holders[l][i] != kSeveralChunks
                      ? std::vector<Coordinates>()
                      : it->second);
        EXPECT_TRUE(rowOf(list.cellOffsets, list.cells, i).empty());
      }
    }
    // The wires' rows hold each wire's cells.
    const GeomCell* cells = chunks[k].get_cells().data();
    for (std::size_t w = 0; w < wires.size(); ++w) {
      std::vector<std::int32_t> expected;
      const auto it = chunks[k].get_wireToCells().find(wires[w]);
      if (it != chunks[k].get_wireToCells().end()) {
        for (const GeomCell* cell : it->second) {
          expected.push_back(static_cast<std::int32_t>(cell - cells));
        }
      }
      EXPECT_EQ(rowOf(a.lists[kWireList].cellOffsets, a.lists[kWireList].cells, 3 + w), expected);
    }
    // No cell's wires yet.
    EXPECT_TRUE(a.cellWireOffsets.empty());
  }

  // The shared cell's finds name their wires, in order, by their rows; no
  // other cell does.
  std::vector<ChunkView> views = {viewOf(form.chunks[0]), viewOf(form.chunks[1])};
  const SharedCells shared = findShared(views, Runner{Velmora::runInOrder, 1});
  ASSERT_EQ(shared.sharedNumbers.size(), 1U);
  addSharedCellWires(chunks, shared, form);
  const WireRows rows(wires, 3);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const TilingArrays& a = form.chunks[k];
    const std::int32_t find =
        k == shared.firstChunks[0] ? shared.firstCells[0] : shared.findCells[0];
    const GeomCell* cells = chunks[k].get_cells().data();
    for (const auto& [cell, cellWires] : chunks[k].get_cellToWires()) {
      const auto n = static_cast<std::size_t>(cell - cells);
      std::vector<std::int32_t> expected;
      for (const GeomWire* w : cellWires) {
        expected.push_back(static_cast<std::int32_t>(
            3 + (std::lower_bound(wires.begin(), wires.end(), w) - wires.begin())));
        EXPECT_EQ(rows(w), expected.back());
      }
      ASSERT_EQ(a.cellWireOffsets.size(), chunks[k].get_cells().size() + 1);
      EXPECT_EQ(rowOf(a.cellWireOffsets, a.cellWirePositions, n),
                static_cast<std::int32_t>(n) == find ? expected : std::vector<std::int32_t>());
    }
    for (const std::int8_t l : a.cellWireLists) {
      EXPECT_EQ(l, kWireList);
    }
  }
}

}  // namespace
