// SPDX-License-Identifier: MIT
#include <Velmora/TilingColumns.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

namespace Velmora {
namespace {

// Each column of the description reaches its own member: sized k + 1 by
// forEachColumn, the members read directly show those sizes.
TEST(TilingColumns, EachEntryVisitsItsOwnMember) {
  TilingArrays a;
  std::size_t k = 0;
  // The k-th visit, counting from 0, must get entry k of the table and leaves its member with k +
  // 1 elements, so no two visits leave the same size and a member bound to the wrong entry shows a
  // wrong size below.
  forEachColumn(a, [&](const TilingColumn& c, auto& column) {
    EXPECT_EQ(&c, &kTilingColumns[k]) << c.name;
    column.resize(++k);
  });
  EXPECT_EQ(k, kTilingColumnCount);
  // A column's index plus one is the size its visit gave it.
  EXPECT_EQ(a.cells.size(), kCellsColumn + 1);
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(a.lists[l].pointOffsets.size(), listColumn(l, ListColumn::PointOffsets) + 1);
    EXPECT_EQ(a.lists[l].points.size(), listColumn(l, ListColumn::Points) + 1);
    EXPECT_EQ(a.lists[l].cellOffsets.size(), listColumn(l, ListColumn::CellOffsets) + 1);
    EXPECT_EQ(a.lists[l].cells.size(), listColumn(l, ListColumn::Cells) + 1);
  }
  EXPECT_EQ(a.cellWireOffsets.size(), kCellWireOffsetsColumn + 1);
  EXPECT_EQ(a.cellWireLists.size(), kCellWireListsColumn + 1);
  EXPECT_EQ(a.cellWirePositions.size(), kCellWirePositionsColumn + 1);
}

// Names are unique in each language and agree with each other; offsets
// name a column of int64 offsets of the same list.
TEST(TilingColumns, NamesAndOffsetsAgree) {
  const char* lists[3] = {"first", "second", "third"};
  for (int l = 0; l < 3; ++l) {
    EXPECT_STREQ(kTilingListNames[l], lists[l]);
  }
  std::set<std::string> names;
  std::set<std::string> pythonNames;
  for (const TilingColumn& c : kTilingColumns) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(pythonNames.insert(c.pythonName).second) << c.pythonName;
    const std::string field = c.pythonField;
    // A negative list marks a column outside the three lists, named by its bare field; list 2 with
    // field cell_offsets gives third.cell_offsets.
    EXPECT_EQ(c.pythonName,
              c.list < 0 ? field : std::string(kTilingListNames[c.list]) + "." + field);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with the prefix; the empty prefix always matches.
    EXPECT_EQ(
        std::string(c.name).rfind(c.list < 0 ? "" : "lists[" + std::to_string(c.list) + "].", 0),
        0U)
        << c.name;
    // Compares addresses: the lookup must return the table's own entry.
    EXPECT_EQ(tilingColumnNamed(c.name), &c);
    if (c.offsets >= 0) {
      const TilingColumn& by = kTilingColumns[c.offsets];
      EXPECT_EQ(by.type, ColumnType::Int64) << c.name;
      // An offsets column has no offsets column itself, so the reference is one step deep.
      EXPECT_EQ(by.offsets, -1) << c.name;
      EXPECT_EQ(by.list, c.list) << c.name;
    }
  }
  // The lookup does not accept the dotted form used for Python names.
  EXPECT_EQ(tilingColumnNamed("first.cells"), nullptr);
  EXPECT_STREQ(kTilingColumns[listColumn(2, ListColumn::CellOffsets)].pythonName,
               "third.cell_offsets");
  EXPECT_EQ(kTilingColumns[kCellWirePositionsColumn].offsets,
            static_cast<int>(kCellWireOffsetsColumn));
}

}  // namespace
}  // namespace Velmora
