// SPDX-License-Identifier: MIT
// Random tiling inputs: three lists drawn with repeats from one random pool
// of wires, so that wires repeat within and across lists; or a pool of
// well-formed wires dealt in turn to three lists, each wire once.
#ifndef VELMORA_TESTS_SUPPORT_RANDOMLISTS_H
#define VELMORA_TESTS_SUPPORT_RANDOMLISTS_H

#include <Velmora/GeomWire.h>

#include <cstddef>
#include <random>
#include <vector>

#include "WireModel.h"

namespace Velmora::support {

// A pool of 1 to 30 wires from `gen` (mostly well-formed, small
// coordinates) and three lists of 0 to 24 pointers into it. The lists point
// into the object, so it is neither copied nor moved.
struct RandomLists {
  std::vector<GeomWire> pool;
  std::vector<const GeomWire*> first, second, third;

  explicit RandomLists(model::WireGenerator& gen) {
    std::mt19937& rng = gen.engine();
    const int poolSize = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < poolSize; ++k) {
      const Coordinates c = gen.wire();
      pool.emplace_back(k, c.x, c.y, c.z);
    }
    for (auto* list : {&first, &second, &third}) {
      list->resize(rng() % 25);
      for (const GeomWire*& w : *list) {
        w = &pool[rng() % pool.size()];
      }
    }
  }
  RandomLists(const RandomLists&) = delete;
  RandomLists& operator=(const RandomLists&) = delete;
};

// `n` well-formed wires from `gen` with coordinates among `values`, dealt in
// turn to the first, second and third list. The lists point into the
// object, so it is neither copied nor moved.
struct DealtLists {
  std::vector<GeomWire> pool;
  std::vector<const GeomWire*> lists[3];

  template <std::size_t N>
  DealtLists(model::WireGenerator& gen, const int (&values)[N], int n) {
    pool.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      const Coordinates c = gen.wellFormedWire(values);
      pool.emplace_back(k, c.x, c.y, c.z);
    }
    for (std::size_t k = 0; k < pool.size(); ++k) {
      lists[k % 3].push_back(&pool[k]);
    }
  }
  DealtLists(const DealtLists&) = delete;
  DealtLists& operator=(const DealtLists&) = delete;
};

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_RANDOMLISTS_H
