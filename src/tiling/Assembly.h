// SPDX-License-Identifier: MIT
// Assembly of the tiling's result from the flat crossings that either engine
// found and what the probe noted beside them: the parts every form is made
// from (`assembleParts`), the view that reads them in place (`PartsView`),
// and from it the array form (`arraysOf`); the maps are made from the same
// view or from the array form (Maps.h). Each part is a function that
// returns it; `probedArrays` is the driver of the array form.
#ifndef VELMORA_SRC_TILING_ASSEMBLY_H
#define VELMORA_SRC_TILING_ASSEMBLY_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Grouping.h"
#include "Numbering.h"
#include "Probe.h"
#include "Tasks.h"
#include "Wires.h"

namespace Velmora::tiling_internal {

/// Crossings handled between two checks of a watch in the assembly's serial
/// loops: a few milliseconds.
inline constexpr std::size_t kCrossingsPerPoll = std::size_t{1} << 20;

/// The crossings grouped by partner position, each group in probe order:
/// their cells, and beside them their crossing numbers when they are asked
/// for (a wire that stands at several positions has its crossings merged
/// by them).
struct PartnerCrossings {
  std::vector<std::size_t> start;  ///< partners + 1: group p is [start[p], start[p + 1])
  Column<std::uint32_t> cell;
  Column<std::uint32_t> crossing;  ///< empty unless asked for

  [[nodiscard]] std::size_t size(std::size_t p) const noexcept { return start[p + 1] - start[p]; }
};

/// The crossings of `probed` grouped by partner position, from the counts
/// the probe kept; with their crossing numbers when `withCrossings`.
inline PartnerCrossings crossingsByPartner(const ProbeResult& probed, bool withCrossings,
                                           Watch* watch = nullptr) {
  const std::size_t partners = probed.partnerCrossings.size();
  PartnerCrossings out;
  keptOnStop(  // once stopped, what is made goes with the Cancelled
      [&] {
        out.start.resize(partners + 1);
        out.start[0] = 0;
        for (std::size_t p = 0; p < partners; ++p) {
          out.start[p + 1] = out.start[p] + probed.partnerCrossings[p];
        }
        // Crossing numbers fit 32 bits (withCellTable), and so do the places.
        std::vector<std::uint32_t> next(out.start.begin(), out.start.end() - 1);
        const std::size_t n = probed.crossings.size();
        resizeWatched(out.cell, n, watch);
        if (withCrossings) {
          resizeWatched(out.crossing, n, watch);
          for (std::size_t at = 0; at < n; ++at) {
            pollEvery(watch, at, kCrossingsPerPoll - 1);
            const Crossing& c = probed.crossings[at];
            const std::uint32_t to = next[c.partner]++;
            out.cell[to] = c.cell;
            out.crossing[to] = static_cast<std::uint32_t>(at);
          }
        } else {
          for (std::size_t at = 0; at < n; ++at) {
            pollEvery(watch, at, kCrossingsPerPoll - 1);
            const Crossing& c = probed.crossings[at];
            out.cell[next[c.partner]++] = c.cell;
          }
        }
      },
      out);
  return out;
}

/// Rows of numbers: row r is values[start[r] .. start[r + 1]).
struct Rows {
  std::vector<std::int64_t> start;  ///< rows + 1, the first 0
  std::vector<std::uint32_t> values;

