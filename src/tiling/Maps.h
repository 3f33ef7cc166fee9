// SPDX-License-Identifier: MIT
// The maps of a Tiling, made from the array form with the lists it was made
// from (`ArraysView`), for CreateCell, Tiling::fromArrays and tileInChunks.
//
// Each map is built in ranges of its keys, one range per task, each range a
// map of its own with the final keys; the ranges are spliced in key order
// as they are built (`SpliceAsBuilt`; `spliceInOrder` all at once), which
// moves nodes and cannot fail. `mapsOf` is the driver.
#ifndef VELMORA_SRC_TILING_MAPS_H
#define VELMORA_SRC_TILING_MAPS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Numbering.h"
#include "Tasks.h"
#include "Wires.h"

namespace Velmora::tiling_internal {

/// The rows of an array form that every view of it reads alike: a list
/// position's points, a cell's wire count and a row's cells. The views
/// below add how a wire is found from them.
class ArraysRows {
 public:
  explicit ArraysRows(const TilingArrays& arrays) noexcept : arrays_(arrays) {}

  [[nodiscard]] const Column<Coordinates>& cellPoints() const noexcept { return arrays_.cells; }

  /// Calls take(point) for the points of position i of list l, in order.
  template <class Take>
  void points(int l, std::size_t i, Take&& take) const {
    const TilingArrays::List& list = arrays_.lists[l];
    for (auto at = static_cast<std::size_t>(list.pointOffsets[i]);
         at < static_cast<std::size_t>(list.pointOffsets[i + 1]); ++at) {
      take(list.points[at]);
    }
  }
  [[nodiscard]] std::size_t pointCount(int l, std::size_t i) const noexcept {
    const TilingArrays::List& list = arrays_.lists[l];
    return static_cast<std::size_t>(list.pointOffsets[i + 1] - list.pointOffsets[i]);
  }
  [[nodiscard]] std::size_t cellWireCount(std::size_t c) const noexcept {
    return static_cast<std::size_t>(arrays_.cellWireOffsets[c + 1] - arrays_.cellWireOffsets[c]);
  }

 protected:
  /// Calls take(cell number) for the cells of row `at` of list l, in order.
  template <class Take>
  void rowCells(int l, std::size_t at, Take&& take) const {
    const TilingArrays::List& list = arrays_.lists[l];
    for (auto k = static_cast<std::size_t>(list.cellOffsets[at]);
         k < static_cast<std::size_t>(list.cellOffsets[at + 1]); ++k) {
      take(static_cast<std::size_t>(list.cells[k]));
    }
  }
  [[nodiscard]] std::size_t rowCellCount(int l, std::size_t at) const noexcept {
    const TilingArrays::List& list = arrays_.lists[l];
    return static_cast<std::size_t>(list.cellOffsets[at + 1] - list.cellOffsets[at]);
  }

  const TilingArrays& arrays_;
};

/// The maps' source when they are made from the array form and its lists.
class ArraysView : public ArraysRows {
 public:
  /// REQUIRES: `arrays` is a tiling of `lists`; `wires` numbers them.
  ArraysView(const TilingArrays& arrays, const WireList* const lists[3], const WireNumbering& wires)
      : ArraysRows(arrays), lists_(lists), wires_(wires) {}

  [[nodiscard]] const WireNumbering& wires() const noexcept { return wires_; }
  [[nodiscard]] std::size_t listSize(int l) const noexcept { return lists_[l]->size(); }

  /// Calls take(wire) for the distinct wires of cell c, in order.
  template <class Take>
  void cellWires(std::size_t c, Take&& take) const {
    for (auto at = static_cast<std::size_t>(arrays_.cellWireOffsets[c]);
         at < static_cast<std::size_t>(arrays_.cellWireOffsets[c + 1]); ++at) {
      const WireList& list = *lists_[arrays_.cellWireLists[at]];
      take(list[static_cast<std::size_t>(arrays_.cellWirePositions[at])]);
    }
  }

  /// Calls take(cell number) for the distinct cells of wire number w: those
  /// of its first position.
  template <class Take>
  void wireCells(std::size_t w, Take&& take) const {
    const auto [list, at] = firstPlace(w);
    rowCells(list, at, take);
  }
  [[nodiscard]] std::size_t wireCellCount(std::size_t w) const noexcept {
    const auto [list, at] = firstPlace(w);
    return rowCellCount(list, at);
  }

 private:
  [[nodiscard]] WireNumbering::Place firstPlace(std::size_t w) const noexcept {
    return wires_.firstPlace(w, lists_[0]->size(), lists_[1]->size());
  }

