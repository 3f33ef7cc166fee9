// SPDX-License-Identifier: MIT
// Full lattices of wires, for tests, fuzzers and benchmarks.
#ifndef VELMORA_TESTS_SUPPORT_LATTICE_H
#define VELMORA_TESTS_SUPPORT_LATTICE_H

#include <Velmora/GeomWire.h>

#include <algorithm>
#include <random>
#include <vector>

namespace Velmora::support {

using WireList = std::vector<const GeomWire*>;

// Pointers to each wire of `wires`, in order.
inline WireList pointersTo(const std::vector<GeomWire>& wires) {
  WireList out;
  out.reserve(wires.size());
  for (const GeomWire& w : wires) {
    out.push_back(&w);
  }
  return out;
}

// Every wire of a full lattice of side L: for each pair (a, b) of positions
// 1..L, the x-wire (0, a, b), the y-wire (a, 0, b) and the z-wire (a, b, 0),
// and the lists first (x-wires), second (y-wires) and third (z-wires) over
// them, in lattice order or each shuffled. The lists point into the object,
// so it is neither copied nor moved.
struct Lattice {
  std::vector<GeomWire> xs, ys, zs;
  WireList first, second, third;

  explicit Lattice(int L, bool shuffled = false) {
    for (int a = 1; a <= L; ++a) {
      for (int b = 1; b <= L; ++b) {
        xs.emplace_back(0, 0, a, b);
        ys.emplace_back(0, a, 0, b);
        zs.emplace_back(0, a, b, 0);
      }
    }
    first = pointersTo(xs);
    second = pointersTo(ys);
    third = pointersTo(zs);
    if (shuffled) {
      std::mt19937 rng(12345);
      std::shuffle(first.begin(), first.end(), rng);
      std::shuffle(second.begin(), second.end(), rng);
      std::shuffle(third.begin(), third.end(), rng);
    }
  }
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;

  // Probes a tiling of the three lists makes: |first| x (|second| + |third|).
  [[nodiscard]] double probes() const {
    return static_cast<double>(first.size()) * static_cast<double>(second.size() + third.size());
  }
};

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_LATTICE_H
