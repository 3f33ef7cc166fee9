// SPDX-License-Identifier: MIT
// The check of arrays from elsewhere: each way a chunk can be no tiling's
// refused, naming the chunk and the part.
#include "tiling/ChunkCheck.h"

#include <gtest/gtest.h>

#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArrayChunks.h"
#include "tiling/ArrayJoin.h"

namespace {

using namespace Velmora::tiling_internal;
using Velmora::GeomWire;
using Velmora::Tiling;
using Velmora::TilingArrays;
using Velmora::support::ArrayChunks;
using Velmora::support::Rows;
namespace support = Velmora::support;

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

TEST(ChunkCheckTest, RefusesArraysThatAreNoTilingNamingTheChunkAndPart) {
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

TEST(ChunkCheckTest, RefusesChunksOfOtherPartnerLists) {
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

}  // namespace