  const WireList* const* lists_;
  const WireNumbering& wires_;
};

/// The keys of list l's point map for positions [from, to): a key for each
/// position with points, appended to `map` (which holds only lower keys).
template <class View>
void pointMapRange(const View& view, int l, std::size_t from, std::size_t to,
                   Tiling::PointMap& map) {
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t n = view.pointCount(l, i);
    if (n != 0) {
      std::vector<Coordinates> points;
      points.reserve(n);
      view.points(l, i, [&](const Coordinates& p) { points.push_back(p); });
      map.emplace_hint(map.end(), static_cast<int>(i), std::move(points));
    }
  }
}

/// Appends one cell per point to `cells` (reserved for them, so that no
/// cell moves), `index` set to its number.
inline void appendCells(const Column<Coordinates>& points, std::vector<GeomCell>& cells) {
  for (std::size_t c = 0; c < points.size(); ++c) {
    cells.emplace_back(points[c].x, points[c].y, points[c].z);
    cells.back().index = static_cast<int>(c);  // set_index, without a call per cell
  }
}

/// One cell per point, `index` set to its number.
inline std::vector<GeomCell> makeCells(const Column<Coordinates>& points) {
  std::vector<GeomCell> cells;
  cells.reserve(points.size());
  appendCells(points, cells);
  return cells;
}

/// Cells [from, to) with their wires, appended to `out`; cell c is keyed by
/// `cells + c` (its address, which the keys only compare).
template <class View>
void cellToWiresRange(const View& view, const GeomCell* cells, std::size_t from, std::size_t to,
                      Tiling::CellToWires& out) {
  for (std::size_t c = from; c < to; ++c) {
    std::vector<const GeomWire*> wires(view.cellWireCount(c));
    const GeomWire** next = wires.data();
    view.cellWires(c, [&](const GeomWire* w) { *next++ = w; });
    out.emplace_hint(out.end(), cells + c, std::move(wires));
  }
}

/// Distinct wires [from, to) (in pointer order) that have cells, each with
/// its cells (cell c as `cells + c`), appended to `out`.
template <class View>
void wireToCellsRange(const View& view, const GeomCell* cells, std::size_t from, std::size_t to,
                      Tiling::WireToCells& out) {
  for (std::size_t w = from; w < to; ++w) {
    const std::size_t n = view.wireCellCount(w);
    if (n == 0) {
      continue;
    }
    std::vector<const GeomCell*> wireCells(n);
    const GeomCell** next = wireCells.data();
    view.wireCells(w, [&](std::size_t c) { *next++ = cells + c; });
    out.emplace_hint(out.end(), view.wires().wire[w], std::move(wireCells));
  }
}

/// Moves the nodes of `part`, whose keys are all above those of `out`, to
/// the end of `out` (taking `part` whole when `out` is empty); `part` is
/// left empty. Never throws: nodes move without allocating.
template <class Map>
void spliceAfter(Map& part, Map& out) noexcept {
  if (out.empty()) {
    out.swap(part);
    return;
  }
  while (!part.empty()) {
    out.insert(out.end(), part.extract(part.begin()));
  }
}

/// Moves the nodes of `parts`, each holding only keys above those of the
/// parts before it, into `out` (empty) in order; the parts are left empty.
/// The first part is taken whole. Never throws: nodes move without
/// allocating.
template <class Map>
void spliceInOrder(std::vector<Map>& parts, Map& out) noexcept {
  for (Map& part : parts) {
    spliceAfter(part, out);
  }
}

/// Splices the parts of one map into it in order as their builders finish
/// them, on the builders' threads, one thread at a time: a builder that
/// finishes a part splices it and every finished part after it unless
/// another thread is splicing, which then sees the part (the flags and
/// `busy_` are sequentially consistent, so that a part finished while the
/// splicer lets go is seen by one of the two). `finish` splices what is
/// left once all have been built. Nothing here allocates or throws.
template <class Map>
class SpliceAsBuilt {
 public:
  /// REQUIRES: `parts` as spliceInOrder takes them; `out` empty.
  SpliceAsBuilt(std::vector<Map>& parts, Map& out)
      : parts_(parts), out_(out), built_(parts.size()) {}

  /// Part r is built and its builder no longer touches it.
  void built(std::size_t r) noexcept {
    built_[r].store(true);
    while (nextReady() && !busy_.exchange(true)) {
      for (std::size_t next = next_.load(); next < parts_.size() && built_[next].load(); ++next) {
        splice(parts_[next]);
        next_.store(next + 1);
      }
      busy_.store(false);
    }
  }

  /// Splices the parts not yet spliced; REQUIRES: every part built, no
  /// builder running.
  void finish() noexcept {
    for (std::size_t next = next_.load(); next < parts_.size(); ++next) {
      splice(parts_[next]);
    }
    next_.store(parts_.size());
  }

 private:
  // Whether the next part to splice is built: read by any thread, only to
  // decide whether to try to become the splicer.
  [[nodiscard]] bool nextReady() const noexcept {
    const std::size_t next = next_.load();
    return next < parts_.size() && built_[next].load();
  }

  void splice(Map& part) noexcept { spliceAfter(part, out_); }

