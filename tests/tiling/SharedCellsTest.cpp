// SPDX-License-Identifier: MIT
// The cells that several chunks find, and a point that is two cells of
// one chunk, refused wherever the rows show it.
#include "tiling/SharedCells.h"

#include <gtest/gtest.h>

#include <Velmora/Coordinates.h>
#include <Velmora/TilingArrays.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ArrayChunks.h"
#include "tiling/ArrayJoin.h"

namespace {

using namespace Velmora::tiling_internal;
using Velmora::TilingArrays;
namespace support = Velmora::support;

// Chunks whose first rows are x-wires crossing the y-wires of the second
// list: chunk 1 holds the x-wire of chunk 0's second row again, and one of
// its own, so its first cells repeat chunk 0's and the rest are new.
TEST(SharedCellsTest, LaterFindsTakeTheNumberOfTheirFirstFind) {
  using Velmora::GeomWire;
  support::Rows r;
  r.rows[0] = {GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1), GeomWire(2, 0, 2, 1),
               GeomWire(3, 0, 3, 1)};
  r.rows[1] = {GeomWire(0, 1, 0, 1), GeomWire(1, 2, 0, 1), GeomWire(2, 3, 0, 1)};
  const support::ArrayChunks chunks(r, {2});  // cells: 6 in chunk 0, 6 in chunk 1
  for (const unsigned workers : {1U, 3U}) {
    SCOPED_TRACE(workers);
    const SharedCells shared = findShared(chunks.views(), support::runner(workers));
    EXPECT_EQ(shared.cellCount, 9U);
    EXPECT_EQ(shared.newBase, (std::vector<std::size_t>{0, 6, 9}));
    // Chunk 1's cells 0-2 (its first row, y = 2) are chunk 0's cells 3-5.
    EXPECT_EQ(shared.laterCells, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(shared.laterNumbers, (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(shared.sharedNumbers, (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(shared.firstChunks, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(shared.firstCells, (std::vector<std::int32_t>{3, 4, 5}));
    for (std::int32_t c = 0; c < 6; ++c) {
      EXPECT_EQ(shared.numberOf(0, c), c);
      EXPECT_EQ(shared.numberOf(1, c), 3 + c);  // the repeats 3-5, then the new 6-8
    }
  }
}

// Arrays of one chunk written out by hand: `points` the cells' points,
// rows[l] each row's cell numbers (its points are theirs), each cell's
// wires the rows that hold it. Everything but the distinct cells is what a
// tiling could give.
TilingArrays handMade(const std::vector<Velmora::Coordinates>& points,
                      const std::vector<std::vector<std::int32_t>> (&rows)[3]) {
  TilingArrays a;
  a.cells.assign(points.begin(), points.end());
  std::vector<std::vector<std::pair<std::int8_t, std::int32_t>>> wires(points.size());
  for (int l = 0; l < 3; ++l) {
    TilingArrays::List& list = a.lists[l];
    list.pointOffsets.push_back(0);
    list.cellOffsets.push_back(0);
    for (std::size_t i = 0; i < rows[l].size(); ++i) {
      for (const std::int32_t c : rows[l][i]) {
        list.points.push_back(points[static_cast<std::size_t>(c)]);
        list.cells.push_back(c);
        wires[static_cast<std::size_t>(c)].emplace_back(static_cast<std::int8_t>(l),
                                                        static_cast<std::int32_t>(i));
      }
      list.pointOffsets.push_back(static_cast<std::int64_t>(list.points.size()));
      list.cellOffsets.push_back(static_cast<std::int64_t>(list.cells.size()));
    }
  }
  a.cellWireOffsets.push_back(0);
  for (const auto& cellWires : wires) {
    for (const auto& [l, i] : cellWires) {
      a.cellWireLists.push_back(l);
      a.cellWirePositions.push_back(i);
    }
    a.cellWireOffsets.push_back(static_cast<std::int64_t>(a.cellWireLists.size()));
  }
  return a;
}

// One point as two cells of one chunk, found by one first-list row, by two
// rows of one line (a wire at two positions), by rows of two lines (an x-
// and a y-wire), or by a row of one cell and one of two: refused in the
// join (after a chunk that finds nothing) and in the check of the chunk

// alone, though every other check passes.
TEST(SharedCellsTest, RefusesAPointThatIsTwoCellsOfOneChunk) {
  using Velmora::Coordinates;
  using Cells = std::vector<std::vector<std::int32_t>>;
  const Coordinates p{2, 3, 4};
  struct Case {
    const char* name;
    std::vector<Coordinates> points;
    Cells rows[3];
    const char* words;  // what the refusal reads after "<where>: "
  };
  const std::vector<Case> cases = {
      // An x-wire at (3, 4) meeting a y-wire and a z-wire at p.
      {"in one row", {p, p}, {{{0, 1}}, {{0}}, {{1}}}, "cells: cell 1 repeats cell 0"},
      // Out of order along the row: (1, 3, 4), p, (5, 3, 4), p.
      {"in one row, out of order",
       {{1, 3, 4}, p, {5, 3, 4}, p},
       {{{0, 1, 2, 3}}, {{0}, {1}, {2}}, {{3}}},
       "cells: cell 3 repeats cell 1"},
      // Out of order and far apart along the row.
      {"in one row, out of order and far apart",
       {{1, 3, 4}, {1000, 3, 4}, {2, 3, 4}, {1000, 3, 4}},
       {{{0, 1, 2, 3}}, {{0}, {1}, {2}}, {{3}}},
       "cells: cell 3 repeats cell 1"},
      // The x-wire at two positions, each finding p as a cell of its own.
      {"in two rows of one line",
       {p, {5, 3, 4}, p},
       {{{0, 1}, {2, 1}}, {{0, 2}, {1}}, {}},
       "cells: cell 2 repeats cell 0"},
      // A y-wire and an x-wire through p, crossing a z-wire there.
      {"in rows of two lines",
       {p, {2, 5, 4}, p, {6, 3, 4}},
       {{{0, 1}, {2, 3}}, {{3}}, {{0, 2}, {1}}},
       "cells: cell 2 repeats cell 0"},
      // A row of one cell, whose line is not known, and a row of two.
      {"in a row of one cell and a row of two",
       {p, p, {6, 3, 4}},
       {{{0}, {1, 2}}, {{0}, {2}}, {{1}}},
       "cells: cell 1 repeats cell 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TilingArrays bad = handMade(c.points, c.rows);
    // Before it, a chunk that finds nothing, tiled with as many partners.
    const Cells none[3] = {{}, Cells(c.rows[1].size()), Cells(c.rows[2].size())};
    const TilingArrays empty = handMade({}, none);
    for (const unsigned workers : {1U, 3U}) {
      checkChunks({viewOf(empty), viewOf(bad)}, support::runner(workers));  // all else holds
      try {
        (void)joinChunks({viewOf(empty), viewOf(bad)}, support::runner(workers));
        ADD_FAILURE() << "joined";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("join: chunk 1: ") + c.words);
      }
    }
    try {
      checkOne(viewOf(bad), "alone");
      ADD_FAILURE() << "accepted alone";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("alone: ") + c.words);
    }
  }
}

}  // namespace
