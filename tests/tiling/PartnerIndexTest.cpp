// SPDX-License-Identifier: MIT
#include "tiling/PartnerIndex.h"

#include <Velmora/GeomDataSource.h>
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
  // Built once, on the first call, and then returned by reference. The tests fill their lists with
  // pointers to these elements, so the vector must stay unchanged while they are in use: growing
  // it could move the wires and leave those pointers dangling.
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
      // Each wire gets the same first argument, 0, so table entries differ only in their
      // coordinates.
      w.emplace_back(0, c.x, c.y, c.z);
    }
    return w;
  }();
  return wires;
}

TEST(PartnerIndexTest, CandidatesAreExactlyTheWiresThatCrossInListOrder) {
  WireList list;
  for (const GeomWire& w : table()) {
    list.push_back(&w);
  }
  // The same pointer now stands at positions 1 and 25, so whatever crosses {5, 0, 3} must report
  // both positions.
  list.push_back(list[1]);  // a wire twice
  const PartnerIndex index(list);
  const GeomDataSource source;
  for (const GeomWire& wire : table()) {
    SCOPED_TRACE(testing::Message() << wire);
    std::vector<std::uint32_t> candidates;
    // The index hands over entries, not wires: the position leads back into the list, and the
    // coordinates stored beside it must equal those of the wire there.
    index.forCandidates(wire, [&](const PartnerIndex::Entry& e) {
      EXPECT_EQ(e.coord, list[e.position]->get_coord());
      candidates.push_back(e.position);
    });
    std::vector<std::uint32_t> crossing;
    // Scanning upward gives ascending positions. The vectors are compared element by element, so a
    // right set of candidates in another order fails too.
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
  // The positions are a at 0, b at 1, bad at 2, c at 3 and a again at 4.
  const PartnerIndex index({&a, &b, &bad, &c, &a});
  const auto positions = [&](WireAxis axis, int along, int value) {
    const PartnerIndex::Bucket bucket = index.bucket(axis, along, value);
    std::vector<std::uint32_t> out;
    // A bucket is a half-open range of entries, so an empty one has begin equal to end and gives
    // an empty vector.
    for (const PartnerIndex::Entry* e = bucket.begin; e != bucket.end; ++e) {
      out.push_back(e->position);
    }
    return out;
  };
  // Index 2 is z: a and b have z = 3 and c has 4. The wire at position 2 also has z = 3, but
  // without a zero coordinate it has no axis and belongs to no bucket.
  EXPECT_EQ(positions(WireAxis::Y, 2, 3), (std::vector<std::uint32_t>{0, 1, 4}));
  EXPECT_EQ(positions(WireAxis::Y, 0, 5), (std::vector<std::uint32_t>{0, 3, 4}));
  EXPECT_EQ(positions(WireAxis::Y, 1, 0), (std::vector<std::uint32_t>{}));  // its own axis
  EXPECT_EQ(positions(WireAxis::X, 2, 3), (std::vector<std::uint32_t>{}));
}

// The count that sizes the probe's reservations is exact: every pair of a
// first-list wire and a partner that crosses by the model's rule, repeats
// and all, and nothing for ill-formed or same-axis pairs.
TEST(CrossingCountTest, CountsTheCrossingPairsOfTheModel) {
  const auto bruteForce = [](const WireList& first, const WireList& second, const WireList& third) {
    std::uint64_t count = 0;
    for (const GeomWire* a : first) {
      // Pairs count only between the first list and each of the others; second against third is
      // not counted.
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
  // With one list in all three roles, each crossing pair is met once through each partner list.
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

}  // namespace
}  // namespace Velmora::tiling_internal
