// SPDX-License-Identifier: MIT
/// @file
/// Coordinates: a lattice point, or the three coordinates of a wire.
#ifndef VELMORA_COORDINATES_H
#define VELMORA_COORDINATES_H

namespace Velmora {

/// A triple of signed 32-bit integers `x`, `y`, `z`, in that order. An
/// aggregate passed and returned by value: `Coordinates{1, 2, 3}`.
struct Coordinates {
  int x;  ///< Component along the x axis.
  int y;  ///< Component along the y axis.
  int z;  ///< Component along the z axis.
};

/// Two triples are equal when all three components are equal.
[[nodiscard]] constexpr bool operator==(const Coordinates& a, const Coordinates& b) noexcept {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

/// Two triples differ when any component differs.
[[nodiscard]] constexpr bool operator!=(const Coordinates& a, const Coordinates& b) noexcept {
  return !(a == b);
}

}  // namespace Velmora

#endif  // VELMORA_COORDINATES_H
