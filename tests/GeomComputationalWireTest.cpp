// SPDX-License-Identifier: MIT
#include <Velmora/GeomComputationalWire.h>
#include <Velmora/GeomDataSource.h>

#include <gtest/gtest.h>

namespace Velmora {
namespace {

// Checks that a computational wire starts without data, is accepted by a GeomDataSource as a plain
// wire, and swaps its values and tags for those of a record.
TEST(GeomComputationalWireTest, IsAWireWithEmptyDataAtFirst) {
  const GeomComputationalWire w(3, 0, 2, 4);
  EXPECT_EQ(w.ident, 3);
  EXPECT_EQ(w.get_coord(), (Coordinates{0, 2, 4}));
  EXPECT_TRUE(w.values.empty());
  EXPECT_TRUE(w.tags.empty());
  // Usable wherever a wire is.
  GeomDataSource source;
  source.add_wire(w);
  EXPECT_EQ(source.get_wires().size(), 1U);
}

TEST(GeomComputationalWireTest, InitializeWireDataReplacesBothSequences) {
  GeomComputationalWire w(1, 0, 1, 1);
  const DataMeasureStructure record{{1.0, 2.0}, {7, 8, 9}};
  // The count returned is that of the tags, 3, while the record has 2 values.
  EXPECT_EQ(w.InitializeWireData(record), 3U);
  EXPECT_EQ(w.values, record.values);
  EXPECT_EQ(w.tags, record.tags);
  EXPECT_EQ(record.tags.size(), 3U);  // the caller's record is untouched

  // An empty record clears the wire; nothing of the earlier one is left behind.
  EXPECT_EQ(w.InitializeWireData({}), 0U);
  EXPECT_TRUE(w.values.empty());
  EXPECT_TRUE(w.tags.empty());
}

}  // namespace
}  // namespace Velmora