  void beginRows() { start.assign(1, 0); }
  void endRow() { start.push_back(static_cast<std::int64_t>(values.size())); }
  [[nodiscard]] std::size_t size(std::size_t r) const noexcept {
    return static_cast<std::size_t>(start[r + 1] - start[r]);
  }
  template <class Take>
  void forEach(std::size_t r, Take&& take) const {
    for (auto at = static_cast<std::size_t>(start[r]); at < static_cast<std::size_t>(start[r + 1]);
         ++at) {
      take(values[at]);
    }
  }
};

/// A cell's distinct wires are the probe's note of it (CellNote) unless
/// the cell is crowded; the crowded cells' wires are gathered here from the
/// crossings, by number in the order found.
struct CrowdedCells {
  std::vector<StoredNumber> row;  ///< by cell number: its row; empty when no cell is crowded
  Rows wires;
};

/// Calls `visit(first-list wire number, partner wire number, cell)` for
/// every crossing found, in probe order.
template <class Visit>
void visitCrossings(const ProbeResult& probed, const WireNumbering& wires, Visit&& visit) {
  for (std::size_t i = 0; i + 1 < probed.rowStart.size(); ++i) {
    for (std::size_t at = probed.rowStart[i]; at < probed.rowStart[i + 1]; ++at) {
      const Crossing& c = probed.crossings[at];
      visit(wires.firstWire[i], wires.partnerWire[c.partner], c.cell);
    }
  }
}

/// The crowded cells' wires: their crossings' wires grouped by crowded
/// cell in probe order, then made distinct. Nothing when none is crowded.
inline CrowdedCells crowdedCells(const ProbeResult& probed, const WireNumbering& wires) {
  CrowdedCells out;
  const std::size_t crowded = probed.crowdedCells;
  if (crowded == 0) {
    return out;
  }
  const std::size_t cellCount = probed.cellNotes.size();
  out.row.resize(cellCount);
  std::size_t next = 0;
  for (std::size_t c = 0; c < cellCount; ++c) {
    if (probed.cellNotes[c].count == CellNote::kCrowded) {
      out.row[c] = StoredNumber::of(next++);
    }
  }
  std::vector<std::uint32_t> crowdOf;  // by contribution
  std::vector<std::uint32_t> wireOf;   // by contribution
  visitCrossings(probed, wires, [&](std::uint32_t a, std::uint32_t b, std::uint32_t cell) {
    if (!out.row[cell].empty()) {
      crowdOf.insert(crowdOf.end(), 2, out.row[cell].get());
      wireOf.push_back(a);
      wireOf.push_back(b);
    }
  });
  const Grouping byCell = groupByKey(crowdOf, crowded);
  std::vector<StoredNumber> seenIn(wires.wire.size());  // crowded-cell number
  out.wires.beginRows();
  for (std::size_t number = 0; number < crowded; ++number) {
    for (std::size_t at = byCell.start[number]; at < byCell.start[number + 1]; ++at) {
      const std::uint32_t w = wireOf[byCell.order[at]];
      if (seenIn[w] != StoredNumber::of(number)) {
        seenIn[w] = StoredNumber::of(number);
        out.wires.values.push_back(w);
      }
    }
    out.wires.endRow();
  }
  return out;
}

/// A wire's distinct cells, in the order found, are those of its one
/// position's crossings as probed when it stands at one position and the
/// probe saw no cell twice for it (ProbeResult::cellsRepeat). The other
/// wires' cells are gathered here: a wire standing at several positions
/// has their crossings merged by crossing number, then made distinct.
struct GatheredWires {
  std::vector<StoredNumber> row;  ///< by wire number: its row; empty when none is gathered
  Rows cells;
};

/// True when the cells of wire w cannot be read in place.
[[nodiscard]] inline bool gathers(const ProbeResult& probed, const WireNumbering& wires,
                                  std::size_t w) noexcept {
  return probed.cellsRepeat[w] != 0 || wires.positionsStart[w + 1] - wires.positionsStart[w] > 1;
}

/// Writes into `out` the distinct cells, in the order found, of each of the
/// `gatheredCount` wires w for which `gathersWire(w)` holds: a wire at one
/// position gives its crossings in probe order, a wire at several positions
/// its crossings merged by crossing number. `crossingsAt(position, visit)`
/// calls visit(crossing number, cell) for the crossings of one position.
/// Throws std::bad_alloc.
template <class GathersWire, class CrossingsAt>
void gatherWireCells(GatheredWires& out, const WireNumbering& wires, std::size_t cellCount,
                     std::size_t gatheredCount, GathersWire&& gathersWire,
                     CrossingsAt&& crossingsAt) {
  const std::size_t wireCount = wires.wire.size();
  out.row.resize(wireCount);
  out.cells.start.reserve(gatheredCount + 1);
  out.cells.beginRows();
  std::vector<StoredNumber> seenBy(cellCount);                  // wire number
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;  // (crossing, cell)
  for (std::size_t w = 0; w < wireCount; ++w) {
    if (!gathersWire(w)) {
      continue;
    }
    out.row[w] = StoredNumber::of(out.cells.start.size() - 1);
    const auto take = [&](std::uint32_t /*crossing*/, std::uint32_t c) {
      if (seenBy[c] != StoredNumber::of(w)) {
        seenBy[c] = StoredNumber::of(w);
        out.cells.values.push_back(c);
      }
    };
    const std::size_t from = wires.positionsStart[w];
    const std::size_t to = wires.positionsStart[w + 1];
    if (to - from == 1) {
      crossingsAt(wires.positions[from], take);
    } else {
      merged.clear();
      for (std::size_t k = from; k < to; ++k) {
        crossingsAt(wires.positions[k], [&](std::uint32_t crossing, std::uint32_t c) {
          merged.emplace_back(crossing, c);
        });
      }
      std::sort(merged.begin(), merged.end());
      for (const auto& [crossing, c] : merged) {
        take(crossing, c);
      }
    }
    out.cells.endRow();
  }
}

inline GatheredWires gatheredWires(const ProbeResult& probed, const PartnerCrossings& partners,
                                   const WireNumbering& wires) {
  GatheredWires out;
  const std::size_t wireCount = wires.wire.size();
  std::size_t gatheredCount = 0;
  for (std::size_t w = 0; w < wireCount; ++w) {
    gatheredCount += gathers(probed, wires, w) ? 1U : 0U;
  }
  if (gatheredCount == 0) {
    return out;  // every wire's cells are read in place
  }
  const std::size_t n1 = wires.firstWire.size();
  // visit(crossing number, cell) for the crossings of one list position;
  // partner crossing numbers exist when some wire stands twice.
  const auto crossingsAt = [&](std::size_t position, auto&& visit) {
    if (position < n1) {
      for (std::size_t at = probed.rowStart[position]; at < probed.rowStart[position + 1]; ++at) {
        visit(static_cast<std::uint32_t>(at), probed.crossings[at].cell);
      }
    } else {
      const std::size_t partner = position - n1;
      for (std::size_t at = partners.start[partner]; at < partners.start[partner + 1]; ++at) {
        visit(partners.crossing.empty() ? 0 : partners.crossing[at], partners.cell[at]);
      }
    }
  };

  gatherWireCells(
      out, wires, probed.cellPoints.size(), gatheredCount,
      [&](std::size_t w) { return gathers(probed, wires, w); }, crossingsAt);
  return out;
}

/// The parts that every form of the result is made from, beside the
/// probe's own: the crossings grouped by partner, the distinct wires, and
/// what the probe's notes do not tell of the cells' wires and the wires'
/// cells.
struct Assembly {
  PartnerCrossings byPartner;
  WireNumbering wires;
  GatheredWires gathered;
  CrowdedCells crowded;
};

/// The parts of the crossings that `probed` holds for the lists that
/// `wires` numbers (the numbering the probe used).
inline Assembly assembleParts(const ProbeResult& probed, WireNumbering wires,
                              Watch* watch = nullptr) {
  Assembly a;
  keptOnStop(  // once stopped, what is made goes with the Cancelled
      [&] {
        a.byPartner = crossingsByPartner(probed, wires.anyStandsTwice(), watch);
        a.wires = std::move(wires);
        stepPhase(watch, 0);
        a.gathered = gatheredWires(probed, a.byPartner, a.wires);
        stepPhase(watch, 0);
        a.crowded = crowdedCells(probed, a.wires);
        stepPhase(watch, 0);
      },
      a);
  return a;
}

/// The result of one call as its parts tell it: the probe's crossings and
/// notes and the assembly's parts, read in place. Every form of the result
/// is written from it: the maps (Maps.h) and the array form (`arraysOf`).
class PartsView {
 public:
  PartsView(const ProbeResult& probed, const Assembly& parts, const WireList* const lists[3])
      : probed_(probed), parts_(parts), lists_(lists) {}

