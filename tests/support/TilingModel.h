// SPDX-License-Identifier: MIT
// A straightforward model of the tiling, and checks of a result against it,
// in either form, for randomized and fuzzed comparisons.
#ifndef VELMORA_TESTS_TILINGMODEL_H
#define VELMORA_TESTS_TILINGMODEL_H

#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "WireModel.h"

namespace Velmora::model {

using WireList = std::vector<const GeomWire*>;
using PointMap = Tiling::PointMap;

// A straightforward rendering of the tiling, for comparison: map lookups on
// every crossing, linear searches for cells and wires.
struct ModelResult {
  // Keyed by a wire's position in its list. A position whose wire crosses nothing gets no entry at
  // all, because rows are created only on a hit.
  PointMap first, second, third;
  // In order of first discovery; a cell's place here is its number everywhere else in the result.
  std::vector<Coordinates> cells;
  // Parallel to `cells`, each row in the order the wires first met the cell.
  std::vector<std::vector<const GeomWire*>> wiresOfCell;
  // Keyed by pointer, not position, so a wire standing at several positions has one entry that
  // gathers the cells of all of them.
  std::map<const GeomWire*, std::vector<std::size_t>> cellsOfWire;
};

inline ModelResult modelTiling(const WireList& first, const WireList& second,
                               const WireList& third) {
  ModelResult r;
  // Returns a number rather than a reference, since `cells` and `wiresOfCell` may reallocate as
  // they grow.
  const auto cellOf = [&](const Coordinates& p) {
    const auto it = std::find(r.cells.begin(), r.cells.end(), p);
    if (it != r.cells.end()) {
      return static_cast<std::size_t>(it - r.cells.begin());
    }
    // Both vectors grow together, so that a new cell's number is valid in each.
    r.cells.push_back(p);
    r.wiresOfCell.emplace_back();
    return r.cells.size() - 1;
  };
  // Records the pair on both sides, each at most once, so repeated wires and repeated crossings
  // leave the order of first meeting unchanged.
  const auto relate = [&](std::size_t cell, const GeomWire* w) {
    auto& ws = r.wiresOfCell[cell];
    if (std::find(ws.begin(), ws.end(), w) == ws.end()) {
      ws.push_back(w);
    }
    auto& cs = r.cellsOfWire[w];
    if (std::find(cs.begin(), cs.end(), cell) == cs.end()) {
      cs.push_back(cell);
    }
  };
  // The loop order fixes the cell numbers and the order in every row: for each first-list wire,
  // the whole second list comes before the third.
  for (std::size_t i = 0; i < first.size(); ++i) {
    const Coordinates a = first[i]->get_coord();
    for (std::size_t j = 0; j < second.size(); ++j) {
      if (const auto p = model::cross(a, second[j]->get_coord())) {
        // Not made distinct: two second-list wires through the same point put it into this row
        // twice.
        r.first[static_cast<int>(i)].push_back(*p);
        r.second[static_cast<int>(j)].push_back(*p);
        const std::size_t c = cellOf(*p);
        relate(c, first[i]);
        relate(c, second[j]);
      }
    }
    for (std::size_t m = 0; m < third.size(); ++m) {
      if (const auto p = model::cross(a, third[m]->get_coord())) {
        auto& mine = r.first[static_cast<int>(i)];
        // Unlike above, a third-list point joins the row only if it is not there yet. With (0, 2,
        // 3) against (5, 0, 3) and then (5, 2, 0), the second list adds (5, 2, 3) to the row, and
        // the third list finds it there and adds it only to its own row.
        if (std::find(mine.begin(), mine.end(), *p) == mine.end()) {
          mine.push_back(*p);
        }
        r.third[static_cast<int>(m)].push_back(*p);
        const std::size_t c = cellOf(*p);
        relate(c, first[i]);
        relate(c, third[m]);
      }
    }
  }
  return r;
}

// The first difference between `t`'s result and the model's, or "" if none.
inline std::string differenceFromModel(const Tiling& t, const ModelResult& m) {
  if (t.get_firstWirePoints() != m.first) return "firstWirePoints";
  if (t.get_secondWirePoints() != m.second) return "secondWirePoints";
  if (t.get_thirdWirePoints() != m.third) return "thirdWirePoints";
  const std::vector<GeomCell>& cells = t.get_cells();
  if (cells.size() != m.cells.size()) return "number of cells";
  // With equal sizes, finding each cell's address below also proves that there are no extra keys.
  if (t.get_cellToWires().size() != cells.size()) return "cellToWires size";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].get_coord() != m.cells[c] || cells[c].index != static_cast<int>(c)) {
      return "cell " + std::to_string(c);
    }
    // The map's keys are addresses of the elements of `cells`, hence the lookup through the
    // reference and not through a copy.
    const auto it = t.get_cellToWires().find(&cells[c]);
    if (it == t.get_cellToWires().end() || it->second != m.wiresOfCell[c]) {
      return "wires of cell " + std::to_string(c);
    }
  }
  if (t.get_wireToCells().size() != m.cellsOfWire.size()) return "wireToCells size";
  for (const auto& [wire, cellNumbers] : m.cellsOfWire) {
    const auto it = t.get_wireToCells().find(wire);
    if (it == t.get_wireToCells().end() || it->second.size() != cellNumbers.size()) {
      return "cells of a wire";
    }
    for (std::size_t k = 0; k < cellNumbers.size(); ++k) {
      // Compares addresses, so the order of a wire's cells counts and each must be the very
      // element of `cells`.
      if (it->second[k] != &cells[cellNumbers[k]]) return "cells of a wire";
    }
  }
  return "";
}

