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

// Each cell's wires, named by their rows in the wire list, in one walk of
// the cells' map (its nodes are the chunk's largest part): its entries are
// as many as the wires' cells, which size the rows (grown should they not
// be). The rows are looked up in batches, whose misses in the table
// overlap.
void cellWireRows(const Tiling& chunk, const WireRows& rowOf, TilingArrays& a) {
  const GeomCell* const cells = chunk.get_cells().data();
  std::size_t pairs = 0;
  for (const auto& entry : chunk.get_wireToCells()) {
    pairs += entry.second.size();
  }
  Column<std::int32_t>& positions = a.cellWirePositions;
  positions.resize(pairs);
  a.cellWireOffsets.resize(a.cells.size() + 1);
  a.cellWireOffsets[0] = 0;
  constexpr std::size_t kBatch = 64;
  const GeomWire* batch[kBatch];
  std::size_t at = 0;       // the entries placed
  std::size_t written = 0;  // the entries whose rows are written: those before the batch
  const auto flush = [&] {
    rowOf.rowsOf(batch, at - written, positions.data() + written);
    written = at;
  };
  std::size_t row = 0;
  for (const auto& [cell, itsWires] : chunk.get_cellToWires()) {
    for (const auto c = static_cast<std::size_t>(cell - cells); row < c; ++row) {
      a.cellWireOffsets[row + 1] = static_cast<std::int64_t>(at);
    }
    for (const GeomWire* wire : itsWires) {
      if (at - written == kBatch) {
        flush();
      }
      if (at == positions.size()) {
        positions.resize(2 * at + kBatch);
      }
      batch[at++ - written] = wire;
    }
    a.cellWireOffsets[++row] = static_cast<std::int64_t>(at);
  }
  flush();
  positions.resize(at);
  for (; row < a.cells.size(); ++row) {
    a.cellWireOffsets[row + 1] = static_cast<std::int64_t>(at);
  }
  a.cellWireLists.assign(at, static_cast<std::int8_t>(kWireList));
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
    : ArraysRows(joined),
      form_(form),
      positions_{firstTotal, form.positions[1], form.positions[2]} {}

namespace {

// The length of row i of list l in a chunk's form: its points, or with
// `cells`, its cells.
std::size_t rowLength(const TilingArrays& form, int l, std::size_t i, bool cells) noexcept {
  const Column<std::int64_t>& o = cells ? form.lists[l].cellOffsets : form.lists[l].pointOffsets;
  return static_cast<std::size_t>(o[i + 1] - o[i]);
}

// The number of the first chunk whose row i of list l holds something, and
// the row's length there (0 and 0 when none does).
std::pair<std::uint32_t, std::size_t> firstPiece(const JoinForm& form, int l, std::size_t i,
                                                 bool cells) noexcept {
  for (std::size_t k = 0; k < form.chunks.size(); ++k) {
    const std::size_t length = rowLength(form.chunks[k], l, i, cells);
    if (length != 0) {
      return {static_cast<std::uint32_t>(k), length};
    }
  }
  return {0, 0};
}

// Which point rows a chunk's node holds, the others made here. A row of
// the first list is its one chunk's row; a partner's row is held by its
// first piece's node when no other chunk adds to it.
void planPoints(PreparedJoin& p, const JoinedView& view) {
  for (int l = 0; l < 3; ++l) {
    const std::size_t rows = view.listSize(l);
    if (l != 0) {
      p.pointSource[l].assign(rows, PreparedJoin::kFresh);
    }
    RangeWalk chunkOf(p.firstBase);
    Tiling::PointMap& fresh = p.fresh.points[l];
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t n = view.pointCount(l, i);
      if (n == 0) {
        continue;
      }
      std::size_t length = 0;
      if (l == 0) {
        const std::size_t k = chunkOf(i);
        length = rowLength(p.form.chunks[k], 0, i - p.firstBase[k], false);
      } else {
        const auto [k, pieceLength] = firstPiece(p.form, l, i, false);
        length = pieceLength;
        p.pointSource[l][i] = n <= length ? k : PreparedJoin::kFresh;
      }
      if (n > length) {
        std::vector<Coordinates> points;
        points.reserve(n);
        view.points(l, i, [&](const Coordinates& q) { points.push_back(q); });
        fresh.emplace_hint(fresh.end(), static_cast<int>(i), std::move(points));
      }
    }
  }
}

// Which cells' wires their first find's node holds: all but a shared cell
// to which a later find adds wires.
void planCells(PreparedJoin& p, const JoinedView& view) {
  const std::size_t count = p.shared.cellCount;
  if (count == 0) {
    return;
  }
  Tiling::CellToWires& fresh = p.fresh.cellToWires;
  OwnCells own(p.shared, 0);
  for (std::size_t n = 0; n < count; ++n) {
    const Column<std::int64_t>& o = p.form.chunks[own.chunk()].cellWireOffsets;
    const std::size_t c = own.cell();
    const auto length = static_cast<std::size_t>(o[c + 1] - o[c]);
    const std::size_t wires = view.cellWireCount(n);
    if (length == 0 || wires > length) {
      std::vector<const GeomWire*> its(wires);
      const GeomWire** next = its.data();
      view.cellWires(n, [&](const GeomWire* w) { *next++ = w; });
      fresh.emplace_hint(fresh.end(), p.cells.data() + n, std::move(its));
    }
    if (n + 1 < count) {
      own.step();
    }
  }
}

// Which wires' cells a chunk's node holds: a wire with cells in one chunk.
void planWires(PreparedJoin& p, const JoinedView& view) {
  const std::size_t wires = view.wires().wire.size();
  p.wireSource.assign(wires, PreparedJoin::kFresh);
  Tiling::WireToCells& fresh = p.fresh.wireToCells;
  for (std::size_t w = 0; w < wires; ++w) {
    const std::size_t n = view.wireCellCount(w);
    if (n == 0) {
      continue;
    }
    const auto [k, length] = firstPiece(p.form, kWireList, p.form.positions[kWireList] + w, true);
    if (n <= length) {
      p.wireSource[w] = k;
      continue;
    }
    std::vector<const GeomCell*> its(n);
    const GeomCell** next = its.data();
    view.wireCells(w, [&](std::size_t c) { *next++ = p.cells.data() + c; });
    fresh.emplace_hint(fresh.end(), view.wires().wire[w], std::move(its));
  }
}

// The node of `key` in `from`, taken out; the nodes below it are spare and
// released. REQUIRES: `from` holds `key`.
template <class Map>
typename Map::node_type nodeOf(Map& from, const typename Map::key_type& key) noexcept {
  while (from.key_comp()(from.begin()->first, key)) {
    from.erase(from.begin());
  }
  return from.extract(from.begin());
}

// Whether the next fresh entry is the one of `key`.
template <class Map>
bool freshAt(const Map& fresh, const typename Map::key_type& key) noexcept {
  return !fresh.empty() && !fresh.key_comp()(key, fresh.begin()->first);
}

// `values` cut to `n` (no more than it holds, so nothing is allocated), and
// filled by `fill(first value)`.
template <class T, class Fill>
void writeOver(std::vector<T>& values, std::size_t n, Fill&& fill) noexcept {
  values.resize(n);
  fill(values.data());
}

}  // namespace

