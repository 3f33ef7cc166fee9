// SPDX-License-Identifier: MIT
// The wire order and the crossing test against the model, over decoded
// wires, with the strict weak ordering checked over the well-formed ones.
#include <Velmora/GeomDataSource.h>

#include <vector>

#include "FuzzInput.h"
#include "WireModel.h"

using namespace Velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::vector<GeomWire> wires;
  // The cap bounds the triple loop below to 24 * 24 * 24 = 13824 steps. Input that ends inside a
  // wire still yields one, its remaining bytes read as 0.
  while (!in.empty() && wires.size() < 24) {
    const Coordinates c = in.coordinates();
    wires.emplace_back(static_cast<int>(wires.size()), c.x, c.y, c.z);
  }
  const GeomDataSource source;
  const compareGeomWire cmp;
  // Holds pointers into wires, which stay valid because that vector no longer grows.
  std::vector<const GeomWire*> wellFormed;
  for (const GeomWire& a : wires) {
    fuzz::check(a.is_well_formed() == model::axis(a.x, a.y, a.z).has_value(), "well-formedness");
    if (a.is_well_formed()) {
      wellFormed.push_back(&a);
    }
    // Covers both orders of each pair, a wire with itself, and ill-formed wires.
    for (const GeomWire& b : wires) {
      const bool expected = model::less(a.get_coord(), b.get_coord());
      fuzz::check((a < b) == expected, "operator<");
      fuzz::check(cmp(a, b) == expected, "compareGeomWire");
      // The two points start out different, so each call's effect on its own output can be told
      // apart when there is no crossing.
      Coordinates ab{-1, -1, -1};
      Coordinates ba{-2, -2, -2};
      const bool crossAB = source.wiresCrossCoord(a, b, ab);
      const bool crossBA = source.wiresCrossCoord(b, a, ba);
      const auto point = model::cross(a.get_coord(), b.get_coord());
      fuzz::check(crossAB == point.has_value() && crossBA == crossAB, "crossing result");
      if (point) {
        fuzz::check(ab == *point && ba == *point, "crossing point");
      } else {
        fuzz::check(ab == Coordinates{-1, -1, -1} && ba == Coordinates{-2, -2, -2},
                    "point written without a crossing");
      }
    }
  }
  for (const GeomWire* a : wellFormed) {
    fuzz::check(!(*a < *a), "irreflexive");
    for (const GeomWire* b : wellFormed) {
      // Neither wire sorts before the other; for well-formed wires this must happen exactly when
      // their coordinates are equal, so an ordered set merges only identical positions.
      const bool equivalent = !(*a < *b) && !(*b < *a);
      fuzz::check(equivalent == (a->get_coord() == b->get_coord()), "equivalence is identity");
      for (const GeomWire* c : wellFormed) {
        // Reads as an implication: if a < b and b < c, then a < c must hold; otherwise the check
        // passes.
        fuzz::check(!(*a < *b && *b < *c) || *a < *c, "transitive");
      }
    }
  }
  return 0;
}
