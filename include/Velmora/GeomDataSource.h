// SPDX-License-Identifier: MIT
/// @file
/// GeomDataSource: the registry of wires, and the crossing test of two wires.
#ifndef VELMORA_GEOMDATASOURCE_H
#define VELMORA_GEOMDATASOURCE_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomWire.h>
#include <Velmora/velmora_export.h>

#include <algorithm>
#include <set>

namespace Velmora {

/// The ordering function object of the registry: `GeomWire::operator<`.
///
/// Takes both wires by value and returns true when both are well-formed and
/// the first orders before the second; false in every other case, so an
/// ill-formed wire is equivalent to every wire. No data members; constant
/// time, allocation-free, never throws.
struct compareGeomWire {
  /// `a < b`: true when both are well-formed and `a` orders before `b`.
  [[nodiscard]] constexpr bool operator()(GeomWire a, GeomWire b) const noexcept { return a < b; }
};

/// A registry of wires, kept in the wire order with no two equivalent, and
/// the owner of the crossing test `wiresCrossCoord`.
///
/// Invariant: the registry holds only well-formed wires, no two of them the
/// same lattice wire, in ascending wire order (x-wires by (z, y), then
/// y-wires by (z, x), then z-wires by (y, x)). Each stored wire is a full copy
/// (all five members) of the wire first offered for its lattice wire, and
/// never changes afterwards.
///
/// This class is thread-compatible: `add_wire` needs exclusive access;
/// `get_wires` and `wiresCrossCoord` may run concurrently with each other.
class VELMORA_EXPORT GeomDataSource {
 public:
  /// The stored wires, in wire order.
  using WireSet = std::set<GeomWire, compareGeomWire>;

  /// An empty registry.
  GeomDataSource() = default;

  /// Offers a copy of `wire` to the registry.
  ///
  /// A well-formed wire is stored at its place in the wire order unless the
  /// registry already holds the same lattice wire; then nothing is stored and
  /// the wire already held keeps its own `ident` and `index`. An ill-formed
  /// wire is never stored: it is refused before the search, so that one bad
  /// wire can neither block the wires offered after it nor put the set under
  /// an ordering that is not a strict weak ordering. Nothing tells the caller
  /// whether the wire was stored; compare `get_wires().size()` if it matters.
  /// The caller's wire is only read.
  ///
  /// Cost: O(log n) comparisons, one allocation when the wire is stored.
  /// Exceptions: `std::bad_alloc` when storage runs out; the registry is then
  /// unchanged (strong guarantee).
  void add_wire(const GeomWire& wire);

  /// The stored wires, in ascending wire order. The reference stays valid for
  /// the life of the registry; it reflects later `add_wire` calls.
  [[nodiscard]] const WireSet& get_wires() const noexcept { return wires; }

  /// The crossing test: true when `first` and `second` cross at a lattice
  /// point, which is then written to `point`.
  ///
  /// Two wires cross when both are well-formed, their axes differ, and they
  /// stand at the same value on the common axis (the axis that is neither
  /// wire's). The point written is the component-wise maximum of the two
  /// wires' coordinates, which is the lattice point lying on both:
  ///
  /// | first  | second | crossing when         | point                        |
  /// |--------|--------|-----------------------|------------------------------|
  /// | x-wire | y-wire | `first.z == second.z` | (second.x, first.y, first.z) |
  /// | x-wire | z-wire | `first.y == second.y` | (second.x, first.y, first.z) |
  /// | y-wire | z-wire | `first.x == second.x` | (first.x, second.y, first.z) |
  /// | same axis, or either ill-formed | | never | untouched                    |
  ///
  /// The test is symmetric in its two wires; on success every component of
  /// `point` is greater than 0. When the result is false, `point` is left
  /// exactly as the caller gave it. Reads only the coordinates of the two
  /// wires, never the registry: every `GeomDataSource`, empty or not, gives
  /// the same answer. Every `int` value is handled exactly. Constant time,
  /// allocation-free, never throws; safe to call from any thread.
  [[nodiscard]] VELMORA_HOT_INLINE bool wiresCrossCoord(const GeomWire& first,
                                                        const GeomWire& second,
                                                        Coordinates& point) const noexcept {
    // Two well-formed wires of different axes cross exactly when they share
    // a non-zero component: on each wire's own axis one side is 0 and the
    // other positive, so only the common axis can match. Most pairs fail
    // this first, cheap test; the axes are examined only for the rest.
    const bool shareNonZero = ((first.x == second.x) & (first.x != 0)) |
                              ((first.y == second.y) & (first.y != 0)) |
                              ((first.z == second.z) & (first.z != 0));
    if (!shareNonZero) {
      return false;
    }
    const WireAxis a = first.axis();
    const WireAxis b = second.axis();
    if ((a == WireAxis::None) | (b == WireAxis::None) | (a == b)) {
      return false;
    }
    point = Coordinates{std::max(first.x, second.x), std::max(first.y, second.y),
                        std::max(first.z, second.z)};
    return true;
  }

 private:
  WireSet wires;
};

}  // namespace Velmora

#endif  // VELMORA_GEOMDATASOURCE_H