  [[nodiscard]] const Column<Coordinates>& cellPoints() const noexcept {
    return probed_.cellPoints;
  }
  [[nodiscard]] const WireNumbering& wires() const noexcept { return parts_.wires; }
  [[nodiscard]] std::size_t listSize(int l) const noexcept { return lists_[l]->size(); }

  /// Calls take(point) for the points of position i of list l, in order.
  template <class Take>
  void points(int l, std::size_t i, Take&& take) const {
    // A partner's points lie far apart (its cells were numbered as the
    // first-list rows found them), but which ones come next is known: they
    // are fetched ahead, into the groups that follow.
    constexpr std::size_t kAhead = 16;
    const CellSpan cells = cellsAt(position(l, i));
    const Column<Coordinates>& at = probed_.cellPoints;
    for (const std::uint32_t* c = cells.begin; c != cells.end; ++c) {
      if (cells.stop - c > static_cast<std::ptrdiff_t>(kAhead)) {
        __builtin_prefetch(&at[c[kAhead]]);
      }
      take(at[*c]);
    }
  }
  [[nodiscard]] std::size_t pointCount(int l, std::size_t i) const noexcept {
    return cellsAt(position(l, i)).size();
  }

  /// Calls take(wire number) for the distinct wires of cell c, in order.
  template <class Take>
  void cellWireNumbers(std::size_t c, Take&& take) const {
    const CellNote& note = probed_.cellNotes[c];
    if (note.count != CellNote::kCrowded) {
      for (std::uint32_t k = 0; k < note.count; ++k) {
        take(note.wire[k]);
      }
      return;
    }
    parts_.crowded.wires.forEach(parts_.crowded.row[c].get(), take);
  }
  /// Calls take(wire) for the distinct wires of cell c, in order.
  template <class Take>
  void cellWires(std::size_t c, Take&& take) const {
    cellWireNumbers(c, [&](std::uint32_t w) { take(parts_.wires.wire[w]); });
  }
  [[nodiscard]] std::size_t cellWireCount(std::size_t c) const noexcept {
    const CellNote& note = probed_.cellNotes[c];
    return note.count != CellNote::kCrowded
               ? note.count
               : parts_.crowded.wires.size(parts_.crowded.row[c].get());
  }

