// SPDX-License-Identifier: MIT
// A straightforward model of the tiling, and a check of a result against it,
// for randomized and fuzzed comparisons.
#ifndef VELMORA_TESTS_TILINGMODEL_H
#define VELMORA_TESTS_TILINGMODEL_H

#include <Velmora/Tiling.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "WireModel.h"

namespace Velmora::model {

using WireList = std::vector<const GeomWire*>;
using PointMap = Tiling::PointMap;

// A straightforward rendering of the tiling, for comparison: map lookups on
// every crossing, linear searches for cells and wires.
struct ModelResult {
  PointMap first, second, third;
  std::vector<Coordinates> cells;
  std::vector<std::vector<const GeomWire*>> wiresOfCell;
  std::map<const GeomWire*, std::vector<std::size_t>> cellsOfWire;
};

inline ModelResult modelTiling(const WireList& first, const WireList& second,
                               const WireList& third) {
  ModelResult r;
  const auto cellOf = [&](const Coordinates& p) {
    const auto it = std::find(r.cells.begin(), r.cells.end(), p);
    if (it != r.cells.end()) {
      return static_cast<std::size_t>(it - r.cells.begin());
    }
    r.cells.push_back(p);
    r.wiresOfCell.emplace_back();
    return r.cells.size() - 1;
  };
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
  for (std::size_t i = 0; i < first.size(); ++i) {
    const Coordinates a = first[i]->get_coord();
    for (std::size_t j = 0; j < second.size(); ++j) {
      if (const auto p = model::cross(a, second[j]->get_coord())) {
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
  if (t.get_cellToWires().size() != cells.size()) return "cellToWires size";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].get_coord() != m.cells[c] || cells[c].index != static_cast<int>(c)) {
      return "cell " + std::to_string(c);
    }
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
      if (it->second[k] != &cells[cellNumbers[k]]) return "cells of a wire";
    }
  }
  return "";
}

}  // namespace Velmora::model

#endif  // VELMORA_TESTS_TILINGMODEL_H
