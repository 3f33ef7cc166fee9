// SPDX-License-Identifier: MIT
// The Python package's array join: its parts, its checks of arrays from
// elsewhere, and the whole against the arrays of the joined Tiling.
#include "tiling/ArrayJoin.h"

#include <gtest/gtest.h>

#include <Velmora/GeomWire.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ArrayChunks.h"
#include "RandomLists.h"

namespace {

using namespace Velmora::tiling_internal;
using Velmora::TilingArrays;
namespace support = Velmora::support;

TEST(BuildRowsTest, OffsetsArePrefixSumsAndFillSeesThem) {
  std::mt19937 rng(5);
  for (const unsigned workers : {1U, 2U, 7U, 32U}) {
    for (const std::size_t rows :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      std::vector<std::int64_t> counts(rows);
      for (auto& c : counts) {
        c = static_cast<std::int64_t>(rng() % 4 == 0 ? 0 : rng() % 9);
      }
      Buffer<std::int64_t> values;
      const Velmora::Column<std::int64_t> offsets = buildRows(
          rows, support::runner(workers),
          [&](std::size_t from, std::size_t to, std::int64_t* out) {
            for (std::size_t i = from; i < to; ++i) {
              out[i - from] = counts[i];
            }
          },
          [&](std::size_t total) { values = Buffer<std::int64_t>(total); },
          [&](std::size_t from, std::size_t to, const std::int64_t* at) {
            for (std::size_t i = from; i < to; ++i) {
              for (std::int64_t v = at[i]; v < at[i + 1]; ++v) {
                values[static_cast<std::size_t>(v)] = static_cast<std::int64_t>(i);
              }
            }
          });
      ASSERT_EQ(offsets.size(), rows + 1);
      std::int64_t sum = 0;
      std::size_t at = 0;
      EXPECT_EQ(offsets[0], 0);
      for (std::size_t i = 0; i < rows; ++i) {
        sum += counts[i];
        EXPECT_EQ(offsets[i + 1], sum) << "row " << i;
        for (std::int64_t k = 0; k < counts[i]; ++k) {
          EXPECT_EQ(values[at++], static_cast<std::int64_t>(i));
        }
      }
      EXPECT_EQ(values.size(), static_cast<std::size_t>(sum));
    }
  }
}

}  // namespace

namespace {

using Velmora::GeomWire;
using Velmora::Tiling;
using Velmora::support::ArrayChunks;
using Velmora::support::difference;
using Velmora::support::Rows;

// x-wires in the first list, y-wires in the second, z-wires in the third,
// some rows repeated, so that points repeat and cells have many wires.
Rows smallRows() {
  Rows r;
  r.rows[0] = {GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1), GeomWire(2, 0, 1, 1),
               GeomWire(3, 0, 1, 2)};
  r.rows[1] = {GeomWire(0, 1, 0, 1), GeomWire(1, 2, 0, 1), GeomWire(2, 2, 0, 1),
               GeomWire(3, 3, 0, 2)};
  r.rows[2] = {GeomWire(0, 1, 1, 0), GeomWire(1, 2, 2, 0), GeomWire(2, 1, 1, 0)};
  return r;
}

