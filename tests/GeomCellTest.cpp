// SPDX-License-Identifier: MIT
#include <Velmora/GeomCell.h>
#include <Velmora/GeomDataSource.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace Velmora {
namespace {

// Checks a cell's coordinates, its three wires, its printed form and the record it holds. A wire
// through the cell has the cell's coordinates with one of them set to zero, the one along which
// the wire runs. One test turns those wires into GeomWire objects and crosses them in a
// GeomDataSource, which must lead back to the cell. The other tests fill the cell from a
// DataMeasureStructure and read it back.
TEST(GeomCellTest, CoordinatesAndTheThreeWiresThroughTheCell) {
  struct Case {
    Coordinates cell, xwire, ywire, zwire;
  } const cases[] = {
      {{4, 5, 6}, {0, 5, 6}, {4, 0, 6}, {4, 5, 0}},
      {{0, 5, 6}, {0, 5, 6}, {0, 0, 6}, {0, 5, 0}},
      {{-1, 2, 3}, {0, 2, 3}, {-1, 0, 3}, {-1, 2, 0}},
  };
  for (const Case& c : cases) {
    const GeomCell cell(c.cell.x, c.cell.y, c.cell.z);
    EXPECT_EQ(cell.get_coord(), c.cell);
    EXPECT_EQ(cell.get_xwire(), c.xwire);
    EXPECT_EQ(cell.get_ywire(), c.ywire);
    EXPECT_EQ(cell.get_zwire(), c.zwire);
    EXPECT_EQ(cell.index, 0);
    EXPECT_TRUE(cell.values.empty());
    EXPECT_TRUE(cell.tags.empty());
  }
}

TEST(GeomCellTest, PrintsCoordinatesIndexAndRecordSizes) {
  GeomCell filled(5, 2, 3);
  // Set to a negative number to show that the index is printed with its sign and that no range is
  // imposed on it.
  filled.set_index(-7);
  filled.InitializeCellData(DataMeasureStructure{{1.5, 2.5}, {4}});
  struct Case {
    GeomCell cell;
    const char* printed;
  } const cases[] = {
      {GeomCell(5, 2, 3), "cell (5, 2, 3) index 0, 0 values, 0 tags"},
      {filled, "cell (5, 2, 3) index -7, 2 values, 1 tags"},
      {GeomCell(INT_MIN, 0, INT_MAX),
       "cell (-2147483648, 0, 2147483647) index 0, 0 values, 0 tags"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out << c.cell;
    EXPECT_EQ(out.str(), c.printed);
  }
}

TEST(GeomCellTest, AnyTwoOfItsWiresCrossAtThePositiveCell) {
  const GeomCell cell(4, 5, 6);
  const auto asWire = [](Coordinates c) { return GeomWire(0, c.x, c.y, c.z); };
  const GeomWire wires[] = {asWire(cell.get_xwire()), asWire(cell.get_ywire()),
                            asWire(cell.get_zwire())};
  const GeomDataSource source;
  for (const GeomWire& a : wires) {
    for (const GeomWire& b : wires) {
      // No crossing of this cell's wires has a negative coordinate, so a stale value cannot pass
      // for the answer.
      Coordinates point{-1, -1, -1};
      const bool crosses = source.wiresCrossCoord(a, b, point);
      // Both loops walk the same array by reference, so equal addresses mean a wire paired with
      // itself, which is parallel and must not cross. For two different ones, (0, 5, 6) and (4, 0,
      // 6) agree on z = 6 and meet at (4, 5, 6).
      EXPECT_EQ(crosses, &a != &b);
      if (crosses) {
        EXPECT_EQ(point, cell.get_coord());
      }
    }
  }
}

TEST(GeomCellTest, SetIndexReplacesAndReturnsTheValue) {
  GeomCell cell(1, 1, 1);
  EXPECT_EQ(cell.set_index(7), 7);
  EXPECT_EQ(cell.set_index(-2), -2);
  EXPECT_EQ(cell.index, -2);
}

TEST(GeomCellTest, InitializeCellDataReplacesBothSequencesAndCountsTags) {
  GeomCell cell(1, 2, 3);
  DataMeasureStructure record{{1.5, 2.5}, {4, 5, 6}};
  // The result is the number of tags, 3 here, not the number of values, which is 2.
  EXPECT_EQ(cell.InitializeCellData(record), 3U);
  EXPECT_EQ(cell.values, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(cell.tags, (std::vector<int>{4, 5, 6}));
  record.values.push_back(9.0);  // the cell holds its own copy
  EXPECT_EQ(cell.values.size(), 2U);

  // A value is stored although the result is 0, so 0 does not mean that nothing was taken.
  EXPECT_EQ(cell.InitializeCellData({{9.0}, {}}), 0U);
  EXPECT_EQ(cell.values, std::vector<double>{9.0});
  EXPECT_TRUE(cell.tags.empty());
  EXPECT_EQ(cell.get_coord(), (Coordinates{1, 2, 3}));
}

}  // namespace
}  // namespace Velmora
