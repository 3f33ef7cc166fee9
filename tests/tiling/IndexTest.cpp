// SPDX-License-Identifier: MIT
#include "tiling/Index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "RandomLists.h"
#include "WireModel.h"

namespace Velmora::tiling_internal {
namespace {

// Wires that probe the rule's corners: every axis, equal and same-axis
// wires, ill-formed ones (no zero, two zeros, negatives), and the extremes.
const std::vector<GeomWire>& table() {
  // Built once and never changed afterwards, because the tests put the addresses of these wires in
  // their lists.
  static const std::vector<GeomWire> wires = [] {
    std::vector<GeomWire> w;
    const Coordinates coords[] = {{0, 2, 3},
                                  {5, 0, 3},
                                  {5, 2, 0},
                                  {0, 2, 3},
                                  {0, 7, 3},
                                  {0, 2, 9},
                                  {1, 0, 3},
                                  {2, 0, 3},
                                  {5, 9, 0},
                                  {9, 2, 0},
                                  {0, INT_MAX, 3},
                                  {INT_MAX, 0, 3},
                                  {5, INT_MAX, 0},
                                  {0, 0, 3},
                                  {0, 0, 0},
                                  {1, 2, 3},
                                  {0, -2, 3},
                                  {5, 0, INT_MIN},
                                  {INT_MIN, 2, 0},
                                  {0, 1, 1},
                                  {1, 0, 1},
                                  {1, 1, 0},
                                  {INT_MAX, INT_MAX, 0},
                                  {0, INT_MAX, INT_MAX},
                                  {INT_MAX, 0, INT_MAX}};
    for (const Coordinates& c : coords) {
      // All wires get the same first argument, so the two (0, 2, 3) entries, at positions 0 and 3,
      // differ only in address.
      w.emplace_back(0, c.x, c.y, c.z);
    }
    return w;
  }();
  return wires;
}

// Every wire of the table probes an index over the whole table. The positions reported must equal
// those of a linear scan with wiresCrossCoord, so a candidate that does not cross fails the test
// just as a missed one does.
TEST(PartnerIndexTest, CandidatesAreExactlyTheWiresThatCrossInListOrder) {
  WireList list;
  for (const GeomWire& w : table()) {
    list.push_back(&w);
  }
  // Position 25 now holds the same pointer as position 1, and a wire that crosses it must get both
  // positions.
  list.push_back(list[1]);  // a wire twice
  const PartnerIndex index(list);
  const GeomDataSource source;
  for (const GeomWire& wire : table()) {
    SCOPED_TRACE(testing::Message() << wire);
    std::vector<std::uint32_t> candidates;
    // The x-wire (0, 2, 3) meets y-wires through z = 3 at positions 1, 6, 7, 11 and 25, and
    // z-wires through y = 2 at 2 and 9. The two groups must come out merged by position: 1, 2, 6,
    // 7, 9, 11, 25.
    index.forCandidates(wire, [&](const PartnerIndex::Entry& e) {
      // An entry carries its own coordinates, which have to be those of the wire its position
      // names.
      EXPECT_EQ(e.coord, list[e.position]->get_coord());
      candidates.push_back(e.position);
    });
    std::vector<std::uint32_t> crossing;
    for (std::uint32_t at = 0; at < list.size(); ++at) {
      Coordinates point{-1, -1, -1};
      if (source.wiresCrossCoord(wire, *list[at], point)) {
        crossing.push_back(at);
      }
    }
    EXPECT_EQ(candidates, crossing);
  }
}

TEST(PartnerIndexTest, BucketsHoldTheWiresOfOneAxisAndValue) {
  const GeomWire a(0, 5, 0, 3), b(0, 6, 0, 3), c(0, 5, 0, 4), bad(0, 5, 5, 3);
  // The wire bad has no zero component and so belongs to no axis. It still takes position 2, which
  // leaves c at 3: positions count list entries, not indexed wires.
  const PartnerIndex index({&a, &b, &bad, &c, &a});
  // along picks the component that value is compared with: 0 for x, 1 for y, 2 for z.
  const auto positions = [&](WireAxis axis, int along, int value) {
    const PartnerIndex::Bucket bucket = index.bucket(axis, along, value);
    std::vector<std::uint32_t> out;
    for (const PartnerIndex::Entry* e = bucket.begin; e != bucket.end; ++e) {
      out.push_back(e->position);
    }
    return out;
  };
  EXPECT_EQ(positions(WireAxis::Y, 2, 3), (std::vector<std::uint32_t>{0, 1, 4}));
  EXPECT_EQ(positions(WireAxis::Y, 0, 5), (std::vector<std::uint32_t>{0, 3, 4}));
  EXPECT_EQ(positions(WireAxis::Y, 1, 0), (std::vector<std::uint32_t>{}));  // its own axis
  // The value z = 3 does occur, but only on y-wires, so the axis has to be part of the lookup.
  EXPECT_EQ(positions(WireAxis::X, 2, 3), (std::vector<std::uint32_t>{}));
}

// The count that sizes the probe's reservations is exact: every pair of a
// first-list wire and a partner that crosses by the model's rule, repeats
// and all, and nothing for ill-formed or same-axis pairs.
TEST(CrossingCountTest, CountsTheCrossingPairsOfTheModel) {
  // Counts pairs of first with second and of first with third. Crossings between second and third
  // are left out, since a counted pair needs a first-list wire.
  const auto bruteForce = [](const WireList& first, const WireList& second, const WireList& third) {
    std::uint64_t count = 0;
    for (const GeomWire* a : first) {
      for (const WireList* partners : {&second, &third}) {
        for (const GeomWire* b : *partners) {
          count += model::cross(a->get_coord(), b->get_coord()).has_value() ? 1U : 0U;
        }
      }
    }
    return count;
  };
  WireList corners;
  for (const GeomWire& w : table()) {
    corners.push_back(&w);
  }
  corners.push_back(corners[1]);
  // One list in all three roles puts every wire, ill-formed ones included, on both sides of the
  // rule.
  EXPECT_EQ(crossingCount(corners, PartnerIndex(corners), PartnerIndex(corners)),
            bruteForce(corners, corners, corners));
  model::WireGenerator gen(41);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    EXPECT_EQ(crossingCount(lists.first, PartnerIndex(lists.second), PartnerIndex(lists.third)),
              bruteForce(lists.first, lists.second, lists.third));
  }
}

// More crossings than 32-bit numbers can name are refused before anything
// is reserved or probed, however far above 2^32 - 1 the count lies (beyond
// 2^60 a reservation would throw std::length_error instead).
TEST(WithCellTableTest, RefusesMoreCrossingsThan32BitNumbersBeforeAnything) {
  const GeomWire x(0, 0, 1, 1);
  // The crossing count is passed in separately, so three pointers to one wire and empty partner
  // lists are enough to try huge counts.
  const WireList first(3, &x);
  // The largest 32-bit number is 2^32 - 1, so 2^32 is the first count to refuse. Cut to 32 bits,
  // 2^32 and 2^62 would become 0 and 2^32 + 1 would become 1, so a check made after narrowing
  // would let them through.
  for (const std::uint64_t crossings : {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1,
                                        std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    SCOPED_TRACE(crossings);
    bool probed = false;
    // The flag tells a refusal made before the callback from an exception thrown after it was
    // entered.
    EXPECT_THROW(
        withCellTable(first, {}, {}, crossings, [&](auto&, ProbeResult&) { probed = true; }),
        std::bad_alloc);
    EXPECT_FALSE(probed);
  }
  // The same lists with a count of 0 go through, which ties the refusals above to the count alone.
  bool probed = false;
  const ProbeResult out =
      withCellTable(first, {}, {}, 0, [&](auto&, ProbeResult&) { probed = true; });
  EXPECT_TRUE(probed);
}

// The indexed engine finds the probe loop's crossings, in its order, with
// the same cell numbers and the same rows.
TEST(ProbeIndexedTest, FindsWhatTheProbeLoopFinds) {
  model::WireGenerator gen(99);
  const GeomDataSource source;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    // Both engines share one numbering, so their results can be compared value by value.
    const WireNumbering wires = numberWires(lists.first, lists.second, lists.third);
    const ProbeResult probed = probe(source, lists.first, lists.second, lists.third, wires);
    const ProbeResult indexed = probeIndexed(source, lists.first, lists.second, lists.third, wires);
    EXPECT_EQ(indexed.cellPoints, probed.cellPoints);
    // Asserted rather than expected, because the loop below indexes both lists up to the probe
    // loop's size.
    ASSERT_EQ(indexed.crossings.size(), probed.crossings.size());
    for (std::size_t k = 0; k < probed.crossings.size(); ++k) {
      EXPECT_EQ(indexed.crossings[k].cell, probed.crossings[k].cell);
      EXPECT_EQ(indexed.crossings[k].partner, probed.crossings[k].partner);
    }
    EXPECT_EQ(indexed.rowStart, probed.rowStart);
    EXPECT_EQ(indexed.rowCells, probed.rowCells);
    EXPECT_EQ(indexed.rowCellStart, probed.rowCellStart);
    // And notes the same of the cells and wires.
    ASSERT_EQ(indexed.cellNotes.size(), probed.cellNotes.size());
    for (std::size_t c = 0; c < probed.cellNotes.size(); ++c) {
      const CellNote& a = indexed.cellNotes[c];
      const CellNote& b = probed.cellNotes[c];
      EXPECT_EQ(a.count, b.count);
      // A note may count more wires than the three compared here: a count of 5 compares wire[0] to
      // wire[2], a count of 1 only wire[0]. Slots past the count are not compared.
      for (std::uint32_t k = 0; k < std::min<std::uint32_t>(b.count, 3); ++k) {
        EXPECT_EQ(a.wire[k], b.wire[k]);
      }
    }
    EXPECT_EQ(indexed.crowdedCells, probed.crowdedCells);
    EXPECT_EQ(indexed.partnerCrossings, probed.partnerCrossings);
    EXPECT_EQ(indexed.cellsRepeat, probed.cellsRepeat);
  }
}

}  // namespace
}  // namespace Velmora::tiling_internal