TEST(ArrayJoinTest, EqualsTheArraysOfTheJoinedTilingOnRandomLists) {
  Velmora::model::WireGenerator gen(17);
  for (int round = 0; round < 150; ++round) {
    const Velmora::support::RandomLists lists(gen);
    Rows r;
    for (const GeomWire* w : lists.first) r.rows[0].push_back(*w);
    for (const GeomWire* w : lists.second) r.rows[1].push_back(*w);
    for (const GeomWire* w : lists.third) r.rows[2].push_back(*w);
    std::vector<std::size_t> cuts(gen.engine()() % 5);
    for (std::size_t& cut : cuts) {
      cut = gen.engine()() % (r.rows[0].size() + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    ArrayChunks chunks(r, cuts);
    const Tiling whole = Tiling::join(std::move(chunks.tilings));
    const TilingArrays expected = r.arrays(0, r.rows[0].size());
    for (const unsigned workers : {1U, 4U}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << workers << " workers");
      EXPECT_EQ(difference(joinChunks(chunks.views(), support::runner(workers)), expected), "");
    }
  }
}

// A point that two chunks find through partners that have none in common:
// chunk 0's first-list y-wire crosses the third list's x-wire there, chunk
// 1's x-wire the second list's y-wire (each first-list wire is the same
// lattice wire as the partner it does not cross). No partner's rows show
// the point in both chunks, yet the join holds it once, with all four wires.
TEST(ArrayJoinTest, JoinsACellThatTwoChunksFindThroughDisjointPartners) {
  const GeomWire xWire(0, 0, 3, 4);
  const GeomWire yWire(1, 2, 0, 4);
  for (const bool xFirst : {false, true}) {
    SCOPED_TRACE(testing::Message() << (xFirst ? "x-wire" : "y-wire") << " in chunk 0");
    Rows r;
    r.rows[0] = xFirst ? std::vector<GeomWire>{xWire, yWire} : std::vector<GeomWire>{yWire, xWire};
    r.rows[1] = {yWire};
    r.rows[2] = {xWire};
    ArrayChunks chunks(r, {1});
    const TilingArrays expected = r.arrays(0, 2);
    ASSERT_EQ(expected.cells.size(), 1U);
    for (const unsigned workers : {1U, 2U}) {
      EXPECT_EQ(difference(joinChunks(chunks.views(), support::runner(workers)), expected), "");
    }
    EXPECT_EQ(difference(Velmora::joinArrays(chunks.arrays, 2, Velmora::runInOrder), expected), "");
  }
}

// One point found by first-list wires along each axis, one of them at two
// positions, through partners of both lists: rows of one cell (whose line
// the arrays do not show) and of several, in every cut of the first list.
TEST(ArrayJoinTest, JoinsAPointFoundAlongEveryAxisInEveryCut) {
  Rows r;
  r.rows[0] = {GeomWire(0, 0, 3, 4), GeomWire(1, 2, 0, 4), GeomWire(2, 2, 3, 0),
               GeomWire(3, 0, 3, 4), GeomWire(4, 0, 5, 4)};
  r.rows[1] = {GeomWire(0, 2, 0, 4), GeomWire(1, 6, 0, 4)};
  r.rows[2] = {GeomWire(0, 2, 3, 0), GeomWire(1, 0, 3, 4), GeomWire(2, 2, 7, 0)};
  const TilingArrays expected = r.arrays(0, r.rows[0].size());
  ASSERT_EQ(expected.cells.size(), 5U);  // (2, 3, 4) and four more
  for (unsigned mask = 0; mask < 16; ++mask) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < 5; ++at) {
      if ((mask >> (at - 1) & 1U) != 0) {
        cuts.push_back(at);
      }
    }
    ArrayChunks chunks(r, cuts);
    for (const unsigned workers : {1U, 3U}) {
      SCOPED_TRACE(testing::Message() << "cuts " << mask << ", " << workers << " workers");
      EXPECT_EQ(difference(joinChunks(chunks.views(), support::runner(workers)), expected), "");
    }
  }
}

