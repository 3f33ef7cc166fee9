// SPDX-License-Identifier: MIT
// The maps of a Tiling made from its array form and the lists it was made
// from: the one way from the flat result to the pointer-keyed view.
#ifndef VELMORA_SRC_TILING_MAPS_H
#define VELMORA_SRC_TILING_MAPS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Assembly.h"
#include "Numbering.h"

namespace Velmora::tiling_internal {

/// The point map of one list: a key for each position with points.
inline Tiling::PointMap pointMapOf(const TilingArrays::List& list) {
  Tiling::PointMap map;
  const std::size_t n = list.pointOffsets.empty() ? 0 : list.pointOffsets.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto from = static_cast<std::ptrdiff_t>(list.pointOffsets[i]);
    const auto to = static_cast<std::ptrdiff_t>(list.pointOffsets[i + 1]);
    if (from != to) {
      map.emplace_hint(
          map.end(), static_cast<int>(i),
          std::vector<Coordinates>(list.points.begin() + from, list.points.begin() + to));
    }
  }
  return map;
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

/// Each cell with the wires that its (list, position) pairs name.
inline Tiling::CellToWires cellToWiresOf(const TilingArrays& arrays, const WireList* const lists[3],
                                         const std::vector<GeomCell>& cells) {
  Tiling::CellToWires out;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const auto from = static_cast<std::size_t>(arrays.cellWireOffsets[c]);
    const auto to = static_cast<std::size_t>(arrays.cellWireOffsets[c + 1]);
    std::vector<const GeomWire*> wires;
    wires.reserve(to - from);
    for (std::size_t at = from; at < to; ++at) {
      const WireList& list = *lists[arrays.cellWireLists[at]];
      wires.push_back(list[static_cast<std::size_t>(arrays.cellWirePositions[at])]);
    }
    out.emplace_hint(out.end(), &cells[c], std::move(wires));
  }
  return out;
}

/// Each distinct wire with cells, in pointer order, with the cells of its
/// first position.
inline Tiling::WireToCells wireToCellsOf(const TilingArrays& arrays, const WireList* const lists[3],
                                         const std::vector<GeomCell>& cells) {
  const std::size_t n1 = lists[0]->size();
  const std::size_t n2 = lists[1]->size();
  const WireNumbering wires = numberWires(*lists[0], *lists[1], *lists[2]);
  Tiling::WireToCells out;
  for (std::size_t w = 0; w < wires.wire.size(); ++w) {
    std::size_t at = wires.positions[wires.positionsStart[w]];
    const TilingArrays::List* list = &arrays.lists[0];
    if (at >= n1) {
      at -= n1;
      list = at < n2 ? &arrays.lists[1] : &arrays.lists[2];
      at = at < n2 ? at : at - n2;
    }
    const auto from = static_cast<std::size_t>(list->cellOffsets[at]);
    const auto to = static_cast<std::size_t>(list->cellOffsets[at + 1]);
    if (from == to) {
      continue;
    }
    std::vector<const GeomCell*> wireCells;
    wireCells.reserve(to - from);
    for (std::size_t k = from; k < to; ++k) {
      wireCells.push_back(&cells[static_cast<std::size_t>(list->cells[k])]);
    }
    out.emplace_hint(out.end(), wires.wire[w], std::move(wireCells));
  }
  return out;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_MAPS_H
