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

// A chunk's partner and wire map entries in key order, and the sizes of
// their values, gathered in the one walk of each map that the form makes
// (a walk follows the nodes' links, which scatter over memory).
struct MapEntries {
  std::vector<const Tiling::PointMap::value_type*> points[3];  ///< lists 1 and 2
  std::size_t pointCount[3] = {0, 0, 0};
  std::vector<const Tiling::WireToCells::value_type*> wires;
  std::size_t wireCells = 0;
};

// The rows of a map's `entries` among `rows` positions, then `extra` empty
// rows: the points of each that `holders` (per position) gives to several
// chunks, in order (`points` of them at most); the other rows empty.
void pointRows(const std::vector<const Tiling::PointMap::value_type*>& entries, std::size_t rows,
               std::size_t extra, const std::vector<std::uint32_t>& holders, std::size_t points,
               TilingArrays::List& list) {
  list.points.resize(points);  // its pages untouched beyond those written
  list.pointOffsets.resize(rows + extra + 1);
  list.pointOffsets[0] = 0;
  std::size_t row = 0;
  std::int64_t at = 0;
  for (const auto* entry : entries) {
    const auto& [key, its] = *entry;
    if (holders[static_cast<std::size_t>(key)] != kSeveralChunks) {
      continue;
    }
    for (; row < static_cast<std::size_t>(key); ++row) {
      list.pointOffsets[row + 1] = at;
    }
    std::copy(its.begin(), its.end(), list.points.begin() + at);
    at += static_cast<std::int64_t>(its.size());
    list.pointOffsets[++row] = at;
  }
  for (; row < rows + extra; ++row) {
    list.pointOffsets[row + 1] = at;
  }
  list.points.resize(static_cast<std::size_t>(at));
}

// The distinct cells of each first-list row of a chunk, from its points.
// Cells are numbered as the first list finds them, so a point is most
// often the next cell not yet met, which no row holds before; any other
// point is looked up in a table made when first needed, and is a repeat
// when the row met it in order or marked it (the marks, one per cell, made
// with the table; a cell met in order is checked against them too, should
// the numbering not follow the rows).
class RowCellsOf {
 public:
  explicit RowCellsOf(const Column<Coordinates>& cells) : cells_(cells) {}

  /// From here on, the points of row `row` (rows ascending).
  void startRow(std::size_t row) noexcept {
    rowStart_ = next_;
    stamp_ = static_cast<std::uint32_t>(row + 1);
  }

  /// The number of the cell at p (one of the cells), or -1 when the row
  /// holds it already.
  std::int32_t take(const Coordinates& p) {
    if (next_ < cells_.size() && cells_[next_] == p) {
      const std::size_t c = next_++;  // marked only were it taken from the table before
      return !marks_.empty() && marks_[c] == stamp_ ? -1 : static_cast<std::int32_t>(c);
    }
    if (table_.points().empty()) {
      table_ = HashedCells(cells_.size());
      for (const Coordinates& cell : cells_) {
        (void)table_.find_or_add(cell);
      }
      marks_.assign(cells_.size(), 0);
    }
    const std::size_t c = table_.find_or_add(p);
    if ((c >= rowStart_ && c < next_) || marks_[c] == stamp_) {
      return -1;
    }
    marks_[c] = stamp_;
    return static_cast<std::int32_t>(c);
  }

 private:
  const Column<Coordinates>& cells_;
  std::size_t next_ = 0;
  std::size_t rowStart_ = 0;  // the first cell the row met in order
  std::uint32_t stamp_ = 0;
  HashedCells table_;
  std::vector<std::uint32_t> marks_;  // the last row + 1 that took a cell from the table
};