  /// Calls take(cell number) for the distinct cells of wire number w, in
  /// the order found.
  template <class Take>
  void wireCells(std::size_t w, Take&& take) const {
    const GatheredWires& gathered = parts_.gathered;
    if (!gathered.row.empty() && !gathered.row[w].empty()) {
      gathered.cells.forEach(gathered.row[w].get(),
                             [&](std::uint32_t c) { take(static_cast<std::size_t>(c)); });
      return;
    }
    const CellSpan cells = cellsAt(onlyPosition(w));
    for (const std::uint32_t* c = cells.begin; c != cells.end; ++c) {
      take(static_cast<std::size_t>(*c));
    }
  }
  [[nodiscard]] std::size_t wireCellCount(std::size_t w) const noexcept {
    const GatheredWires& gathered = parts_.gathered;
    if (!gathered.row.empty() && !gathered.row[w].empty()) {
      return gathered.cells.size(gathered.row[w].get());
    }
    return cellsAt(onlyPosition(w)).size();
  }

 private:
  // The cell numbers of one list position as probed, [begin, end), inside
  // an array that ends at `stop` (for reading ahead).
  struct CellSpan {
    const std::uint32_t* begin;
    const std::uint32_t* end;
    const std::uint32_t* stop;
    [[nodiscard]] std::size_t size() const noexcept {
      return static_cast<std::size_t>(end - begin);
    }
  };

  // List position `position` (first-list positions, then partner positions
  // offset by |first|): a first-list row's points, third-list repeats left
  // out, or a partner's crossings in probe order. For a wire that stands
  // there alone and meets no cell twice, these are its distinct cells.
  [[nodiscard]] CellSpan cellsAt(std::size_t position) const noexcept {
    const std::size_t n1 = lists_[0]->size();
    if (position < n1) {
      const std::uint32_t* row = probed_.rowCells.data();
      return CellSpan{row + probed_.rowCellStart[position],
                      row + probed_.rowCellStart[position + 1], row + probed_.rowCells.size()};
    }
    const PartnerCrossings& byPartner = parts_.byPartner;
    const std::uint32_t* cell = byPartner.cell.data();
    return CellSpan{cell + byPartner.start[position - n1],
                    cell + byPartner.start[position - n1 + 1], cell + byPartner.cell.size()};
  }
  // The list position of position i of list l.
  [[nodiscard]] std::size_t position(int l, std::size_t i) const noexcept {
    switch (l) {
      case 0:
        return i;
      case 1:
        return lists_[0]->size() + i;
      default:
        return lists_[0]->size() + lists_[1]->size() + i;
    }
  }
  // The list position of a wire that stands at one.
  [[nodiscard]] std::size_t onlyPosition(std::size_t w) const noexcept {
    return parts_.wires.positions[parts_.wires.positionsStart[w]];
  }

