// SPDX-License-Identifier: MIT
// The maps of a Tiling made from its array form and the lists it was made
// from: the one way from the flat result to the pointer-keyed view.
//
// Each map is built in ranges of its keys, one range per task, each range a
// map of its own with the final keys; the ranges are then spliced in key
// order (`spliceInOrder`), which moves nodes and cannot fail. `mapsOf` is
// the driver.
#ifndef VELMORA_SRC_TILING_MAPS_H
#define VELMORA_SRC_TILING_MAPS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Assembly.h"
#include "Numbering.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

/// The keys of one list's point map for positions [from, to): a key for
/// each position with points, appended to `map` (which holds only lower
/// keys).
inline void pointMapRange(const TilingArrays::List& list, std::size_t from, std::size_t to,
                          Tiling::PointMap& map) {
  for (std::size_t i = from; i < to; ++i) {
    const auto begin = static_cast<std::ptrdiff_t>(list.pointOffsets[i]);
    const auto end = static_cast<std::ptrdiff_t>(list.pointOffsets[i + 1]);
    if (begin != end) {
      map.emplace_hint(
          map.end(), static_cast<int>(i),
          std::vector<Coordinates>(list.points.begin() + begin, list.points.begin() + end));
    }
  }
}

/// One cell per point, `index` set to its number.
inline std::vector<GeomCell> makeCells(const std::vector<Coordinates>& points) {
  std::vector<GeomCell> cells;
  cells.reserve(points.size());
  for (std::size_t c = 0; c < points.size(); ++c) {
    cells.emplace_back(points[c].x, points[c].y, points[c].z);
    cells.back().index = static_cast<int>(c);  // set_index, without a call per cell
  }
  return cells;
}

/// Cells [from, to) with the wires that their (list, position) pairs name,
/// appended to `out`.
inline void cellToWiresRange(const TilingArrays& arrays, const WireList* const lists[3],
                             const std::vector<GeomCell>& cells, std::size_t from, std::size_t to,
                             Tiling::CellToWires& out) {
  for (std::size_t c = from; c < to; ++c) {
    const auto begin = static_cast<std::size_t>(arrays.cellWireOffsets[c]);
    const auto end = static_cast<std::size_t>(arrays.cellWireOffsets[c + 1]);
    std::vector<const GeomWire*> wires;
    wires.reserve(end - begin);
    for (std::size_t at = begin; at < end; ++at) {
      const WireList& list = *lists[arrays.cellWireLists[at]];
      wires.push_back(list[static_cast<std::size_t>(arrays.cellWirePositions[at])]);
    }
    out.emplace_hint(out.end(), &cells[c], std::move(wires));
  }
}

/// Distinct wires [from, to) of `wires` (in pointer order) that have cells,
/// each with the cells of its first position, appended to `out`.
inline void wireToCellsRange(const TilingArrays& arrays, const WireList* const lists[3],
                             const std::vector<GeomCell>& cells, const WireNumbering& wires,
                             std::size_t from, std::size_t to, Tiling::WireToCells& out) {
  const std::size_t n1 = lists[0]->size();
  const std::size_t n2 = lists[1]->size();
  for (std::size_t w = from; w < to; ++w) {
    std::size_t at = wires.positions[wires.positionsStart[w]];
    const TilingArrays::List* list = &arrays.lists[0];
    if (at >= n1) {
      at -= n1;
      list = at < n2 ? &arrays.lists[1] : &arrays.lists[2];
      at = at < n2 ? at : at - n2;
    }
    const auto begin = static_cast<std::size_t>(list->cellOffsets[at]);
    const auto end = static_cast<std::size_t>(list->cellOffsets[at + 1]);
    if (begin == end) {
      continue;
    }
    std::vector<const GeomCell*> wireCells;
    wireCells.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      wireCells.push_back(&cells[static_cast<std::size_t>(list->cells[k])]);
    }
    out.emplace_hint(out.end(), wires.wire[w], std::move(wireCells));
  }
}

/// Moves the nodes of `parts`, each holding only keys above those of the
/// parts before it, into `out` (empty) in order; the parts are left empty.
/// The first part is taken whole. Never throws: nodes move without
/// allocating.
template <class Map>
void spliceInOrder(std::vector<Map>& parts, Map& out) noexcept {
  for (Map& part : parts) {
    if (out.empty()) {
      out.swap(part);
      continue;
    }
    while (!part.empty()) {
      out.insert(out.end(), part.extract(part.begin()));
    }
  }
}

/// The maps of a Tiling, as `mapsOf` builds them.
struct Maps {
  Tiling::PointMap points[3];
  std::vector<GeomCell> cells;
  Tiling::CellToWires cellToWires;
  Tiling::WireToCells wireToCells;
};

/// The maps of `arrays`, a tiling of `lists`, built in ranges through
/// `runner` (one range per map when it runs one task at a time) and
/// spliced. Throws std::bad_alloc (or what the executor throws); nothing
/// is leaked then.
inline Maps mapsOf(const TilingArrays& arrays, const WireList* const lists[3],
                   const Runner& runner) {
  Maps out;
  out.cells = makeCells(arrays.cells);
  const WireNumbering wires = numberWires(*lists[0], *lists[1], *lists[2]);

  // Maps 0-2 the point maps, 3 cellToWires, 4 wireToCells: each cut into
  // ranges of its rows.
  constexpr std::size_t kMaps = 5;
  const std::size_t rows[kMaps] = {lists[0]->size(), lists[1]->size(), lists[2]->size(),
                                   out.cells.size(), wires.wire.size()};
  std::size_t parts[kMaps];
  std::size_t firstTask[kMaps + 1] = {0};
  for (std::size_t m = 0; m < kMaps; ++m) {
    parts[m] = runner.parallel == 1 ? std::min<std::size_t>(rows[m], 1) : partsFor(rows[m], runner);
    firstTask[m + 1] = firstTask[m] + parts[m];
  }
  std::vector<Tiling::PointMap> pointParts[3];
  for (std::size_t l = 0; l < 3; ++l) {
    pointParts[l].resize(parts[l]);
  }
  std::vector<Tiling::CellToWires> cellParts(parts[3]);
  std::vector<Tiling::WireToCells> wireParts(parts[4]);

  runTasks(firstTask[kMaps], runner, [&](std::size_t t) {
    std::size_t m = 0;
    while (t >= firstTask[m + 1]) {
      ++m;
    }
    const std::size_t r = t - firstTask[m];
    const std::size_t from = partBegin(rows[m], parts[m], r);
    const std::size_t to = partBegin(rows[m], parts[m], r + 1);
    if (m < 3) {
      pointMapRange(arrays.lists[m], from, to, pointParts[m][r]);
    } else if (m == 3) {
      cellToWiresRange(arrays, lists, out.cells, from, to, cellParts[r]);
    } else {
      wireToCellsRange(arrays, lists, out.cells, wires, from, to, wireParts[r]);
    }
  });

  for (std::size_t l = 0; l < 3; ++l) {
    spliceInOrder(pointParts[l], out.points[l]);
  }
  spliceInOrder(cellParts, out.cellToWires);
  spliceInOrder(wireParts, out.wireToCells);
  return out;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_MAPS_H