// The first list's rows of `rows` positions, read from `map`: no points,
// and the distinct cells of each row's points, in order.
void firstCellRows(const Tiling::PointMap& map, std::size_t rows, TilingArrays& a) {
  TilingArrays::List& list = a.lists[0];
  list.pointOffsets.assign(rows + 1, 0);
  list.cellOffsets.resize(rows + 1);
  list.cellOffsets[0] = 0;
  list.cells.reserve(a.cells.size());  // each cell in a row at least
  RowCellsOf cellsOf(a.cells);
  std::size_t row = 0;
  for (const auto& [key, points] : map) {
    for (; row < static_cast<std::size_t>(key); ++row) {
      list.cellOffsets[row + 1] = static_cast<std::int64_t>(list.cells.size());
    }
    cellsOf.startRow(row);
    for (const Coordinates& p : points) {
      if (const std::int32_t c = cellsOf.take(p); c >= 0) {
        list.cells.push_back(c);
      }
    }
    list.cellOffsets[++row] = static_cast<std::int64_t>(list.cells.size());
  }
  for (; row < rows; ++row) {
    list.cellOffsets[row + 1] = static_cast<std::int64_t>(list.cells.size());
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
                  std::size_t before, const MapEntries& entries, TilingArrays::List& list) {
  const GeomCell* const cells = chunk.get_cells().data();
  list.cells.resize(entries.wireCells);
  list.cellOffsets.assign(before + wires.size() + 1, 0);
  std::size_t row = before;  // rows up to here are set
  std::int64_t at = 0;
  auto next = wires.begin();  // both ascending
  for (const auto* entry : entries.wires) {
    const auto& [wire, itsCells] = *entry;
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

// Per position of partner list l: the one chunk whose map holds it,
// kSeveralChunks or kNoChunk; each map's entries gathered in `entries`.
std::vector<std::uint32_t> holdersOf(const std::vector<Tiling>& chunks, int l,
                                     std::size_t positions, std::vector<MapEntries>& entries) {
  std::vector<std::uint32_t> holders(positions, kNoChunk);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const Tiling::PointMap& map =
        l == 1 ? chunks[k].get_secondWirePoints() : chunks[k].get_thirdWirePoints();
    entries[k].points[l].reserve(map.size());
    for (const auto& entry : map) {
      std::uint32_t& h = holders[static_cast<std::size_t>(entry.first)];
      h = h == kNoChunk ? static_cast<std::uint32_t>(k) : kSeveralChunks;
      entries[k].points[l].push_back(&entry);
      entries[k].pointCount[l] += entry.second.size();
    }
  }
  return holders;
}

// Calls visit(c, wires) for each cell c of `want` (ascending) that `chunk`'s
// cells' map holds: looked up one by one when they are few, else met in one
// walk of the map.
template <class Visit>
void forCellsWires(const Tiling& chunk, const std::vector<std::int32_t>& want, Visit&& visit) {
  const Tiling::CellToWires& map = chunk.get_cellToWires();
  const GeomCell* const cells = chunk.get_cells().data();
  if (want.size() * 32 < map.size()) {
    for (const std::int32_t c : want) {
      const auto it = map.find(cells + c);
      if (it != map.end()) {
        visit(c, it->second);
      }
    }
    return;
  }
  auto next = want.begin();
  for (const auto& [cell, wires] : map) {
    const auto c = static_cast<std::int32_t>(cell - cells);
    while (next != want.end() && *next < c) {
      ++next;
    }
    if (next == want.end()) {
      return;
    }
    if (*next == c) {
      visit(c, wires);
    }
  }
}

// The cells of chunk k that the join reads the wires of: the first and the
// later finds of the shared cells, ascending.
std::vector<std::vector<std::int32_t>> sharedFinds(const SharedCells& shared, std::size_t chunks) {
  std::vector<std::vector<std::int32_t>> finds(chunks);
  for (std::size_t r = 0; r < shared.sharedNumbers.size(); ++r) {
    finds[shared.firstChunks[r]].push_back(shared.firstCells[r]);
  }
  for (std::size_t x = 0; x < shared.findChunks.size(); ++x) {
    finds[shared.findChunks[x]].push_back(shared.findCells[x]);
  }
  for (std::vector<std::int32_t>& cells : finds) {
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  }
  return finds;
}

// The wires of the cells `want` of `chunk`, by their rows, into its form `a`
// (which holds no cells' wires so far), the other cells' rows empty.
void cellWireRows(const Tiling& chunk, const std::vector<std::int32_t>& want, const WireRows& rowOf,
                  TilingArrays& a) {
  std::vector<const std::vector<const GeomWire*>*> found(want.size(), nullptr);
  std::size_t total = 0;
  std::size_t x = 0;
  forCellsWires(chunk, want, [&](std::int32_t c, const std::vector<const GeomWire*>& wires) {
    while (want[x] != c) {
      ++x;
    }
    found[x] = &wires;
    total += wires.size();
  });
  a.cellWirePositions.resize(total);
  a.cellWireLists.assign(total, static_cast<std::int8_t>(kWireList));
  a.cellWireOffsets.resize(a.cells.size() + 1);
  a.cellWireOffsets[0] = 0;
  std::size_t cell = 0;
  for (x = 0; x < want.size(); ++x) {
    for (const auto c = static_cast<std::size_t>(want[x]); cell < c; ++cell) {
      a.cellWireOffsets[cell + 1] = a.cellWireOffsets[cell];  // no find: empty
    }
    const std::size_t n = found[x] == nullptr ? 0 : found[x]->size();
    if (n != 0) {
      rowOf.rowsOf(found[x]->data(), n, a.cellWirePositions.data() + a.cellWireOffsets[cell]);
    }
    a.cellWireOffsets[cell + 1] = a.cellWireOffsets[cell] + static_cast<std::int64_t>(n);
    ++cell;
  }
  for (; cell < a.cells.size(); ++cell) {
    a.cellWireOffsets[cell + 1] = a.cellWireOffsets[cell];
  }
}

// The ascending union of the pointers that have cells in `chunks`, each
// map's entries gathered in `entries`. Throws std::bad_alloc, also when
// they would not fit the wire list's 32-bit positions beside its `before`
// own.
std::vector<const GeomWire*> wiresOf(const std::vector<Tiling>& chunks, std::size_t before,
                                     std::vector<MapEntries>& entries) {
  // Each chunk's wires come ascending, in its map's order: the chunks' runs
  // are merged in pairs.
  std::size_t total = 0;
  for (const Tiling& chunk : chunks) {
    total += chunk.get_wireToCells().size();
  }
  std::vector<const GeomWire*> wires;
  wires.reserve(total);
  std::vector<std::size_t> runs = {0};
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    entries[k].wires.reserve(chunks[k].get_wireToCells().size());
    for (const auto& entry : chunks[k].get_wireToCells()) {
      wires.push_back(entry.first);
      entries[k].wires.push_back(&entry);
      entries[k].wireCells += entry.second.size();
    }
    runs.push_back(wires.size());
  }
  while (runs.size() > 2) {
    std::vector<std::size_t> merged;
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
      merged.push_back(runs[r]);
      if (r + 2 < runs.size()) {
        std::inplace_merge(wires.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                           wires.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]),
                           wires.begin() + static_cast<std::ptrdiff_t>(runs[r + 2]));
      }
    }
    merged.push_back(runs.back());
    runs.swap(merged);
  }
  wires.erase(std::unique(wires.begin(), wires.end()), wires.end());
  if (wires.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - before) {
    throw std::bad_alloc();  // the wires' rows would not fit 32-bit positions
  }
  return wires;
}

