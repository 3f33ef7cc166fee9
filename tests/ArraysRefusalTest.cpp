// SPDX-License-Identifier: MIT
// The refusal of arrays that are no tiling's: what it refuses as fields,
// and its text in either language's names of the columns.
#include <Velmora/ArraysRefusal.h>

#include <gtest/gtest.h>

#include <Velmora/GeomWire.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingColumns.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ArrayChunks.h"

namespace Velmora {
namespace {

// Spoils one part of otherwise accepted arrays, catches the refusal and compares it with a table,
// field by field and as text. Each table case passes its change to refusalOf, which applies it to
// chunk 1 of a fresh twoChunks and runs either the join or the check of that chunk alone. The last
// test builds a refusal directly and looks at what its copies share. The two assertions here fix
// at compile time that callers can catch std::invalid_argument and that copying cannot throw.
static_assert(std::is_base_of_v<std::invalid_argument, ArraysRefusal>);
static_assert(std::is_nothrow_copy_constructible_v<ArraysRefusal>);

// x-wires crossing y-wires and z-wires, cut in two chunks.
support::ArrayChunks twoChunks() {
  support::Rows r;
  r.rows[0] = {GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1), GeomWire(2, 0, 1, 2)};
  r.rows[1] = {GeomWire(0, 1, 0, 1), GeomWire(1, 2, 0, 1)};
  r.rows[2] = {GeomWire(0, 1, 1, 0), GeomWire(1, 3, 3, 0)};
  return support::ArrayChunks(r, {1});
}

// What `spoil`ed chunks (or, with `alone`, chunk 1 checked alone as "mine")
// are refused with.
ArraysRefusal refusalOf(const std::function<void(TilingArrays&)>& spoil, bool alone = false) {
  support::ArrayChunks chunks = twoChunks();
  // Chunk 0 stays intact, so a refusal that gives chunk 1 shows the number was carried, not left
  // at zero.
  spoil(chunks.arrays[1]);
  try {
    if (alone) {
      checkArrays(chunks.arrays[1], "mine");
    } else {
      (void)joinArrays(chunks.arrays, 2, support::onThreads);
    }
  } catch (const ArraysRefusal& e) {
    return e;
  }
  // Reached only when nothing was thrown. ADD_FAILURE records the failure and goes on, as a
  // function that returns a value needs; the placeholder's column 0 keeps the caller's
  // kTilingColumns lookup in range.
  ADD_FAILURE() << "accepted";
  return ArraysRefusal("none", 0, 0, ArraysRefusal::kNoRow, "");
}

TEST(ArraysRefusalTest, CarriesTheChunkListColumnRowAndReason) {
  struct Case {
    const char* name;
    std::function<void(TilingArrays&)> spoil;
    bool alone;
    std::size_t chunk;
    std::size_t column;
    std::int64_t row;
    std::size_t named;
    const char* what;
    const char* python;
  };
  // In the second case the list has two wires and so three offsets; popping one leaves the 2
  // against 3 that the text quotes.
  const Case cases[] = {
      {"a point off the cells",
       [](TilingArrays& a) {
         a.lists[2].points[0] = {9, 9, 9};
       },
       false, 1, listColumn(2, ListColumn::Points), 0, ArraysRefusal::kNoColumn,
       "join: chunk 1: lists[2].points: point 0 of wire 0 is none of its cells, or out of their "
       "order",
       "join: chunk 1: third.points: point 0 of wire 0 is none of its cells, or out of their "
       "order"},
      {"a reason that names another column",
       [](TilingArrays& a) { a.lists[1].cellOffsets.pop_back(); }, false, 1,
       listColumn(1, ListColumn::CellOffsets), ArraysRefusal::kNoRow,
       listColumn(1, ListColumn::PointOffsets),
       "join: chunk 1: lists[1].cellOffsets: holds 2 offsets, lists[1].pointOffsets 3",
       "join: chunk 1: second.cell_offsets: holds 2 offsets, second.offsets 3"},
      {"one result checked alone",
       [](TilingArrays& a) {
         a.cells[0] = {0, 1, 1};
       },
       true, ArraysRefusal::kNoChunk, kCellsColumn, 0, ArraysRefusal::kNoColumn,
       "mine: cells: cell 0 is no crossing point", "mine: cells: cell 0 is no crossing point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArraysRefusal e = refusalOf(c.spoil, c.alone);
    EXPECT_EQ(e.chunk(), c.chunk);
    EXPECT_EQ(e.column(), c.column);
    EXPECT_EQ(e.list(), kTilingColumns[c.column].list);
    EXPECT_EQ(e.row(), c.row);
    EXPECT_EQ(e.namedColumn(), c.named);
    EXPECT_EQ(std::string(e.what()), c.what);
    EXPECT_EQ(e.message(&TilingColumn::name), c.what);
    // The pointer to member picks the column names used, also for a second column named inside the
    // reason.
    EXPECT_EQ(e.message(&TilingColumn::pythonName), c.python);
    EXPECT_EQ(e.where() + ": " + kTilingColumns[c.column].name + ": " + e.reason(), c.what);
  }
}

TEST(ArraysRefusalTest, CopiesShareTheFields) {
  const ArraysRefusal e("join: chunk 3", 3, kCellWireListsColumn, 7,
                        "cell 7 has no first-list wire");
  // Must stay a real copy: bound as a reference, the address comparison below would hold
  // trivially.
  const ArraysRefusal copy(e);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_STREQ(copy.what(), "join: chunk 3: cellWireLists: cell 7 has no first-list wire");
  // Equal addresses mean both objects refer to one stored string, so the copy duplicated no text.
  EXPECT_EQ(&copy.where(), &e.where());
  EXPECT_EQ(copy.row(), 7);
}

}  // namespace
}  // namespace Velmora
