// SPDX-License-Identifier: MIT
// The assembly's parts: the crossings grouped by partner, in probe order.
#include "tiling/Assembly.h"

#include "tiling/Parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Velmora::tiling_internal {
namespace {

// Wires through the point (5, 2, 3), some of them twins: other objects on
// the same lattice wire.
const GeomWire x{1, 0, 2, 3};
const GeomWire xTwin{2, 0, 2, 3};
const GeomWire y{3, 5, 0, 3};
const GeomWire yTwin{4, 5, 0, 3};
const GeomWire yThird{5, 5, 0, 3};
const GeomWire z{6, 5, 2, 0};

// Wire numbers follow pointer order, which is not the order written.
std::vector<const GeomWire*> byPointer(std::vector<const GeomWire*> wires) {
  std::sort(wires.begin(), wires.end(), std::less<const GeomWire*>());
  return wires;
}

// What the probe notes of each cell and wire decides whether a cell's wires
// and a wire's cells come straight from the notes and the crossings or are
// gathered again (one part of the whole list).
TEST(AssemblyTest, NotesDecideWhatIsReadInPlace) {
  struct Case {
    const char* name;
    WireList first, second, third;
    std::vector<const GeomWire*> cellWires;  // of the one cell
    std::vector<const GeomWire*> repeating;  // wires whose cells are made distinct
    bool crowded;
    std::vector<const GeomWire*> gathered;  // wires whose cells are gathered
  } const cases[] = {
      {"three wires, all in place", {&x}, {&y}, {&z}, {&x, &y, &z}, {}, false, {}},
      {"two second-list partners meet the row at one point",
       {&x},
       {&y, &yTwin},
       {},
       {&x, &y, &yTwin},
       {&x},
       false,
       {&x}},
      {"a partner meets the cell through two first-list wires",
       {&x, &xTwin},
       {&y},
       {},
       {&x, &y, &xTwin},
       {&y},
       false,
       {&y}},
      {"more than three wires crowd the cell",
       {&x},
       {&y, &yTwin, &yThird},
       {&z},
       {&x, &y, &yTwin, &yThird, &z},
       {&x, &yThird, &z},
       true,
       {&x, &yThird, &z}},
      {"a wire standing at two positions", {&x}, {&y}, {&y}, {&x, &y}, {&y}, false, {&y}},
  };
  const GeomDataSource source;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PartPlan plan(c.first, c.second, c.third, 1);
    PartCounts counts;
    const PartState s = countPartState(plan, source, 0, counts, nullptr);
    const ProbeResult& probed = s.probed;
    ASSERT_EQ(probed.cellPoints, (std::vector<Coordinates>{{5, 2, 3}}));
    EXPECT_EQ(probed.crowdedCells, c.crowded ? 1U : 0U);
    const WireNumbering& wires = plan.wires;

    std::vector<const GeomWire*> cellWires;
    ownCellWires(s, 0, [&](std::uint32_t w) { cellWires.push_back(wires.wire[w]); });
    EXPECT_EQ(cellWires, c.cellWires);
    EXPECT_EQ(counts.cellWires, static_cast<std::int64_t>(c.cellWires.size()));

    std::vector<const GeomWire*> repeating;
    std::vector<const GeomWire*> gathered;
    for (std::size_t w = 0; w < wires.wire.size(); ++w) {
      if (probed.cellsRepeat[w] != 0) {
        repeating.push_back(wires.wire[w]);
      }
      if (s.gathers[w] != 0) {
        gathered.push_back(wires.wire[w]);
      }
      // Every wire meets the one cell, once.
      std::vector<std::uint32_t> cells;
      segmentOf(plan, s, w, [&](std::uint32_t cell) { cells.push_back(cell); });
      EXPECT_EQ(cells, std::vector<std::uint32_t>{0});
      EXPECT_EQ(segmentSize(plan, s, w), 1U);
    }
    EXPECT_EQ(byPointer(repeating), byPointer(c.repeating));
    EXPECT_EQ(byPointer(gathered), byPointer(c.gathered));
  }
}

// A crossing is stored as one 64-bit value; its fields must come out as
// given on either byte order.
TEST(AssemblyTest, ACrossingMadeWholeKeepsItsFields) {
  const Crossing c = Crossing::of(0x01020304U, 0xA0B0C0D0U);
  EXPECT_EQ(c.cell, 0x01020304U);
  EXPECT_EQ(c.partner, 0xA0B0C0D0U);
}

TEST(AssemblyTest, PartnerCrossingsKeepProbeOrderAndTheirNumbers) {
  // x and xTwin both cross y and z; the crossings in probe order are
  // (x, y), (x, z), (xTwin, y), (xTwin, z).
  const WireList first{&x, &xTwin};
  const WireList second{&y};
  const WireList third{&z};
  const PartPlan plan(first, second, third, 1);
  PartState s;
  s.plan = &plan;
  s.end = first.size();
  s.allOwn = true;
  HashedCells cells;
  probePart(plan, GeomDataSource(), cells, s, nullptr);
  const ProbeResult& probed = s.probed;
  EXPECT_EQ(probed.partnerCrossings, (std::vector<std::size_t>{2, 2}));
  for (const bool withCrossings : {false, true}) {
    const PartnerCrossings byPartner = crossingsByPartner(probed, withCrossings);
    EXPECT_EQ(byPartner.start, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(byPartner.cell, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(byPartner.crossing, withCrossings ? (std::vector<std::uint32_t>{0, 2, 1, 3})
                                                : std::vector<std::uint32_t>{});
  }
}

}  // namespace
}  // namespace Velmora::tiling_internal
