// SPDX-License-Identifier: MIT
/// @file
/// GeomWire: one straight wire of the integer lattice, and the wire order.
///
/// The wire convention used throughout the library:
///   * A wire is well-formed when exactly one of `x`, `y`, `z` is 0 and the
///     other two are greater than 0 (signed comparison). Every other wire is
///     ill-formed: a negative coordinate anywhere, two or three zeros, or no
///     zero at all. An ill-formed wire is a valid object, not an error.
///   * The coordinate that is 0 is the wire's axis (x-wire, y-wire, z-wire);
///     the two others are its placing coordinates.
///   * Two well-formed wires with the same axis and the same placing
///     coordinates are the same lattice wire; `index` and `ident` play no part.
#ifndef VELMORA_GEOMWIRE_H
#define VELMORA_GEOMWIRE_H

#include <Velmora/Attributes.h>
#include <Velmora/Coordinates.h>
#include <Velmora/velmora_export.h>

#include <cstdint>
#include <iosfwd>

namespace Velmora {

/// The axis a well-formed wire runs along; `None` for an ill-formed wire.
/// The enumerator values are the rank of the axis in the wire order.
enum class WireAxis : int { X = 0, Y = 1, Z = 2, None = -1 };

/// Axis of the wire with coordinates (x, y, z), or `WireAxis::None` when those
/// coordinates do not form a well-formed wire. Constant time, branch-light.
[[nodiscard]] constexpr WireAxis wireAxisOf(int x, int y, int z) noexcept {
  // Well-formed: no negative coordinate (the sign bit of x | y | z is clear)
  // and exactly one zero; the other two are then positive.
  const int zeros = static_cast<int>(x == 0) + static_cast<int>(y == 0) + static_cast<int>(z == 0);
  const bool wellFormed = ((x | y | z) >= 0) & (zeros == 1);
  const int rank = static_cast<int>(y == 0) + 2 * static_cast<int>(z == 0);
  return static_cast<WireAxis>(wellFormed ? rank : -1);
}

/// The record of one wire: five signed 32-bit integers, public and plain.
///
/// `index` is the caller's number, 0 until `set_index`; `ident` is the number
/// given at construction; `x`, `y`, `z` are the coordinates. The library never
/// reads `index` or `ident`. Any values are accepted, including ill-formed
/// coordinates. Copying copies all five members. The class has no virtual
/// functions; `GeomComputationalWire` and `GeomPhysicalWire` derive from it and
/// are destroyed as their own type.
///
/// This class is thread-compatible: distinct wires may be used from distinct
/// threads, and const operations may run concurrently.
class VELMORA_EXPORT GeomWire {
 public:
  int index = 0;  ///< The caller's number; 0 until `set_index`.
  int ident;      ///< The number given at construction.
  int x;          ///< Coordinate along x; 0 for an x-wire.
  int y;          ///< Coordinate along y; 0 for a y-wire.
  int z;          ///< Coordinate along z; 0 for a z-wire.

  /// Stores `ident`, `x`, `y`, `z` in that order; `index` stays 0.
  constexpr GeomWire(int ident_, int x_, int y_, int z_) noexcept
      : ident(ident_), x(x_), y(y_), z(z_) {}

  /// The coordinates (x, y, z).
  [[nodiscard]] constexpr Coordinates get_coord() const noexcept { return {x, y, z}; }

  /// Stores `newIndex` as `index`, replacing any earlier value; returns it.
  int set_index(int newIndex) noexcept;

  /// The wire's axis, or `WireAxis::None` when the wire is ill-formed.
  [[nodiscard]] constexpr WireAxis axis() const noexcept { return wireAxisOf(x, y, z); }

  /// True when the wire is well-formed.
  [[nodiscard]] constexpr bool is_well_formed() const noexcept { return axis() != WireAxis::None; }

  /// The wire order: true when this wire orders strictly before `other`.
  ///
  /// Reads only `x`, `y`, `z`. If either wire is ill-formed the result is
  /// false. Otherwise x-wires come before y-wires, y-wires before z-wires;
  /// within an axis x-wires are ordered by (z, y), y-wires by (z, x) and
  /// z-wires by (y, x), lexicographically. Over well-formed wires this is a
  /// strict weak ordering whose equivalence classes are the lattice wires.
  /// An ill-formed wire is equivalent to every wire, so over all wires it is
  /// no strict weak ordering: only ever sort or store well-formed wires.
  /// Every `int` value is handled exactly (comparisons only, no arithmetic on
  /// the coordinates). Constant time, allocation-free.
  [[nodiscard]] VELMORA_HOT_INLINE constexpr bool operator<(const GeomWire& other) const noexcept;

 private:
  /// A single number carrying the order of a well-formed wire: the axis rank
  /// in bits 62-63, then the major key, then the minor key (31 bits each;
  /// both are positive for a well-formed wire). Meaningless when ill-formed.
  [[nodiscard]] constexpr std::uint64_t order_key(WireAxis a) const noexcept {
    const int major = a == WireAxis::Z ? y : z;
    const int minor = a == WireAxis::X ? y : x;
    return (static_cast<std::uint64_t>(a) << 62) | (static_cast<std::uint64_t>(major) << 31) |
           static_cast<std::uint64_t>(minor);
  }
};

VELMORA_HOT_INLINE constexpr bool GeomWire::operator<(const GeomWire& other) const noexcept {
  const WireAxis a = axis();
  const WireAxis b = other.axis();
  if (a == WireAxis::None || b == WireAxis::None) {
    return false;
  }
  return order_key(a) < other.order_key(b);
}

/// Writes `wire` for logs and test failure messages: its axis and
/// coordinates, then `ident` and `index`, as "x-wire (0, 2, 3) ident 1 index 0"
/// ("ill-formed wire (...)" when it is ill-formed).
VELMORA_EXPORT std::ostream& operator<<(std::ostream& out, const GeomWire& wire);

}  // namespace Velmora

#endif  // VELMORA_GEOMWIRE_H