  const ProbeResult& probed_;
  const Assembly& parts_;
  const WireList* const* lists_;
};

/// List l of the array form: each position's points and the cells of the
/// wire that stands there. `wireAt[0 .. listSize(l))` are the wire numbers
/// of its positions.
inline TilingArrays::List listArrays(const PartsView& view, int l, const std::uint32_t* wireAt,
                                     Watch* watch = nullptr) {
  const std::size_t count = view.listSize(l);
  TilingArrays::List list;
  keptOnStop(  // once stopped, the list so far goes with the Cancelled
      [&] {
        list.pointOffsets.reserve(count + 1);
        list.pointOffsets.push_back(0);
        list.cellOffsets.reserve(count + 1);
        list.cellOffsets.push_back(0);
        std::size_t points = 0;
        std::size_t cells = 0;
        for (std::size_t i = 0; i < count; ++i) {
          points += view.pointCount(l, i);
          list.pointOffsets.push_back(static_cast<std::int64_t>(points));
          cells += view.wireCellCount(wireAt[i]);
          list.cellOffsets.push_back(static_cast<std::int64_t>(cells));
        }
        list.points.reserve(points);
        list.cells.reserve(cells);
        for (std::size_t i = 0; i < count; ++i) {
          pollEvery(watch, i, 1023);
          view.points(l, i, [&](const Coordinates& p) { list.points.push_back(p); });
          view.wireCells(wireAt[i], [&](std::size_t c) {
            list.cells.push_back(static_cast<std::int32_t>(c));
          });
        }
      },
      list);
  return list;
}

/// Each cell's wires as (list, position), a wire by its first position.
inline void nameCellWires(const PartsView& view, TilingArrays& out, Watch* watch = nullptr) {
  const std::size_t cellCount = view.cellPoints().size();
  const std::size_t n1 = view.listSize(0);
  const std::size_t n2 = view.listSize(1);
  out.cellWireOffsets.reserve(cellCount + 1);
  out.cellWireOffsets.push_back(0);
  std::size_t total = 0;
  for (std::size_t c = 0; c < cellCount; ++c) {
    total += view.cellWireCount(c);
    out.cellWireOffsets.push_back(static_cast<std::int64_t>(total));
  }
  out.cellWireLists.reserve(total);
  out.cellWirePositions.reserve(total);
  for (std::size_t c = 0; c < cellCount; ++c) {
    pollEvery(watch, c, (std::size_t{1} << 18) - 1);
    view.cellWireNumbers(c, [&](std::uint32_t w) {
      const WireNumbering::Place place = view.wires().firstPlace(w, n1, n2);
      out.cellWireLists.push_back(static_cast<std::int8_t>(place.list));
      out.cellWirePositions.push_back(static_cast<std::int32_t>(place.at));
    });
  }
}

/// The array form of what `probed` and `parts` hold for `lists`. Consumes
/// `probed.cellPoints`.
inline TilingArrays arraysOf(ProbeResult& probed, const Assembly& parts,
                             const WireList* const lists[3], Watch* watch = nullptr) {
  const PartsView view(probed, parts, lists);
  const std::size_t n2 = lists[1]->size();
  TilingArrays out;
  keptOnStop(  // once stopped, what is made goes with the Cancelled
      [&] {
        out.lists[0] = listArrays(view, 0, parts.wires.firstWire.data(), watch);
        out.lists[1] = listArrays(view, 1, parts.wires.partnerWire.data(), watch);
        out.lists[2] = listArrays(view, 2, parts.wires.partnerWire.data() + n2, watch);
        nameCellWires(view, out, watch);
      },
      out);
  out.cells = std::move(probed.cellPoints);
  return out;
}

/// What CreateCell finds, in array form: every pair probed by `engine`
/// (`probe` or `probeIndexed`), then assembled. Throws what `engine`
/// throws, or std::bad_alloc; Cancelled once `watch` (if any) has stopped.
template <class Engine>
TilingArrays probedArrays(Engine&& engine, const GeomDataSource& source, const WireList& first,
                          const WireList& second, const WireList& third, Watch* watch = nullptr) {
  WireNumbering wires = numberWires(first, second, third);
  stepPhase(watch, 0);
  ProbeResult probed = engine(source, first, second, third, wires, watch);
  Assembly parts;
  // Once stopped, the probe's and the assembly's storage go with the
  // Cancelled rather than being released as it unwinds.
  return keptOnStop(
      [&] {
        parts = assembleParts(probed, std::move(wires), watch);
        releaseCrossings(probed);  // not read by the writing
        const WireList* const lists[3] = {&first, &second, &third};
        return arraysOf(probed, parts, lists, watch);
      },
      probed, parts);
}

/// The array form by the probe loop.
inline TilingArrays probedArrays(const GeomDataSource& source, const WireList& first,
                                 const WireList& second, const WireList& third,
                                 Watch* watch = nullptr) {
  return probedArrays(probe, source, first, second, third, watch);
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_ASSEMBLY_H
