// SPDX-License-Identifier: MIT
// The cells of a tiling alone: the probe (probeRows) with each point only
// looked up in a cell table, whole or in parts of the first list. A part keeps the cells it finds
// before every earlier part, in the order it finds them, which is their order in the whole result.
#ifndef VELMORA_SRC_TILING_CELLS_H
#define VELMORA_SRC_TILING_CELLS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Lines.h"
#include "Numbering.h"
#include "PartnerIndex.h"
#include "Parts.h"
#include "Probe.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

/// Cell numbers for lists whose every point is found by one first-list row
/// alone (the first list of one axis, no line of it at two positions): the
/// points of two rows are then distinct, so a point is new when its row has
/// not found it yet. One stamp per coordinate along the rows' axis, over
/// the partners' extent, marked with the row: a table of the size of a row,
/// not of the box.
class RowStampCells : public CellPoints {
 public:
  /// REQUIRES: the partners' positive coordinates along `axis` lie in [lo,
  /// lo + extent).
  RowStampCells(int axis, int lo, std::size_t extent) : axis_(axis), lo_(lo), stamps_(extent, 0) {}

  /// The row (counted from 0) whose points come next.
  void beginRow(std::size_t row) noexcept { stamp_ = static_cast<std::uint32_t>(row + 1); }

  /// Notes `p`, of the current row, as a cell, a new one if the row has not
  /// found it yet.
  void find_or_add(const Coordinates& p) {
    std::uint32_t& stamp = stamps_[static_cast<std::size_t>(componentOf(p, axis_) - lo_)];
    if (stamp != stamp_) {
      stamp = stamp_;
      addCell(p);
    }
  }

  /// The table for rows `first` against the partners boxed by `partners`,
  /// when every point is found by one row alone and the extent is at most
  /// `limit`; else none (extent 0).
  struct Shape {
    int axis = -1;
    int lo = 0;
    std::size_t extent = 0;
  };
  [[nodiscard]] static Shape shapeFor(const WireList& first, const Box& partners,
                                      std::uint64_t limit) {
    Shape shape;
    shape.axis = soleAxisOneWirePerLine(first);
    if (shape.axis < 0) {
      return Shape{};
    }
    const int lo = componentOf(partners.lo, shape.axis);
    const int hi = componentOf(partners.hi, shape.axis);
    if (hi < lo) {
      return Shape{};
    }
    const std::uint64_t extent =
        static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    if (extent > limit) {
      return Shape{};
    }
    shape.lo = lo;
    shape.extent = static_cast<std::size_t>(extent);
    return shape;
  }

 private:
  int axis_;
  int lo_;
  std::uint32_t stamp_ = 0;
  std::vector<std::uint32_t> stamps_;
};

/// Probes first-list rows [begin, end) (probeRows), numbering each
/// crossing point in `cells`, and calls `found(point)` for each point that
/// is new to the table. With a watch, as probeRows.
template <class Cells, class Found>
void probeCells(const GeomDataSource& source, const WireList& first, std::size_t begin,
                std::size_t end, const PartnerIndex& second, const PartnerIndex& third,
                Cells& cells, Watch* watch, Found&& found) {
  probeRows(
      source, first, begin, end, second, third, watch,
      [&](std::size_t i) {
        if constexpr (std::is_same_v<Cells, RowStampCells>) {
          cells.beginRow(i);
        }
      },
      [&](const Coordinates& point, std::uint32_t /*position*/, bool /*third*/) {
        const std::size_t known = cells.points().size();
        cells.find_or_add(point);
        if (cells.points().size() != known) {
          found(point);
        }
      });
}

/// Runs `engine(cells)` with the cell table that suits `box` and the
/// `candidates` pairs to be tested (the dense table when the box holds no
/// more points than that, as the array form chooses), and returns the
/// table's points. Throws std::bad_alloc when the candidates cannot be
/// numbered in 32 bits or storage runs out; what the engine throws.
template <class Engine>
Column<Coordinates> withCellsTable(const WireList& rows, const Box& box, const Box& partners,
                                   std::uint64_t candidates, Engine&& engine) {
  if (candidates > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // as the array form, whose crossings are numbered in 32 bits
  }
  if (const RowStampCells::Shape shape = RowStampCells::shapeFor(rows, partners, candidates);
      shape.extent != 0) {
    RowStampCells cells(shape.axis, shape.lo, shape.extent);
    cells.points().reserve(static_cast<std::size_t>(candidates));
    engine(cells);
    return std::move(cells.points());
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
inline Column<Coordinates> cellsAlone(const GeomDataSource& source, const WireList& first,
                                      const WireList& second, const WireList& third, Watch* watch) {
  const PartnerIndex packedSecond(second);
  const PartnerIndex packedThird(third);
  Box partners;
  partners.cover(second);
  partners.cover(third);
  Box box = partners;
  box.cover(first);
  const std::uint64_t candidates = crossingCount(first, packedSecond, packedThird);
  return withCellsTable(first, box, partners, candidates, [&](auto& cells) {
    probeCells(source, first, 0, first.size(), packedSecond, packedThird, cells, watch,
               [](const Coordinates&) {});
  });
}

/// The cells of the three lists in `parallel` parts through `executor`, as
/// `tileCells` in parts. With a watch, phase "tile" is begun by the caller;
/// "write" follows (one step per part). Throws std::bad_alloc; Cancelled
/// once the watch has stopped; what the executor throws.
Column<Coordinates> cellsInParts(const GeomDataSource& source, const WireList& first,
                                 const WireList& second, const WireList& third,
                                 std::size_t parallel, const TaskExecutor& executor, Watch* watch);

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_CELLS_H
