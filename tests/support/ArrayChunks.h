// SPDX-License-Identifier: MIT
// Tiling results in array form for the tests of the array join: lists of
// rows, each row its own wire as the Python package lays them out, their
// first list tiled in chunks, the join's runner on threads, and a
// comparison of two array results. Needs src on the include path.
#ifndef VELMORA_TESTS_SUPPORT_ARRAYCHUNKS_H
#define VELMORA_TESTS_SUPPORT_ARRAYCHUNKS_H

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ThreadExecutor.h"
#include "tiling/ArrayJoin.h"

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

  // The array form of the tiling of first rows [from, to) against all
  // second and third rows, by tileArrays, in the join's owned buffers.
  [[nodiscard]] tiling_internal::JoinedArrays arrays(std::size_t from, std::size_t to) const {
    return joinedOf(tileArrays(GeomDataSource(), list(0, from, to), list(1), list(2)));
  }

  // `a` in the join's owned buffers.
  [[nodiscard]] static tiling_internal::JoinedArrays joinedOf(const TilingArrays& a) {
    using tiling_internal::Buffer;
    const auto copy = [](const auto& from, auto& to) {
      using T = typename std::decay_t<decltype(to)>::value_type;
      to = Buffer<T>(from.size());
      std::copy(from.begin(), from.end(), to.data());
    };
    const auto copyPoints = [](const std::vector<Coordinates>& from, Buffer<std::int32_t>& to) {
      to = Buffer<std::int32_t>(3 * from.size());
      for (std::size_t k = 0; k < from.size(); ++k) {
        to[3 * k] = from[k].x;
        to[3 * k + 1] = from[k].y;
        to[3 * k + 2] = from[k].z;
      }
    };
    tiling_internal::JoinedArrays out;
    copyPoints(a.cells, out.cells);
    for (int l = 0; l < 3; ++l) {
      copy(a.lists[l].pointOffsets, out.lists[l].offsets);
      copyPoints(a.lists[l].points, out.lists[l].points);
      copy(a.lists[l].cellOffsets, out.lists[l].cellOffsets);
      copy(a.lists[l].cells, out.lists[l].cells);
    }
    copy(a.cellWireOffsets, out.wireOffsets);
    copy(a.cellWireLists, out.wireLists);
    copy(a.cellWirePositions, out.wirePositions);
    return out;
  }
};

// The first rows cut at `cuts` (ascending, none beyond the rows), each chunk
// tiled against all second and third rows: its Tiling and its array form.
struct ArrayChunks {
  std::vector<Tiling> tilings;
  std::vector<tiling_internal::JoinedArrays> arrays;

  ArrayChunks(const Rows& r, const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
      const std::size_t to = k < cuts.size() ? cuts[k] : r.rows[0].size();
      tilings.push_back(r.tiling(from, to));
      arrays.push_back(r.arrays(from, to));
      from = to;
    }
  }

  [[nodiscard]] std::vector<tiling_internal::ChunkView> views() const {
    std::vector<tiling_internal::ChunkView> out;
    for (const tiling_internal::JoinedArrays& a : arrays) {
      out.push_back(tiling_internal::viewOf(a));
    }
    return out;
  }
};

// The join's runner: `parallel` parts at once, on a few threads.
inline tiling_internal::Runner runner(unsigned parallel) {
  return tiling_internal::Runner{onThreads, parallel};
}

// The first part in which two array results differ, or "".
inline std::string difference(const tiling_internal::JoinedArrays& a,
                              const tiling_internal::JoinedArrays& b) {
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
    const std::string list = tiling_internal::kListNames[l];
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
