// SPDX-License-Identifier: MIT
#include <Velmora/GeomWire.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <vector>

#include "WireModel.h"

namespace Velmora {
namespace {

// Checks one wire: its stored fields, the axis derived from its coordinates, its printed form and
// its order. A well-formed wire has exactly one zero coordinate, which names its axis, and two
// positive ones; anything else has axis None and is equivalent to whatever it is compared with.
// The order goes by axis first and then by the two placing coordinates. A table fixes the edge
// cases, and random wires are compared with the model. This helper builds wires for tests in which
// ident plays no part.
GeomWire wire(int x, int y, int z) { return GeomWire(0, x, y, z); }

TEST(GeomWireTest, ConstructionStoresIdentAndCoordinatesAndIndexStartsAtZero) {
  const GeomWire w(7, 0, 2, 3);
  EXPECT_EQ(w.ident, 7);
  EXPECT_EQ(w.index, 0);
  EXPECT_EQ(w.get_coord(), (Coordinates{0, 2, 3}));
}

TEST(GeomWireTest, SetIndexReplacesAndReturnsTheValue) {
  GeomWire w(1, 0, 1, 1);
  // The value returned is the new index, not the one it replaces.
  EXPECT_EQ(w.set_index(5), 5);
  EXPECT_EQ(w.set_index(-1), -1);
  EXPECT_EQ(w.index, -1);
}

TEST(GeomWireTest, AxisFollowsTheWireConvention) {
  struct Case {
    Coordinates c;
    WireAxis axis;
  } const cases[] = {
      {{0, 2, 3}, WireAxis::X},      {{2, 0, 3}, WireAxis::Y},
      {{2, 3, 0}, WireAxis::Z},      {{0, INT_MAX, INT_MAX}, WireAxis::X},
      {{1, 2, 3}, WireAxis::None},   {{0, 0, 5}, WireAxis::None},
      {{5, 0, 0}, WireAxis::None},   {{0, 0, 0}, WireAxis::None},
      {{0, -1, 3}, WireAxis::None},  {{-1, 0, 3}, WireAxis::None},
      {{5, 0, -3}, WireAxis::None},  {{INT_MIN, 1, 0}, WireAxis::None},
      {{-1, -2, 0}, WireAxis::None}, {{0, INT_MIN, -1}, WireAxis::None},
  };
  for (const Case& c : cases) {
    // Names the wire in a failure message, since the loop runs over a whole table.
    SCOPED_TRACE(testing::Message() << c.c);
    EXPECT_EQ(wire(c.c.x, c.c.y, c.c.z).axis(), c.axis);
  }
}

TEST(GeomWireTest, PrintsAxisCoordinatesIdentAndIndex) {
  GeomWire y(4, 5, 0, 3);
  // Printed with its sign below, next to the ident 4, so the two numbers cannot be mistaken for
  // each other.
  y.set_index(-2);
  struct Case {
    GeomWire wire;
    const char* printed;
  } const cases[] = {
      {GeomWire(1, 0, 2, 3), "x-wire (0, 2, 3) ident 1 index 0"},
      {y, "y-wire (5, 0, 3) ident 4 index -2"},
      {GeomWire(0, INT_MAX, 1, 0), "z-wire (2147483647, 1, 0) ident 0 index 0"},
      {GeomWire(9, 0, -1, 3), "ill-formed wire (0, -1, 3) ident 9 index 0"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out << c.wire;
    EXPECT_EQ(out.str(), c.printed);
  }
}

TEST(GeomWireTest, OrderTable) {
  // a < b is expected to be `less`; b < a is expected to be `greater`.
  struct Case {
    Coordinates a, b;
    // Both directions are stated because two false answers mean equivalent, which one comparison
    // could not tell apart from greater.
    bool less, greater;
  } const cases[] = {
      // x-wires: z decides before y, even when y is larger.
      {{0, 5, 1}, {0, 1, 2}, true, false},
      {{0, 1, 2}, {0, 3, 2}, true, false},
      // y-wires: z before x.
      {{2, 0, 1}, {1, 0, 2}, true, false},
      {{1, 0, 2}, {3, 0, 2}, true, false},
      // z-wires: y before x.
      {{9, 1, 0}, {1, 2, 0}, true, false},
      {{1, 2, 0}, {5, 2, 0}, true, false},
      // The axis decides across axes.
      {{0, 9, 9}, {1, 0, 1}, true, false},
      {{9, 0, 9}, {1, 1, 0}, true, false},
      {{0, INT_MAX, INT_MAX}, {1, 1, 0}, true, false},
      // The axis rank sits above a major key of 2^30 or more.
      {{0, 1, 1 << 30}, {1, 0, 1}, true, false},
      {{0, INT_MAX, INT_MAX}, {1, 0, 1}, true, false},
      // Signed 32-bit extremes.
      {{0, 1, 1}, {0, INT_MAX, 1}, true, false},
      {{0, INT_MAX, 1}, {0, 1, INT_MAX}, true, false},
      // Reflexive and same lattice wire.
      {{0, 2, 3}, {0, 2, 3}, false, false},
      // Ill-formed wires are equivalent to everything.
      {{1, 2, 3}, {0, 1, 1}, false, false},
      {{0, 0, 5}, {1, 0, 1}, false, false},
      {{0, 0, 0}, {1, 1, 0}, false, false},
      {{0, -1, 3}, {0, 1, 3}, false, false},
      {{-1, 0, 3}, {1, 0, 3}, false, false},
      {{5, 0, -3}, {5, 0, 3}, false, false},
      {{0, 0, 0}, {0, 0, 0}, false, false},
      {{INT_MIN, 0, 1}, {0, INT_MIN, 1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    // For the first row, (0, 5, 1) against (0, 1, 2), z = 1 is below z = 2 and settles the matter
    // before y is looked at.
    EXPECT_EQ(wire(c.a.x, c.a.y, c.a.z) < wire(c.b.x, c.b.y, c.b.z), c.less);
    EXPECT_EQ(wire(c.b.x, c.b.y, c.b.z) < wire(c.a.x, c.a.y, c.a.z), c.greater);
  }
}

TEST(GeomWireTest, IndexAndIdentNeverTakePartInTheOrder) {
  GeomWire a(1, 0, 2, 3);
  GeomWire b(2, 0, 2, 3);
  // The indexes run opposite to the idents, so a comparison that used either of them would put one
  // wire before the other.
  a.set_index(100);
  b.set_index(-100);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

TEST(GeomWireTest, OrderMatchesModelAndIsStrictWeakOverWellFormedWires) {
  // A fixed seed makes a failure repeatable.
  model::WireGenerator gen(20261222);
  std::vector<Coordinates> wires;
  for (int k = 0; k < 300; ++k) {
    wires.push_back(gen.wire());
  }
  std::vector<Coordinates> wellFormed;
  for (const Coordinates& a : wires) {
    for (const Coordinates& b : wires) {
      // Run over all pairs, ill-formed wires included, so the model must also agree on which wires
      // are equivalent to everything.
      ASSERT_EQ(wire(a.x, a.y, a.z) < wire(b.x, b.y, b.z), model::less(a, b))
          << a.x << "," << a.y << "," << a.z << " vs " << b.x << "," << b.y << "," << b.z;
    }
    // Ill-formed wires must stay out of the checks below, because equivalence is not transitive
    // with them. The wire (1, 2, 3) is equivalent to both (0, 1, 1) and (0, 2, 1), yet the first
    // of those two precedes the second.
    if (model::axis(a.x, a.y, a.z)) {
      wellFormed.push_back(a);
    }
  }
  // Irreflexive, and equivalence (neither before the other) is transitive
  // and coincides with being the same lattice wire.
  const auto lt = [](const Coordinates& a, const Coordinates& b) {
    return wire(a.x, a.y, a.z) < wire(b.x, b.y, b.z);
  };
  for (const Coordinates& a : wellFormed) {
    EXPECT_FALSE(lt(a, a));
    for (const Coordinates& b : wellFormed) {
      const bool equivalent = !lt(a, b) && !lt(b, a);
      // Equality of coordinates is the whole test here, since the helper gives each wire the same
      // ident and index.
      EXPECT_EQ(equivalent, a == b);
      // The third wire is taken from the first 20 only, which keeps the triple loop short; 300
      // wires in full would make 27 million triples.
      for (int k = 0; k < 20; ++k) {
        // The remainder wraps round when there are fewer than 20 wires. The list cannot be empty
        // here, as the enclosing loops run over it.
        const Coordinates& c = wellFormed[static_cast<std::size_t>(k) % wellFormed.size()];
        if (lt(a, b) && lt(b, c)) {
          EXPECT_TRUE(lt(a, c));
        }
      }
    }
  }
}

}  // namespace
}  // namespace Velmora
