// SPDX-License-Identifier: MIT
// An independent model of the wire rules, written from their description
// rather than from the library's code, for randomized comparisons.
#ifndef VELMORA_TESTS_WIREMODEL_H
#define VELMORA_TESTS_WIREMODEL_H

#include <Velmora/Coordinates.h>

#include <climits>
#include <optional>
#include <random>
#include <tuple>

namespace Velmora::model {

// 0, 1, 2 for an x-, y-, z-wire; nullopt when ill-formed.
inline std::optional<int> axis(int x, int y, int z) {
  const int c[3] = {x, y, z};
  int zeros = 0;
  int zeroAt = -1;
  for (int k = 0; k < 3; ++k) {
    if (c[k] < 0) {
      return std::nullopt;
    }
    if (c[k] == 0) {
      ++zeros;
      zeroAt = k;
    }
  }
  if (zeros != 1) {
    return std::nullopt;
  }
  return zeroAt;
}

// The order as a tuple: axis, then the placing coordinates in the order
// they decide (x-wire: z, y; y-wire: z, x; z-wire: y, x).
inline std::optional<std::tuple<int, int, int>> orderTuple(int x, int y, int z) {
  const auto a = axis(x, y, z);
  if (!a) {
    return std::nullopt;
  }
  switch (*a) {
    case 0:
      return std::tuple{0, z, y};
    case 1:
      return std::tuple{1, z, x};
    default:
      return std::tuple{2, y, x};
  }
}

inline bool less(const Coordinates& a, const Coordinates& b) {
  const auto ta = orderTuple(a.x, a.y, a.z);
  const auto tb = orderTuple(b.x, b.y, b.z);
  return ta && tb && *ta < *tb;
}

// The crossing point of two wires, if they cross.
inline std::optional<Coordinates> cross(const Coordinates& a, const Coordinates& b) {
  const auto aa = axis(a.x, a.y, a.z);
  const auto ab = axis(b.x, b.y, b.z);
  if (!aa || !ab || *aa == *ab) {
    return std::nullopt;
  }
  const int common = 3 - *aa - *ab;
  const int ca[3] = {a.x, a.y, a.z};
  const int cb[3] = {b.x, b.y, b.z};
  if (ca[common] != cb[common]) {
    return std::nullopt;
  }
  int p[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = k == *aa ? cb[k] : ca[k];  // on a's own axis, b places the point
  }
  return Coordinates{p[0], p[1], p[2]};
}

// Random coordinates, mostly small so that wires cross and collide, with
// zeros, negatives and the 32-bit extremes mixed in.
class WireGenerator {
 public:
  explicit WireGenerator(unsigned seed) : rng_(seed) {}

  int component() {
    switch (std::uniform_int_distribution<int>(0, 9)(rng_)) {
      case 0:
        return 0;
      case 1:
        return std::uniform_int_distribution<int>(INT_MIN, -1)(rng_);
      case 2:
        return std::uniform_int_distribution<int>(0, 1)(rng_) ? INT_MAX : INT_MIN;
      default:
        return std::uniform_int_distribution<int>(1, 4)(rng_);
    }
  }

  // A wire that is well-formed most of the time.
  Coordinates wire() {
    if (std::uniform_int_distribution<int>(0, 7)(rng_) == 0) {
      return {component(), component(), component()};
    }
    Coordinates c{small(), small(), small()};
    switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
      case 0:
        c.x = 0;
        break;
      case 1:
        c.y = 0;
        break;
      default:
        c.z = 0;
        break;
    }
    return c;
  }

  // A well-formed wire of a random axis whose placing coordinates are drawn
  // from `values` (all positive).
  template <std::size_t N>
  Coordinates wellFormedWire(const int (&values)[N]) {
    std::uniform_int_distribution<std::size_t> pick(0, N - 1);
    Coordinates c{values[pick(rng_)], values[pick(rng_)], values[pick(rng_)]};
    (std::uniform_int_distribution<int>(0, 2)(rng_) == 0   ? c.x
     : std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? c.y
                                                           : c.z) = 0;
    return c;
  }

  std::mt19937& engine() { return rng_; }

 private:
  int small() {
    return std::uniform_int_distribution<int>(0, 15)(rng_) == 0
               ? INT_MAX
               : std::uniform_int_distribution<int>(1, 4)(rng_);
  }
  std::mt19937 rng_;
};

}  // namespace Velmora::model

#endif  // VELMORA_TESTS_WIREMODEL_H
