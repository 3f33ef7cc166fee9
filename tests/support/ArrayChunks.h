// SPDX-License-Identifier: MIT
// Tiling results in array form for the tests of the array join: lists of
// rows, each row its own wire as the Python package lays them out, their
// first list tiled in chunks, and a comparison of two array results. Needs
// python/src on the include path.
#ifndef VELMORA_TESTS_SUPPORT_ARRAYCHUNKS_H
#define VELMORA_TESTS_SUPPORT_ARRAYCHUNKS_H

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ArrayJoin.h"

namespace Velmora::support {

// Three lists of rows, each row its own wire.
struct Rows {
  std::vector<GeomWire> rows[3];

  // Pointers to rows [from, to) of list l, or to all of them.
  [[nodiscard]] std::vector<const GeomWire*> list(int l, std::size_t from, std::size_t to) const {
    std::vector<const GeomWire*> out;
    for (std::size_t i = from; i < to; ++i) {
      out.push_back(&rows[l][i]);
    }
    return out;
  }
  [[nodiscard]] std::vector<const GeomWire*> list(int l) const {
    return list(l, 0, rows[l].size());
  }

  // The tiling of first rows [from, to) against all second and third rows.
  [[nodiscard]] Tiling tiling(std::size_t from, std::size_t to) const {
    Tiling t;
    t.CreateCell(GeomDataSource(), list(0, from, to), list(1), list(2));
    return t;
  }

  // The array form of `t`, made over first rows [from, to) and all second
  // and third rows.
  [[nodiscard]] array_join::JoinedArrays arrays(const Tiling& t, std::size_t from,
                                                std::size_t to) const {
    const array_join::WireRows named[3] = {{rows[0].data() + from, to - from},
                                           {rows[1].data(), rows[1].size()},
                                           {rows[2].data(), rows[2].size()}};
    return array_join::arraysOf(t, named);
  }
};

// The first rows cut at `cuts` (ascending, none beyond the rows), each chunk
// tiled against all second and third rows: its Tiling and its array form.
struct ArrayChunks {
  std::vector<Tiling> tilings;
  std::vector<array_join::JoinedArrays> arrays;

  ArrayChunks(const Rows& r, const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
      const std::size_t to = k < cuts.size() ? cuts[k] : r.rows[0].size();
      tilings.push_back(r.tiling(from, to));
      arrays.push_back(r.arrays(tilings.back(), from, to));
      from = to;
    }
  }

  [[nodiscard]] std::vector<array_join::ChunkView> views() const {
    std::vector<array_join::ChunkView> out;
    for (const array_join::JoinedArrays& a : arrays) {
      out.push_back(array_join::viewOf(a));
    }
    return out;
  }
};

// The first part in which two array results differ, or "".
inline std::string difference(const array_join::JoinedArrays& a,
                              const array_join::JoinedArrays& b) {
  const auto same = [](const auto& x, const auto& y) {
    if (x.size() != y.size()) {
      return false;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i]) {
        return false;
      }
    }
    return true;
  };
  if (!same(a.cells, b.cells)) return "cells";
  for (int l = 0; l < 3; ++l) {
    const std::string list = array_join::kListNames[l];
    if (!same(a.lists[l].offsets, b.lists[l].offsets)) return list + ".offsets";
    if (!same(a.lists[l].points, b.lists[l].points)) return list + ".points";
    if (!same(a.lists[l].cellOffsets, b.lists[l].cellOffsets)) return list + ".cell_offsets";
    if (!same(a.lists[l].cells, b.lists[l].cells)) return list + ".cells";
  }
  if (!same(a.wireOffsets, b.wireOffsets)) return "cell_wire_offsets";
  if (!same(a.wireLists, b.wireLists)) return "cell_wire_lists";
  if (!same(a.wirePositions, b.wirePositions)) return "cell_wire_positions";
  return "";
}

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_ARRAYCHUNKS_H
