// SPDX-License-Identifier: MIT
#include <Velmora/GeomDataSource.h>

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <tuple>
#include <vector>

#include "WireModel.h"

namespace Velmora {
namespace {

// Checks the registry of wires and the crossing of two wires. Wires go in through add_wire, which
// drops ill-formed and repeated ones, and come back from get_wires in the wire order; this helper
// flattens that set to coordinates for comparison. Crossing is a question about the two wires
// passed in, whatever the source holds. Fixed tables cover the edge cases, and random wires are
// then held against the independent model of WireModel.h.
std::vector<Coordinates> coordsOf(const GeomDataSource& source) {
  std::vector<Coordinates> out;
  for (const GeomWire& w : source.get_wires()) {
    out.push_back(w.get_coord());
  }
  return out;
}

TEST(GeomDataSourceTest, StoresWiresInTheWireOrder) {
  GeomDataSource source;
  // The three axes are offered mixed and out of order, so insertion order cannot pass for the wire
  // order.
  for (const Coordinates& c : std::vector<Coordinates>{
           {0, 3, 1}, {1, 0, 2}, {0, 1, 1}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}, {0, 2, 1}}) {
    source.add_wire(GeomWire(0, c.x, c.y, c.z));
  }
  // The x-wires come first, by z and then y, next the y-wires by z and then x, last the z-wires by
  // y and then x. So (2, 0, 1) precedes (1, 0, 2) because z = 1 is below z = 2.
  const std::vector<Coordinates> expected{{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {2, 0, 1},
                                          {1, 0, 2}, {2, 1, 0}, {1, 2, 0}};
  EXPECT_EQ(coordsOf(source), expected);
}

TEST(GeomDataSourceTest, KeepsTheFirstOfferOfALatticeWireWhole) {
  GeomDataSource source;
  GeomWire first(1, 0, 1, 1);
  first.set_index(100);
  GeomWire second(2, 0, 1, 1);
  second.set_index(200);
  source.add_wire(first);
  source.add_wire(second);
  ASSERT_EQ(source.get_wires().size(), 1U);
  // Ident and index must both come from the first offer; a mix of the two wires would be wrong.
  EXPECT_EQ(source.get_wires().begin()->ident, 1);
  EXPECT_EQ(source.get_wires().begin()->index, 100);
  // The stored copy is independent of the caller's wire.
  first.set_index(7);
  EXPECT_EQ(source.get_wires().begin()->index, 100);
  EXPECT_EQ(first.get_coord(), (Coordinates{0, 1, 1}));
}

TEST(GeomDataSourceTest, RefusesIllFormedWiresWithoutBlockingLaterOnes) {
  GeomDataSource source;
  // An ill-formed wire offered first must not make the registry refuse the
  // well-formed wires that follow.
  for (const Coordinates& c : std::vector<Coordinates>{
           {0, 0, 0}, {0, 1, 1}, {1, 2, 3}, {-1, 1, 1}, {1, 0, 1}, {0, 0, 5}, {INT_MIN, 0, 1}}) {
    source.add_wire(GeomWire(0, c.x, c.y, c.z));
  }
  // Only two of the seven offers have exactly one zero and two positive coordinates.
  EXPECT_EQ(coordsOf(source), (std::vector<Coordinates>{{0, 1, 1}, {1, 0, 1}}));
}

TEST(GeomDataSourceTest, RegistryMatchesAModelSetOfLatticeWires) {
  model::WireGenerator gen(7);
  GeomDataSource source;
  // The tuples sort in the wire order, so this set gives both the expected members and their
  // expected sequence.
  std::set<std::tuple<int, int, int>> modelKeys;
  for (int k = 0; k < 2000; ++k) {
    const Coordinates c = gen.wire();
    source.add_wire(GeomWire(k, c.x, c.y, c.z));
    // Ill-formed wires have no tuple and are left out of the model, just as the registry must
    // refuse them.
    if (const auto key = model::orderTuple(c.x, c.y, c.z)) {
      modelKeys.insert(*key);
    }
  }
  std::vector<std::tuple<int, int, int>> stored;
  for (const GeomWire& w : source.get_wires()) {
    // The dereference relies on the registry holding well-formed wires alone.
    stored.push_back(*model::orderTuple(w.x, w.y, w.z));
  }
  const std::vector<std::tuple<int, int, int>> expected(modelKeys.begin(), modelKeys.end());
  EXPECT_EQ(stored, expected);
}

TEST(GeomDataSourceTest, CrossingTable) {
  struct Case {
    Coordinates a, b;
    bool crosses;
    // Has a meaning only when crosses is true.
    Coordinates point;
  } const cases[] = {
      {{0, 2, 3}, {5, 0, 3}, true, {5, 2, 3}},
      {{0, 2, 3}, {5, 0, 4}, false, {}},
      {{0, 2, 3}, {5, 2, 0}, true, {5, 2, 3}},
      {{0, 2, 3}, {5, 7, 0}, false, {}},
      {{5, 0, 3}, {5, 2, 0}, true, {5, 2, 3}},
      {{5, 0, 3}, {8, 2, 0}, false, {}},
      {{5, 2, 0}, {0, 2, 9}, true, {5, 2, 9}},
      {{0, INT_MAX, 1}, {INT_MAX, INT_MAX, 0}, true, {INT_MAX, INT_MAX, 1}},
      // Parallel wires never cross, identical ones included.
      {{0, 2, 3}, {0, 2, 3}, false, {}},
      {{0, 2, 3}, {0, 2, 4}, false, {}},
      {{5, 0, 3}, {5, 0, 3}, false, {}},
      {{5, 2, 0}, {6, 2, 0}, false, {}},
      // Ill-formed wires cross nothing.
      {{1, 2, 3}, {0, 2, 3}, false, {}},
      {{0, 0, 3}, {5, 0, 3}, false, {}},
      {{5, 0, 0}, {0, 5, 5}, false, {}},
      {{0, 0, 0}, {0, 0, 0}, false, {}},
      {{0, -1, 3}, {5, 0, 3}, false, {}},
      {{-1, 0, 3}, {0, 2, 3}, false, {}},
      {{5, 0, -3}, {5, 2, 0}, false, {}},
      {{0, INT_MIN, 3}, {INT_MIN, 0, 3}, false, {}},
  };
  // The table is run against a source without wires and one that holds a wire, since stored wires
  // must not affect the answer.
  const GeomDataSource empty;
  GeomDataSource full;
  full.add_wire(GeomWire(0, 0, 2, 3));
  for (const Case& c : cases) {
    // The cast gives both pointers one type; without it the type of the braced list could not be
    // deduced.
    for (const GeomDataSource* source : {&empty, static_cast<const GeomDataSource*>(&full)}) {
      // Crossing is symmetric: swapping the arguments must change neither the answer nor the
      // point.
      for (const bool swapped : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.a.x << "," << c.a.y << "," << c.a.z << ") x (" << c.b.x << ","
                     << c.b.y << "," << c.b.z << ") swapped=" << swapped);
        const GeomWire a(1, c.a.x, c.a.y, c.a.z);
        const GeomWire b(2, c.b.x, c.b.y, c.b.z);
        Coordinates point{-1, -1, -1};
        const bool crosses =
            swapped ? source->wiresCrossCoord(b, a, point) : source->wiresCrossCoord(a, b, point);
        EXPECT_EQ(crosses, c.crosses);
        // When the wires do not cross, the caller's point must be left exactly as it was.
        const Coordinates expected = c.crosses ? c.point : Coordinates{-1, -1, -1};
        EXPECT_EQ(point, expected);
      }
    }
  }
}

TEST(GeomDataSourceTest, CrossingMatchesModelAndLiesOnBothWires) {
  model::WireGenerator gen(99);
  const GeomDataSource source;
  std::vector<Coordinates> wires;
  for (int k = 0; k < 400; ++k) {
    wires.push_back(gen.wire());
  }
  int crossings = 0;
  for (const Coordinates& a : wires) {
    for (const Coordinates& b : wires) {
      // A crossing has positive coordinates, so -7 in the result means that the point was not
      // written.
      Coordinates ab{-7, -7, -7};
      Coordinates ba{-7, -7, -7};
      const bool crossAB =
          source.wiresCrossCoord(GeomWire(0, a.x, a.y, a.z), GeomWire(0, b.x, b.y, b.z), ab);
      const bool crossBA =
          source.wiresCrossCoord(GeomWire(0, b.x, b.y, b.z), GeomWire(0, a.x, a.y, a.z), ba);
      const auto expected = model::cross(a, b);
      ASSERT_EQ(crossAB, expected.has_value());
      ASSERT_EQ(crossBA, crossAB);
      // Also compared when there is no crossing, where both points must still hold their starting
      // values.
      ASSERT_EQ(ab, ba);
      if (!crossAB) {
        ASSERT_EQ(ab, (Coordinates{-7, -7, -7}));
        continue;
      }
      ++crossings;
      ASSERT_EQ(ab, *expected);
      // The point agrees with each wire in that wire's placing coordinates.
      const int pa[3] = {a.x, a.y, a.z};
      const int pb[3] = {b.x, b.y, b.z};
      const int pp[3] = {ab.x, ab.y, ab.z};
      for (int k = 0; k < 3; ++k) {
        ASSERT_GT(pp[k], 0);
        // A zero marks the axis along which the wire runs, so it puts no demand on the point. For
        // (0, 2, 3) the point must have y = 2 and z = 3, while x comes from the other wire.
        if (pa[k] != 0) {
          ASSERT_EQ(pp[k], pa[k]);
        }
        if (pb[k] != 0) {
          ASSERT_EQ(pp[k], pb[k]);
        }
      }
    }
  }
  // Without this floor the checks above could pass on wires that hardly ever meet; 400 wires give
  // 160000 ordered pairs.
  EXPECT_GT(crossings, 1000);  // the generator really makes crossings
}

TEST(GeomDataSourceTest, CompareGeomWireAgreesWithTheWireOrder) {
  const compareGeomWire cmp;
  // Both are x-wires, and z = 1 against z = 2 decides even though y = 5 is larger than 1.
  EXPECT_TRUE(cmp(GeomWire(0, 0, 5, 1), GeomWire(0, 0, 1, 2)));
  EXPECT_FALSE(cmp(GeomWire(0, 0, 1, 2), GeomWire(0, 0, 5, 1)));
  // The wire (1, 2, 3) has no zero coordinate and so no axis, which makes it equivalent to the
  // other in both directions.
  EXPECT_FALSE(cmp(GeomWire(0, 1, 2, 3), GeomWire(0, 0, 1, 2)));
  EXPECT_FALSE(cmp(GeomWire(0, 0, 1, 2), GeomWire(0, 1, 2, 3)));
}

}  // namespace
}  // namespace Velmora
