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
#include <Velmora/TilingColumns.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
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
  // second and third rows, by tileArrays.
  [[nodiscard]] TilingArrays arrays(std::size_t from, std::size_t to) const {
    return tileArrays(GeomDataSource(), list(0, from, to), list(1), list(2));
  }
};

// The first rows cut at `cuts` (ascending, none beyond the rows), each chunk
// tiled against all second and third rows: its Tiling and its array form.
struct ArrayChunks {
  std::vector<Tiling> tilings;
  std::vector<TilingArrays> arrays;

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
    for (const TilingArrays& a : arrays) {
      out.push_back(tiling_internal::viewOf(a));
    }
    return out;
  }
};

// The join's runner: `parallel` parts at once, on a few threads.
inline tiling_internal::Runner runner(unsigned parallel) {
  return tiling_internal::Runner{onThreads, parallel};
}

// The C++ name of the first column in which two array results differ, or "".
inline std::string difference(const TilingArrays& a, const TilingArrays& b) {
  std::string found;
  forEachColumn(a, [&](const TilingColumn& column, const auto& x) {
    forEachColumn(b, [&](const TilingColumn& other, const auto& y) {
      if constexpr (std::is_same_v<decltype(x), decltype(y)>) {
        if (&column == &other && found.empty() && x != y) {
          found = column.name;
        }
      }
    });
  });
  return found;
}

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_ARRAYCHUNKS_H