// The first difference between the array form `a` of a tiling of `lists`
// and the model's result, or "" if none: each part as TilingArrays maps it.
inline std::string differenceOfArraysFromModel(const TilingArrays& a, const WireList lists[3],
                                               const ModelResult& m) {
  // Checked first: the later loops index the model's `wiresOfCell` by the cell numbers of `a`.
  if (a.cells != m.cells) return "cells";
  const Tiling::PointMap* maps[3] = {&m.first, &m.second, &m.third};
  for (int l = 0; l < 3; ++l) {
    const TilingArrays::List& list = a.lists[l];
    const std::size_t n = lists[l].size();
    const std::string name = "list " + std::to_string(l);
    // Position i owns the entries from offset i up to offset i + 1, so n positions need n + 1
    // offsets. For two positions with 2 and 1 points the offsets are 0, 2, 3.
    if (list.pointOffsets.size() != n + 1 || list.cellOffsets.size() != n + 1 ||
        list.pointOffsets[0] != 0 || list.cellOffsets[0] != 0 ||
        static_cast<std::size_t>(list.pointOffsets[n]) != list.points.size() ||
        static_cast<std::size_t>(list.cellOffsets[n]) != list.cells.size()) {
      return name + " offsets";
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto found = maps[l]->find(static_cast<int>(i));
      const std::vector<Coordinates> points(list.points.begin() + list.pointOffsets[i],
                                            list.points.begin() + list.pointOffsets[i + 1]);
      // A position missing from the model's map must have an empty slice.
      if (points != (found == maps[l]->end() ? std::vector<Coordinates>{} : found->second)) {
        return name + " points of position " + std::to_string(i);
      }
      // Looked up by wire, so a wire at two positions must show its full list of cells at both.
      const auto wireCells = m.cellsOfWire.find(lists[l][i]);
      std::vector<std::size_t> cells(list.cells.begin() + list.cellOffsets[i],
                                     list.cells.begin() + list.cellOffsets[i + 1]);
      if (cells !=
          (wireCells == m.cellsOfWire.end() ? std::vector<std::size_t>{} : wireCells->second)) {
        return name + " cells of position " + std::to_string(i);
      }
    }
  }
  if (a.cellWireOffsets.size() != a.cells.size() + 1 || a.cellWireOffsets[0] != 0 ||
      static_cast<std::size_t>(a.cellWireOffsets.back()) != a.cellWireLists.size() ||
      a.cellWireLists.size() != a.cellWirePositions.size()) {
    return "cell wire offsets";
  }
  // A wire is named by its first position: the first list first, lower
  // positions first.
  const auto firstPlace = [&](const GeomWire* w) {
    for (std::int8_t l = 0; l < 3; ++l) {
      const auto at = std::find(lists[l].begin(), lists[l].end(), w);
      if (at != lists[l].end()) {
        return std::make_pair(l, static_cast<std::int32_t>(at - lists[l].begin()));
      }
    }
    // A wire in none of the lists; no real place equals this pair.
    return std::make_pair(std::int8_t{-1}, std::int32_t{-1});
  };
  for (std::size_t c = 0; c < a.cells.size(); ++c) {
    const auto from = static_cast<std::size_t>(a.cellWireOffsets[c]);
    const auto to = static_cast<std::size_t>(a.cellWireOffsets[c + 1]);
    // Equal lengths keep `k - from` within the model's row below.
    if (to - from != m.wiresOfCell[c].size()) return "wires of cell " + std::to_string(c);
    for (std::size_t k = from; k < to; ++k) {
      if (std::make_pair(a.cellWireLists[k], a.cellWirePositions[k]) !=
          firstPlace(m.wiresOfCell[c][k - from])) {
        return "wires of cell " + std::to_string(c);
      }
    }
  }
  return "";
}

}  // namespace Velmora::model

#endif  // VELMORA_TESTS_TILINGMODEL_H
