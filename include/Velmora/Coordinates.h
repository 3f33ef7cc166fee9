// SPDX-License-Identifier: MIT
/// @file
/// Coordinates: a lattice point, or the three coordinates of a wire.
#ifndef VELMORA_COORDINATES_H
#define VELMORA_COORDINATES_H

#include <Velmora/velmora_export.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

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

/// Writes `p` as "(x, y, z)", for logs and test failure messages.
VELMORA_EXPORT std::ostream& operator<<(std::ostream& out, const Coordinates& p);

}  // namespace Velmora

namespace std {
/// Hashing of `Coordinates`, for unordered containers: all three components
/// are mixed, so points that differ in any one of them spread well.
/// Constant time, never throws.
template <>
struct hash<Velmora::Coordinates> {
  /// The hash of `p`.
  [[nodiscard]] constexpr std::size_t operator()(const Velmora::Coordinates& p) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(p.x);
    h = (h << 32) | static_cast<std::uint32_t>(p.y);
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.z)) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }
};
}  // namespace std

#endif  // VELMORA_COORDINATES_H
