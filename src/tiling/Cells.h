// SPDX-License-Identifier: MIT
// The cells of a tiling alone: the probe of the indexed engine with each
// point only looked up in a cell table, whole or in parts of the first
// list. A part keeps the cells it finds before every earlier part, in the
// order it finds them, which is their order in the whole result.
#ifndef VELMORA_SRC_TILING_CELLS_H
#define VELMORA_SRC_TILING_CELLS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/TilingArrays.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "Numbering.h"
#include "PartnerIndex.h"
#include "Probe.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

/// Probes first-list rows [begin, end) against the partners in the order of
/// the indexed engine, numbering each point in `cells`, and calls
/// `found(point)` for each point that is new to the table. With a watch,
/// every kRowsPerReport rows are counted to its phase, and Cancelled is
/// thrown between rows once it has stopped.
template <class Cells, class Found>
void probeCells(const GeomDataSource& source, const WireList& first, std::size_t begin,
                std::size_t end, const WireList& second, const WireList& third,
                const PartnerIndex& secondIndex, const PartnerIndex& thirdIndex, Cells& cells,
                Watch* watch, Found&& found) {
  std::size_t row = 0;
  const auto take = [&](const GeomWire& wire, const GeomWire& partner) {
    Coordinates point{-1, -1, -1};
    if (source.wiresCrossCoord(wire, partner, point)) {
      const std::size_t known = cells.points().size();
      cells.find_or_add(point);
      if (cells.points().size() != known) {
        found(point);
      }
    }
  };
  for (std::size_t i = begin; i < end; ++i) {
    if (watch != nullptr && row % kRowsPerReport == 0 && row != 0) {
      watch->step(kRowsPerReport);
    }
    ++row;
    const GeomWire& wire = *first[i];
    secondIndex.forCandidates(wire, [&](std::uint32_t j) { take(wire, *second[j]); });
    thirdIndex.forCandidates(wire, [&](std::uint32_t m) { take(wire, *third[m]); });
  }
  if (watch != nullptr && row != 0) {
    watch->step((row - 1) % kRowsPerReport + 1);  // the rows since the last report
  }
}

/// Runs `engine(cells)` with the cell table that suits `box` and the
/// `candidates` pairs to be tested (the dense table when the box holds no
/// more points than that, as the array form chooses), and returns the
/// table's points. Throws std::bad_alloc when the candidates cannot be
/// numbered in 32 bits or storage runs out; what the engine throws.
template <class Engine>
std::vector<Coordinates> withCellsTable(const Box& box, std::uint64_t candidates, Engine&& engine) {
  if (candidates > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // as the array form, whose crossings are numbered in 32 bits
  }
  if (const std::size_t entries = denseEntries(box, candidates, candidates); entries != 0) {
    DenseCells cells(box, entries);
    engine(cells);
    return std::move(cells.points());
  }
  HashedCells cells;
  engine(cells);
  return std::move(cells.points());
}

/// The cells of the three lists on the calling thread, first found first.
inline std::vector<Coordinates> cellsAlone(const GeomDataSource& source, const WireList& first,
                                           const WireList& second, const WireList& third,
                                           Watch* watch) {
  const PartnerIndex secondIndex(second);
  const PartnerIndex thirdIndex(third);
  Box box;
  box.cover(first);
  box.cover(second);
  box.cover(third);
  return withCellsTable(box, crossingCount(first, secondIndex, thirdIndex), [&](auto& cells) {
    probeCells(source, first, 0, first.size(), second, third, secondIndex, thirdIndex, cells, watch,
               [](const Coordinates&) {});
  });
}

/// The cells of the three lists in `parallel` parts through `executor`, as
/// `tileCells` in parts. With a watch, phase "tile" is begun by the caller;
/// "write" follows (one step per part). Throws std::bad_alloc; Cancelled
/// once the watch has stopped; what the executor throws.
std::vector<Coordinates> cellsInParts(const GeomDataSource& source, const WireList& first,
                                      const WireList& second, const WireList& third,
                                      std::size_t parallel, const TaskExecutor& executor,
                                      Watch* watch);

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_CELLS_H
