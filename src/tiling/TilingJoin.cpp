// SPDX-License-Identifier: MIT
#include "TilingJoin.h"

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "ArrayJoin.h"
#include "Numbering.h"

namespace Velmora::tiling_internal {

namespace {

Column<Coordinates> cellPointsOf(const std::vector<GeomCell>& cells) {
  Column<Coordinates> points(cells.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    points[c] = cells[c].get_coord();
  }
  return points;
}

// The rows of `map`'s keys among `rows` positions, then `extra` empty rows:
// the points of each, in order.
void pointRows(const Tiling::PointMap& map, std::size_t rows, std::size_t extra,
               TilingArrays::List& list) {
  std::size_t total = 0;
  for (const auto& entry : map) {
    total += entry.second.size();
  }
  list.points.resize(total);
  list.pointOffsets.resize(rows + extra + 1);
  list.pointOffsets[0] = 0;
  std::size_t row = 0;
  std::int64_t at = 0;
  for (const auto& [key, points] : map) {
    for (; row < static_cast<std::size_t>(key); ++row) {
      list.pointOffsets[row + 1] = at;
    }
    std::copy(points.begin(), points.end(), list.points.begin() + at);
    at += static_cast<std::int64_t>(points.size());
    list.pointOffsets[++row] = at;
  }
  for (; row < rows + extra; ++row) {
    list.pointOffsets[row + 1] = at;
  }
}

// The cell numbers of a chunk's points. A point is most often the next
// cell not yet met (cells are numbered as the first list finds them), else
// it is looked up in a table made when first needed.
class CellOfPoint {
 public:
  explicit CellOfPoint(const Column<Coordinates>& cells) : cells_(cells) {}

  /// The number of the cell at p, which must be one of the cells.
  std::int32_t operator()(const Coordinates& p) {
    if (next_ < cells_.size() && cells_[next_] == p) {
      return static_cast<std::int32_t>(next_++);
    }
    if (table_.points().empty()) {
      table_ = HashedCells(cells_.size());
      for (const Coordinates& cell : cells_) {
        (void)table_.find_or_add(cell);
      }
    }
    return static_cast<std::int32_t>(table_.find_or_add(p));
  }