// `chunk` in the join's form but its cells' wires (none, not even their
// offsets), its wires' rows those of `form.wires`, its partner and wire
// maps read through `entries`.
TilingArrays formOf(const Tiling& chunk, const JoinForm& form, const MapEntries& entries) {
  const std::size_t* const positions = form.positions;
  TilingArrays a;
  a.cells = cellPointsOf(chunk.get_cells());
  firstCellRows(chunk.get_firstWirePoints(), chunk.get_listLengths().first, a);
  for (int l = 1; l < 3; ++l) {
    pointRows(entries.points[l], positions[l], l == kWireList ? form.wires.wire.size() : 0,
              form.holders[l], entries.pointCount[l], a.lists[l]);
    if (l != kWireList) {
      a.lists[l].cellOffsets.assign(positions[l] + 1, 0);
    }
  }
  wireCellRows(chunk, form.wires.wire, positions[kWireList], entries, a.lists[kWireList]);
  return a;
}

}  // namespace

JoinForm joinFormOf(const std::vector<Tiling>& chunks) {
  JoinForm form;
  if (chunks.empty()) {
    return form;
  }
  const Tiling::ListLengths lead = chunks.front().get_listLengths();
  form.positions[1] = lead.second;
  form.positions[2] = lead.third;
  std::vector<MapEntries> entries(chunks.size());
  for (int l = 1; l < 3; ++l) {
    form.holders[l] = holdersOf(chunks, l, form.positions[l], entries);
  }
  form.wires.wire = wiresOf(chunks, form.positions[kWireList], entries);
  form.chunks.reserve(chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    form.chunks.push_back(formOf(chunks[k], form, entries[k]));
    entries[k] = MapEntries();
  }
  return form;
}