TEST(ArrayJoinTest, RefusesArraysThatAreNoTilingNamingTheChunkAndPart) {
  struct Case {
    const char* name;
    std::size_t chunk;
    std::function<void(TilingArrays&)> spoil;
    const char* words;
  };
  const auto last = [](auto& buffer) -> auto& { return buffer[buffer.size() - 1]; };
  const std::vector<Case> cases = {
      {"offsets not from 0", 1, [](TilingArrays& a) { a.lists[0].pointOffsets[0] = 1; },
       "chunk 1: lists[0].pointOffsets: starts at 1"},
      {"offsets decreasing", 0, [](TilingArrays& a) { a.lists[1].pointOffsets[1] = 99; },
       "chunk 0: lists[1].pointOffsets: decreases"},
      {"offsets past the end", 0, [&](TilingArrays& a) { ++last(a.lists[2].cellOffsets); },
       "chunk 0: lists[2].cellOffsets: ends at"},
      {"offsets short of the points", 0,
       [](TilingArrays& a) {
         a.lists[1].points.push_back(Velmora::Coordinates{1, 1, 1});
       },
       "chunk 0: lists[1].pointOffsets: ends at"},
      {"cell offsets short of the cells", 1, [](TilingArrays& a) { a.lists[0].cells.push_back(0); },
       "chunk 1: lists[0].cellOffsets: ends at"},
      // The last second-list wire of chunk 0 crosses nothing there, so the
      // shorter cell offsets still end at the cells, and only their count
      // keeps the wire's cell range from being read past their end.
      {"fewer cell offsets than offsets", 0,
       [&](TilingArrays& a) {
         Velmora::Column<std::int64_t>& o = a.lists[1].cellOffsets;
         ASSERT_EQ(o[o.size() - 1], o[o.size() - 2]) << "the last wire must cross nothing";
         o.pop_back();
       },
       "chunk 0: lists[1].cellOffsets: holds 4 offsets, lists[1].pointOffsets 5"},
      {"more cell wire offsets than cells and one", 0,
       [&](TilingArrays& a) { a.cellWireOffsets.push_back(last(a.cellWireOffsets)); },
       "chunk 0: cellWireOffsets: holds"},
      {"more cell wire positions than lists", 1,
       [](TilingArrays& a) { a.cellWirePositions.push_back(0); },
       "chunk 1: cellWirePositions: holds"},
      {"a cell at 0", 0, [](TilingArrays& a) { a.cells[0].y = 0; },
       "chunk 0: cells: cell 0 is no crossing point"},
      {"a cell number one past the last", 1,
       [](TilingArrays& a) { a.lists[0].cells[0] = static_cast<std::int32_t>(a.cells.size()); },
       "chunk 1: lists[0].cells: entry 0 names cell"},
      {"a wire position one past the last", 0,
       [](TilingArrays& a) {
         a.cellWirePositions[0] =
             static_cast<std::int32_t>(a.lists[a.cellWireLists[0]].pointOffsets.size() - 1);
       },
       "chunk 0: cellWirePositions: entry 0 names position"},
      {"a fourth list", 0, [](TilingArrays& a) { a.cellWireLists[1] = 3; },
       "chunk 0: cellWireLists: entry 1 names list 3"},
      {"a negative list", 0, [](TilingArrays& a) { a.cellWireLists[1] = -1; },
       "chunk 0: cellWireLists: entry 1 names list -1"},
      {"a point off its wire's cells", 0, [](TilingArrays& a) { a.lists[0].points[0].x += 7; },
       "chunk 0: lists[0].points: point 0 of wire 0"},
      // The last point of chunk 1's last first-list wire dropped: its cells
      // and theirs still name each other, but it names a cell it misses.
      {"a wire naming a cell none of its points lies in", 1,
       [&](TilingArrays& a) {
         a.lists[0].points.pop_back();
         --last(a.lists[0].pointOffsets);
       },
       "chunk 1: lists[0].cells: wire 1 names 1 cells none of its points lies in"},
      {"a wire naming a cell twice", 0,
       [](TilingArrays& a) { a.lists[0].cells[1] = a.lists[0].cells[0]; },
       "chunk 0: lists[0].points: point 1 of wire 0"},
      {"a cell naming a wire that does not pass through it", 0,
       [](TilingArrays& a) {
         for (std::size_t e = 0; e < a.cellWireLists.size(); ++e) {
           if (a.cellWireLists[e] == 1) {
             a.cellWirePositions[e] = a.cellWirePositions[e] == 3 ? 0 : 3;
             return;
           }
         }
       },
       "chunk 0: cellWireLists: the cells' wires and the wires' cells do not name each other"},
      {"a cell without a first-list wire", 0,
       [](TilingArrays& a) {
         for (std::size_t e = 0; e < a.cellWireLists.size(); ++e) {
           if (a.cellWireLists[e] == 0) {
             a.cellWireLists[e] = 2;
             a.cellWirePositions[e] = 0;
             return;
           }
         }
       },
       "chunk 0: cellWireLists: cell 0 has no first-list wire"},
  };
  const Rows r = smallRows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayChunks chunks(r, {2});
    c.spoil(chunks.arrays[c.chunk]);
    try {
      (void)joinChunks(chunks.views(), support::runner(2));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
    // The check of one result (checkArrays) refuses it alike.
    try {
      checkOne(viewOf(chunks.arrays[c.chunk]), "join: chunk " + std::to_string(c.chunk));
      ADD_FAILURE() << "accepted alone";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

TEST(ArrayJoinTest, RefusesChunksOfOtherPartnerLists) {
  const Rows r = smallRows();
  // The last chunk tiled with a shorter second list, then a shorter third
  // list, then with a second-list wire moved to another line.
  for (int change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    Rows other = r;
    if (change < 2) {
      other.rows[change + 1].pop_back();
    } else {
      other.rows[1][0] = GeomWire(0, 1, 0, 2);  // crosses first row 3, not rows 0 to 2
    }
    ArrayChunks chunks(r, {3});
    const Tiling t = other.tiling(3, 4);
    chunks.arrays[1] = other.arrays(3, 4);
    try {
      (void)joinChunks(chunks.views(), support::runner(1));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const char* words[3] = {"chunk 1: lists[1].pointOffsets: the chunk was tiled with 3",
                              "chunk 1: lists[2].pointOffsets: the chunk was tiled with 2",
                              "chunk 1: lists[1].points: wire 0 lies on another line"};
      EXPECT_NE(std::string(e.what()).find(words[change]), std::string::npos) << e.what();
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
TEST(ArrayJoinTest, RefusesAPointThatIsTwoCellsOfOneChunk) {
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