 private:
  const Column<Coordinates>& cells_;
  std::size_t next_ = 0;
  HashedCells table_;
};

// The first list's cell rows: the distinct cells of each row's points, in
// order.
void firstCellRows(TilingArrays& a) {
  TilingArrays::List& list = a.lists[0];
  const std::size_t rows = list.pointOffsets.size() - 1;
  list.cellOffsets.resize(rows + 1);
  list.cellOffsets[0] = 0;
  list.cells.reserve(list.points.size());
  CellOfPoint cellOf(a.cells);
  std::vector<std::uint32_t> rowOf(a.cells.size(), 0);  // the last row + 1 that holds a cell
  for (std::size_t i = 0; i < rows; ++i) {
    for (auto e = static_cast<std::size_t>(list.pointOffsets[i]);
         e < static_cast<std::size_t>(list.pointOffsets[i + 1]); ++e) {
      const std::int32_t c = cellOf(list.points[e]);
      std::uint32_t& mark = rowOf[static_cast<std::size_t>(c)];
      if (mark != static_cast<std::uint32_t>(i + 1)) {
        mark = static_cast<std::uint32_t>(i + 1);
        list.cells.push_back(c);
      }
    }
    list.cellOffsets[i + 1] = static_cast<std::int64_t>(list.cells.size());
  }
}

}  // namespace

WireRows::WireRows(const std::vector<const GeomWire*>& wires, std::size_t before) {
  std::size_t size = 16;
  while (size < 2 * wires.size()) {
    size *= 2;
  }
  slots_.assign(size, Slot{nullptr, 0});
  mask_ = size - 1;
  for (std::size_t w = 0; w < wires.size(); ++w) {
    std::size_t at = home(wires[w]);
    while (slots_[at].wire != nullptr) {
      at = (at + 1) & mask_;
    }
    slots_[at] = Slot{wires[w], static_cast<std::int32_t>(before + w)};
  }
}

namespace {

// The cell rows of a partner list: none for its `before` own positions,
// then the cells of each wire of `wires` in the chunk.
void wireCellRows(const Tiling& chunk, const std::vector<const GeomWire*>& wires,
                  std::size_t before, TilingArrays::List& list) {
  const GeomCell* const cells = chunk.get_cells().data();
  std::size_t total = 0;
  for (const auto& entry : chunk.get_wireToCells()) {
    total += entry.second.size();
  }
  list.cells.resize(total);
  list.cellOffsets.assign(before + wires.size() + 1, 0);
  std::size_t row = before;  // rows up to here are set
  std::int64_t at = 0;
  auto next = wires.begin();  // both ascending
  for (const auto& [wire, itsCells] : chunk.get_wireToCells()) {
    next = std::lower_bound(next, wires.end(), wire);
    const auto w = before + static_cast<std::size_t>(next - wires.begin());
    for (; row < w; ++row) {
      list.cellOffsets[row + 1] = at;
    }
    for (const GeomCell* cell : itsCells) {
      list.cells[static_cast<std::size_t>(at++)] = static_cast<std::int32_t>(cell - cells);
    }
    list.cellOffsets[++row] = at;
  }
  for (; row < before + wires.size(); ++row) {
    list.cellOffsets[row + 1] = at;
  }
}

// Each cell's wires, named by their rows in the wire list.
void cellWireRows(const Tiling& chunk, const WireRows& rowOf, TilingArrays& a) {
  const GeomCell* const cells = chunk.get_cells().data();
  std::size_t total = 0;
  for (const auto& entry : chunk.get_cellToWires()) {
    total += entry.second.size();
  }
  a.cellWireLists.assign(total, static_cast<std::int8_t>(kWireList));
  a.cellWirePositions.resize(total);
  a.cellWireOffsets.assign(a.cells.size() + 1, 0);
  std::size_t row = 0;
  std::int64_t at = 0;
  for (const auto& [cell, itsWires] : chunk.get_cellToWires()) {
    for (const auto c = static_cast<std::size_t>(cell - cells); row < c; ++row) {
      a.cellWireOffsets[row + 1] = at;
    }
    for (const GeomWire* wire : itsWires) {
      a.cellWirePositions[static_cast<std::size_t>(at++)] = rowOf(wire);
    }
    a.cellWireOffsets[++row] = at;
  }
  for (; row < a.cells.size(); ++row) {
    a.cellWireOffsets[row + 1] = at;
  }
}

}  // namespace

std::vector<const GeomWire*> wiresOf(const std::vector<Tiling>& chunks, std::size_t before) {
  std::vector<const GeomWire*> wires;
  for (const Tiling& chunk : chunks) {
    for (const auto& entry : chunk.get_wireToCells()) {
      wires.push_back(entry.first);
    }
  }
  std::sort(wires.begin(), wires.end());
  wires.erase(std::unique(wires.begin(), wires.end()), wires.end());
  if (wires.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - before) {
    throw std::bad_alloc();  // the wires' rows would not fit 32-bit positions
  }
  return wires;
}

TilingArrays formOf(const Tiling& chunk, const std::vector<const GeomWire*>& wires,
                    const WireRows& rowOf) {
  const Tiling::ListLengths n = chunk.get_listLengths();
  const Tiling::PointMap* const maps[3] = {
      &chunk.get_firstWirePoints(), &chunk.get_secondWirePoints(), &chunk.get_thirdWirePoints()};
  const std::size_t positions[3] = {n.first, n.second, n.third};
  TilingArrays a;
  a.cells = cellPointsOf(chunk.get_cells());
  for (int l = 0; l < 3; ++l) {
    pointRows(*maps[l], positions[l], l == kWireList ? wires.size() : 0, a.lists[l]);
  }
  firstCellRows(a);
  wireCellRows(chunk, wires, positions[kWireList], a.lists[kWireList]);
  for (int l = 1; l < 3; ++l) {
    if (l != kWireList) {
      a.lists[l].cellOffsets.assign(positions[l] + 1, 0);
    }
  }
  cellWireRows(chunk, rowOf, a);
  return a;
}

JoinForm joinFormOf(const std::vector<Tiling>& chunks) {
  JoinForm form;
  if (chunks.empty()) {
    return form;
  }
  const Tiling::ListLengths lead = chunks.front().get_listLengths();
  form.positions[1] = lead.second;
  form.positions[2] = lead.third;
  form.wires.wire = wiresOf(chunks, form.positions[kWireList]);
  const WireRows rowOf(form.wires.wire, form.positions[kWireList]);
  form.chunks.reserve(chunks.size());
  for (const Tiling& chunk : chunks) {
    form.chunks.push_back(formOf(chunk, form.wires.wire, rowOf));
  }
  return form;
}

JoinedView::JoinedView(const TilingArrays& joined, const JoinForm& form,
                       std::size_t firstTotal) noexcept
    : joined_(joined), form_(form), positions_{firstTotal, form.positions[1], form.positions[2]} {}

Maps joinTilings(const std::vector<Tiling>& chunks, const Runner& workers) {
  JoinForm form = joinFormOf(chunks);
  std::vector<ChunkView> views;
  views.reserve(form.chunks.size());
  std::size_t firstTotal = 0;
  for (const TilingArrays& chunk : form.chunks) {
    views.push_back(viewOf(chunk));
    firstTotal += views.back().lists[0].wires();
  }
  const TilingArrays joined = joinTrusted(views, workers);
  views.clear();
  std::vector<TilingArrays>().swap(form.chunks);  // only the joined form is read from here on
  return mapsOf(JoinedView(joined, form, firstTotal), workers);
}

}  // namespace Velmora::tiling_internal