  std::vector<Map>& parts_;
  Map& out_;
  std::vector<std::atomic<bool>> built_;
  std::atomic<bool> busy_{false};
  std::atomic<std::size_t> next_{0};  // the next part to splice; written by the splicer
};

/// The maps of a Tiling, as `mapsOf` builds them.
struct Maps {
  Tiling::PointMap points[3];
  std::vector<GeomCell> cells;
  Tiling::CellToWires cellToWires;
  Tiling::WireToCells wireToCells;
};

/// How `mapsOf` cuts its maps into tasks: maps 0-2 the point maps, 3
/// cellToWires, 4 wireToCells, each cut into ranges of its rows (one range
/// per map when the runner runs one task at a time), numbered map by map.
struct MapRanges {
  static constexpr std::size_t kMaps = 5;

  template <class View>
  MapRanges(const View& view, const Runner& runner)
      : rows{view.listSize(0), view.listSize(1), view.listSize(2), view.cellPoints().size(),
             view.wires().wire.size()} {
    const bool oneAtATime = runner.parallel == 1 && runner.watch == nullptr;
    for (std::size_t m = 0; m < kMaps; ++m) {
      parts[m] = oneAtATime ? std::min<std::size_t>(rows[m], 1) : partsFor(rows[m], runner);
      firstTask[m + 1] = firstTask[m] + parts[m];
    }
  }

  /// Task t's map, its range of the map, and the range's rows [from, to).
  [[nodiscard]] std::array<std::size_t, 4> of(std::size_t t) const noexcept {
    std::size_t m = 0;
    while (t >= firstTask[m + 1]) {
      ++m;
    }
    const std::size_t r = t - firstTask[m];
    return {m, r, partBegin(rows[m], parts[m], r), partBegin(rows[m], parts[m], r + 1)};
  }

  std::size_t rows[kMaps];
  std::size_t parts[kMaps];
  std::size_t firstTask[kMaps + 1] = {0};  // firstTask[kMaps]: all the maps' tasks
};

/// The maps that `view` describes, built in ranges through `runner` and
/// spliced. Throws std::bad_alloc (or what the executor throws); nothing is
/// leaked then.
template <class View>
Maps mapsOf(const View& view, const Runner& runner) {
  Maps out;
  // The maps hold the cells' addresses, known once their vector is
  // reserved: the cells themselves (64 bytes each, the largest single
  // write) are made by a task of their own beside the maps' tasks.
  const Column<Coordinates>& points = view.cellPoints();
  out.cells.reserve(points.size());
  const GeomCell* const cells = out.cells.data();

  const MapRanges ranges(view, runner);
  std::vector<Tiling::PointMap> pointParts[3];
  for (std::size_t l = 0; l < 3; ++l) {
    pointParts[l].resize(ranges.parts[l]);
  }
  std::vector<Tiling::CellToWires> cellParts(ranges.parts[3]);
  std::vector<Tiling::WireToCells> wireParts(ranges.parts[4]);
  // Splicing (about 50 ns a node, the cells' map the largest) runs beside
  // the building of the later parts instead of after all of it.
  SpliceAsBuilt<Tiling::PointMap> pointSplices[3] = {{pointParts[0], out.points[0]},
                                                     {pointParts[1], out.points[1]},
                                                     {pointParts[2], out.points[2]}};
  SpliceAsBuilt<Tiling::CellToWires> cellSplice(cellParts, out.cellToWires);
  SpliceAsBuilt<Tiling::WireToCells> wireSplice(wireParts, out.wireToCells);

  // Task 0 makes the cells, so that it starts first; the maps' tasks follow.
  runTasks(ranges.firstTask[MapRanges::kMaps] + 1, runner, [&](std::size_t task) {
    if (task == 0) {
      appendCells(points, out.cells);
      return;
    }
    const auto [m, r, from, to] = ranges.of(task - 1);
    if (m < 3) {
      pointMapRange(view, static_cast<int>(m), from, to, pointParts[m][r]);
      pointSplices[m].built(r);
    } else if (m == 3) {
      cellToWiresRange(view, cells, from, to, cellParts[r]);
      cellSplice.built(r);
    } else {
      wireToCellsRange(view, cells, from, to, wireParts[r]);
      wireSplice.built(r);
    }
  });

  for (SpliceAsBuilt<Tiling::PointMap>& splice : pointSplices) {
    splice.finish();
  }
  cellSplice.finish();
  wireSplice.finish();
  return out;
}

/// The maps of `arrays`, a tiling of `lists`, built through `runner`.
inline Maps mapsOf(const TilingArrays& arrays, const WireList* const lists[3],
                   const Runner& runner) {
  const WireNumbering wires = numberWires(*lists[0], *lists[1], *lists[2]);
  return mapsOf(ArraysView(arrays, lists, wires), runner);
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_MAPS_H
