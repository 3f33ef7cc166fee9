// SPDX-License-Identifier: MIT
// The Python package's array join, the whole against the arrays of one
// tiling (its steps: BuildRowsTest, ChunkCheckTest, RowLinesTest,
// SharedCellsTest).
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
using Velmora::GeomWire;
using Velmora::Tiling;
using Velmora::support::ArrayChunks;
using Velmora::support::difference;
using Velmora::support::Rows;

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

}  // namespace