PreparedJoin prepareJoin(const std::vector<Tiling>& chunks, const Runner& workers) {
  PreparedJoin p;
  p.form = joinFormOf(chunks);
  p.firstBase.assign(chunks.size() + 1, 0);
  std::vector<ChunkView> views;
  views.reserve(p.form.chunks.size());
  for (std::size_t k = 0; k < p.form.chunks.size(); ++k) {
    views.push_back(viewOf(p.form.chunks[k]));
    p.firstBase[k + 1] = p.firstBase[k] + views.back().lists[0].wires();
  }
  p.joined = joinTrusted(views, workers, &p.shared);
  views.clear();
  // The plans read only the forms' offsets: the rest is released first, so
  // that the storage made next can take its place.
  for (TilingArrays& form : p.form.chunks) {
    Column<Coordinates>().swap(form.cells);
    for (TilingArrays::List& list : form.lists) {
      Column<Coordinates>().swap(list.points);
      Column<std::int32_t>().swap(list.cells);
    }
    Column<std::int8_t>().swap(form.cellWireLists);
    Column<std::int32_t>().swap(form.cellWirePositions);
  }
  p.cells = makeCells(p.joined.cells);
  const JoinedView view = p.view();
  planPoints(p, view);
  planCells(p, view);
  planWires(p, view);
  std::vector<TilingArrays>().swap(p.form.chunks);  // only the joined form is read from here on
  return p;
}

