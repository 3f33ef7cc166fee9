// SPDX-License-Identifier: MIT
// The first-list rows by the line their cells show: each row's line, in
// each of the ways a row is read, and the groups that share a line.
#include "tiling/RowLines.h"

#include <gtest/gtest.h>

#include <Velmora/Coordinates.h>
#include <Velmora/TilingArrays.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ArrayChunks.h"

namespace {

using namespace Velmora::tiling_internal;
using Velmora::Coordinates;
using Velmora::TilingArrays;
namespace support = Velmora::support;

// A chunk of the cells `points` whose first list has the rows `rows` (cell
// numbers); nothing else is filled, as the rows' lines read nothing else.
TilingArrays firstRows(const std::vector<Coordinates>& points,
                       const std::vector<std::vector<std::int32_t>>& rows) {
  TilingArrays a;
  a.cells.assign(points.begin(), points.end());
  a.lists[0].cellOffsets.push_back(0);
  a.lists[0].pointOffsets.push_back(0);
  for (const auto& row : rows) {
    a.lists[0].cells.insert(a.lists[0].cells.end(), row.begin(), row.end());
    a.lists[0].cellOffsets.push_back(static_cast<std::int64_t>(a.lists[0].cells.size()));
    a.lists[0].pointOffsets.push_back(0);
  }
  return a;
}

TEST(RowLinesTest, EachRowShowsItsLineOrItsPoint) {
  // Along x at (y, z) = (3, 4): in order, out of order over a short span
  // (marked in a bit set), out of order far apart (sorted); a row of one
  // cell shows only its point, a row of none nothing.
  const std::vector<Coordinates> points = {{1, 3, 4},    {2, 3, 4}, {9, 3, 4},
                                           {5000, 3, 4}, {7, 2, 4}, {7, 8, 4}};
  const TilingArrays a =
      firstRows(points, {{0, 1, 2}, {2, 0, 1}, {3, 0, 2, 1}, {1}, {}, {5, 4}, {2, 1, 0}});
  const std::vector<ChunkView> chunks = {viewOf(a)};
  struct Case {
    std::size_t row;
    LineKey line;
  };
  const Case cases[] = {
      {0, {0, 3, 4, 0}},  {1, {0, 3, 4, 0}}, {2, {0, 3, 4, 0}}, {3, {kPointKind, 2, 3, 4}},
      {4, {-1, 0, 0, 0}}, {5, {1, 7, 4, 0}}, {6, {0, 3, 4, 0}},
  };
  RowScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_TRUE(rowLine(chunks, 0, c.row, "", scratch) == c.line);
  }
}

TEST(RowLinesTest, RowsOfOneLineShareAGroupAcrossChunks) {
  // Chunk 0: an x-row at (3, 4) and a y-row at x = 7; chunk 1: the x-row
  // again and a row of one cell on it.
  const TilingArrays a = firstRows({{1, 3, 4}, {7, 3, 4}, {7, 2, 4}}, {{0, 1}, {2, 1}});
  const TilingArrays b = firstRows({{7, 3, 4}, {1, 3, 4}}, {{0, 1}, {1}});
  const std::vector<ChunkView> chunks = {viewOf(a), viewOf(b)};
  const std::vector<std::size_t> firstBase = {0, 2, 4};
  const RowLineIndex index(chunks, firstBase, support::runner(2), "");
  EXPECT_EQ(index.groups(), 3U);  // the x-line, the y-line, the point
  EXPECT_TRUE(index.anyGroupOfTwo());
  EXPECT_TRUE(index.crosses());
  std::vector<std::pair<std::size_t, std::size_t>> xRows;
  for (std::size_t g = 0; g < index.groups(); ++g) {
    if (index.kindOf(g) == 0) {
      index.forPositions(g, [&](std::size_t k, std::size_t i) { xRows.emplace_back(k, i); });
    }
  }
  EXPECT_EQ(xRows, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}}));
  // Through (7, 3, 4) pass the x-line and the y-line; seen from the x-line,
  // only the y-line (and no point row) is another.
  const std::int32_t p[3] = {7, 3, 4};
  std::vector<int> kinds;
  index.otherLinesThrough(p, 0, [&](std::uint32_t group, std::int32_t along) {
    kinds.push_back(index.kindOf(group));
    EXPECT_EQ(along, 3);  // where p lies along the y-line
  });
  EXPECT_EQ(kinds, std::vector<int>{1});
}

TEST(RowLinesTest, OneKindOfLineAtDistinctPlacesNeedsNoLookup) {
  // A lattice's x-rows: every line once, so no cell can be found twice.
  const TilingArrays a = firstRows({{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 1}}, {{0, 1}, {2, 3}});
  const std::vector<ChunkView> chunks = {viewOf(a)};
  const std::vector<std::size_t> firstBase = {0, 2};
  const RowLineIndex index(chunks, firstBase, support::runner(1), "");
  EXPECT_FALSE(index.crosses());
  EXPECT_FALSE(index.anyGroupOfTwo());
}

}  // namespace