void addSharedCellWires(const std::vector<Tiling>& chunks, const SharedCells& shared,
                        JoinForm& form) {
  if (shared.sharedNumbers.empty()) {
    return;
  }
  const WireRows rowOf(form.wires.wire, form.positions[kWireList]);
  const std::vector<std::vector<std::int32_t>> finds = sharedFinds(shared, chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (!finds[k].empty()) {
      cellWireRows(chunks[k], finds[k], rowOf, form.chunks[k]);
    }
  }
}

JoinedView::JoinedView(const TilingArrays& joined, const JoinForm& form,
                       std::size_t firstTotal) noexcept
    : ArraysRows(joined),
      form_(form),
      positions_{firstTotal, form.positions[1], form.positions[2]} {}

namespace {

// The number of the first chunk whose wire row w holds cells, and the
// row's length there (0 and 0 when none does).
std::pair<std::uint32_t, std::size_t> firstPiece(const JoinForm& form, std::size_t w) noexcept {
  const std::size_t row = form.positions[kWireList] + w;
  for (std::size_t k = 0; k < form.chunks.size(); ++k) {
    const Column<std::int64_t>& o = form.chunks[k].lists[kWireList].cellOffsets;
    if (o[row + 1] != o[row]) {
      return {static_cast<std::uint32_t>(k), static_cast<std::size_t>(o[row + 1] - o[row])};
    }
  }
  return {0, 0};
}

// The partner rows that several chunks hold, made here: the joined rows of
// the form, which holds these alone.
void planPoints(PreparedJoin& p, const JoinedView& view) {
  for (int l = 1; l < 3; ++l) {
    Tiling::PointMap& fresh = p.fresh.points[l];
    for (std::size_t i = 0; i < view.listSize(l); ++i) {
      if (p.form.holders[l][i] != kSeveralChunks) {
        continue;
      }
      std::vector<Coordinates> points;
      points.reserve(view.pointCount(l, i));
      view.points(l, i, [&](const Coordinates& q) { points.push_back(q); });
      fresh.emplace_hint(fresh.end(), static_cast<int>(i), std::move(points));
    }
  }
}

// The wires of the shared cells to which a later find adds wires, made
// here; every other cell's are those of its first find's node.
void planCells(PreparedJoin& p, const JoinedView& view) {
  Tiling::CellToWires& fresh = p.fresh.cellToWires;
  for (std::size_t r = 0; r < p.shared.sharedNumbers.size(); ++r) {
    const auto n = static_cast<std::size_t>(p.shared.sharedNumbers[r]);
    const Column<std::int64_t>& o = p.form.chunks[p.shared.firstChunks[r]].cellWireOffsets;
    const auto c = static_cast<std::size_t>(p.shared.firstCells[r]);
    const auto length = static_cast<std::size_t>(o[c + 1] - o[c]);
    const std::size_t wires = view.cellWireCount(r);
    if (length == 0 || wires > length) {
      std::vector<const GeomWire*> its(wires);
      const GeomWire** next = its.data();
      view.cellWires(r, [&](const GeomWire* w) { *next++ = w; });
      fresh.emplace_hint(fresh.end(), p.cells.data() + n, std::move(its));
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
    const auto [k, length] = firstPiece(p.form, w);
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

// Moves the fresh entries keyed below `key` to the end of `to`; whether the
// next one is `key`'s.
template <class Map>
bool freshUpTo(Map& fresh, const typename Map::key_type& key, Map& to) noexcept {
  while (!fresh.empty() && fresh.key_comp()(fresh.begin()->first, key)) {
    to.insert(to.end(), fresh.extract(fresh.begin()));
  }
  return !fresh.empty() && !fresh.key_comp()(key, fresh.begin()->first);
}

// The rest of `fresh` moved to the end of `to`.
template <class Map>
void freshRest(Map& fresh, Map& to) noexcept {
  while (!fresh.empty()) {
    to.insert(to.end(), fresh.extract(fresh.begin()));
  }
}

// The first list: each chunk's nodes in turn, their keys offset.
void firstPointsInNodes(const PreparedJoin& p, std::vector<Maps>& chunks,
                        Tiling::PointMap& to) noexcept {
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    Tiling::PointMap& from = chunks[k].points[0];
    while (!from.empty()) {
      auto node = from.extract(from.begin());
      node.key() += static_cast<int>(p.firstBase[k]);
      to.insert(to.end(), std::move(node));
    }
  }
}

// Partner list l: the node of the one chunk that holds a position, else
// its fresh entry.
void partnerPointsInNodes(PreparedJoin& p, int l, std::vector<Maps>& chunks,
                          Tiling::PointMap& to) noexcept {
  Tiling::PointMap& fresh = p.fresh.points[l];
  const std::vector<std::uint32_t>& holders = p.form.holders[l];
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (holders[i] == kSeveralChunks) {
      to.insert(to.end(), fresh.extract(fresh.begin()));
    } else if (holders[i] != kNoChunk) {
      to.insert(to.end(), nodeOf(chunks[holders[i]].points[l], static_cast<int>(i)));
    }
  }
}

// The cells' wires: each chunk's nodes in turn, a later find's released,
// the others keyed by their joined cells, the fresh entries in their place.
void cellsInNodes(PreparedJoin& p, std::vector<Maps>& chunks, Tiling::CellToWires& to) noexcept {
  const SharedCells& s = p.shared;
  Tiling::CellToWires& fresh = p.fresh.cellToWires;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    Tiling::CellToWires& from = chunks[k].cellToWires;
    const GeomCell* const base = chunks[k].cells.data();
    const std::int32_t* const laterBegin = s.laterCells.data() + s.laterStart[k];
    const std::int32_t* const laterEnd = s.laterCells.data() + s.laterStart[k + 1];
    const std::int32_t* later = laterBegin;  // the first later find not below the node's cell
    while (!from.empty()) {
      auto node = from.extract(from.begin());
      const auto c = static_cast<std::int32_t>(node.key() - base);
      while (later != laterEnd && *later < c) {
        ++later;
      }
      if (later != laterEnd && *later == c) {
        continue;  // a later find: its first find's entry holds it
      }
      const GeomCell* const cell = p.cells.data() + s.newBase[k] + c - (later - laterBegin);
      if (freshUpTo(fresh, cell, to)) {
        to.insert(to.end(), fresh.extract(fresh.begin()));
        continue;
      }
      node.key() = cell;
      to.insert(to.end(), std::move(node));
    }
  }
  freshRest(fresh, to);
}

// The wires' cells: the node of the one chunk that holds a wire, its cells
// written over as the result's, else its fresh entry.
void wiresInNodes(PreparedJoin& p, std::vector<Maps>& chunks, Tiling::WireToCells& to) noexcept {
  const JoinedView view = p.view();
  const GeomCell* const cells = p.cells.data();
  Tiling::WireToCells& fresh = p.fresh.wireToCells;
  for (std::size_t w = 0; w < view.wires().wire.size(); ++w) {
    const std::size_t n = view.wireCellCount(w);
    if (n == 0) {
      continue;
    }
    if (p.wireSource[w] == PreparedJoin::kFresh) {
      to.insert(to.end(), fresh.extract(fresh.begin()));
      continue;
    }
    auto node = nodeOf(chunks[p.wireSource[w]].wireToCells, view.wires().wire[w]);
    std::vector<const GeomCell*>& values = node.mapped();
    values.resize(n);  // no more than it holds: nothing is allocated
    const GeomCell** o = values.data();
    view.wireCells(w, [&](std::size_t c) { *o++ = cells + c; });
    to.insert(to.end(), std::move(node));
  }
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
  p.shared = findShared(views, workers);
  addSharedCellWires(chunks, p.shared, p.form);
  for (std::size_t k = 0; k < p.form.chunks.size(); ++k) {
    views[k] = viewOf(p.form.chunks[k]);  // with the cells' wires written
  }
  p.joined = joinTrusted(views, workers, p.shared, JoinedParts{false, false});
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
  Maps out;
  firstPointsInNodes(p, chunks, out.points[0]);
  for (int l = 1; l < 3; ++l) {
    partnerPointsInNodes(p, l, chunks, out.points[l]);
  }
  cellsInNodes(p, chunks, out.cellToWires);
  wiresInNodes(p, chunks, out.wireToCells);
  out.cells.swap(p.cells);
  for (Maps& chunk : chunks) {
    chunk = Maps();  // the spare nodes, and the chunk's cells
  }
  return out;
}

}  // namespace Velmora::tiling_internal