Maps mapsInNodes(PreparedJoin& p, std::vector<Maps>& chunks) noexcept {
  const JoinedView view = p.view();
  Maps out;
  for (int l = 0; l < 3; ++l) {
    Tiling::PointMap& to = out.points[l];
    Tiling::PointMap& fresh = p.fresh.points[l];
    RangeWalk chunkOf(p.firstBase);
    for (std::size_t i = 0; i < view.listSize(l); ++i) {
      const std::size_t n = view.pointCount(l, i);
      const auto key = static_cast<int>(i);
      if (n == 0) {
        continue;
      }
      if (freshAt(fresh, key)) {
        to.insert(to.end(), fresh.extract(fresh.begin()));
        continue;
      }
      std::size_t k = p.pointSource[l].empty() ? 0 : p.pointSource[l][i];
      int at = key;
      if (l == 0) {
        k = chunkOf(i);
        at = static_cast<int>(i - p.firstBase[k]);
      }
      auto node = nodeOf(chunks[k].points[l], at);
      node.key() = key;
      writeOver(node.mapped(), n, [&](Coordinates* o) {
        view.points(l, i, [&](const Coordinates& q) { *o++ = q; });
      });
      to.insert(to.end(), std::move(node));
    }
  }

  const GeomCell* const cells = p.cells.data();
  if (p.shared.cellCount != 0) {
    OwnCells own(p.shared, 0);
    for (std::size_t c = 0; c < p.shared.cellCount; ++c) {
      if (freshAt(p.fresh.cellToWires, cells + c)) {
        out.cellToWires.insert(out.cellToWires.end(),
                               p.fresh.cellToWires.extract(p.fresh.cellToWires.begin()));
      } else {
        Maps& from = chunks[own.chunk()];
        auto node = nodeOf(from.cellToWires, from.cells.data() + own.cell());
        node.key() = cells + c;
        writeOver(node.mapped(), view.cellWireCount(c), [&](const GeomWire** o) {
          view.cellWires(c, [&](const GeomWire* w) { *o++ = w; });
        });
        out.cellToWires.insert(out.cellToWires.end(), std::move(node));
      }
      if (c + 1 < p.shared.cellCount) {
        own.step();
      }
    }
  }

  for (std::size_t w = 0; w < view.wires().wire.size(); ++w) {
    const std::size_t n = view.wireCellCount(w);
    const GeomWire* const wire = view.wires().wire[w];
    if (n == 0) {
      continue;
    }
    if (freshAt(p.fresh.wireToCells, wire)) {
      out.wireToCells.insert(out.wireToCells.end(),
                             p.fresh.wireToCells.extract(p.fresh.wireToCells.begin()));
      continue;
    }
    auto node = nodeOf(chunks[p.wireSource[w]].wireToCells, wire);
    writeOver(node.mapped(), n, [&](const GeomCell** o) {
      view.wireCells(w, [&](std::size_t c) { *o++ = cells + c; });
    });
    out.wireToCells.insert(out.wireToCells.end(), std::move(node));
  }

  out.cells.swap(p.cells);
  for (Maps& chunk : chunks) {
    chunk = Maps();  // the spare nodes, and the chunk's cells
  }
  return out;
}

}  // namespace Velmora::tiling_internal
