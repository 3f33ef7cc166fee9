// SPDX-License-Identifier: MIT
// The tiling in parts: each part a contiguous range of first-list
// positions, probed against the whole partner lists, counted, then written
// under final numbers that a prefix sum over the parts' counts gives. Which
// part finds a cell first, and which cells a wire has already met in an
// earlier part, follow from the lists alone (the lines through a point and
// the crossing rule), so no part reads another's crossings.
#ifndef VELMORA_SRC_TILING_PARTS_H
#define VELMORA_SRC_TILING_PARTS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/TilingParts.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Assembly.h"
#include "Lines.h"
#include "Numbering.h"
#include "PartnerIndex.h"
#include "Probe.h"
#include "Tasks.h"
#include "Wires.h"

namespace Velmora::tiling_internal {

/// No row: larger than every first-list position.
inline constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

/// What every part of one tiling reads: the lists, their wires numbered,
/// the partner lists indexed for probing, and both sides indexed by line.
/// Partner positions are second-list positions j, then |second| + m for
/// third-list positions m.
struct PartPlan {
  /// The plan of `partCount` parts (clamped to 1 .. max(1, |first|)), its
  /// indexes built by tasks of `runner` when one is given. Throws
  /// std::bad_alloc, or what the runner throws.
  PartPlan(const WireList& firstList, const WireList& secondList, const WireList& thirdList,
           std::size_t partCount, const Runner* runner = nullptr)
      : first(firstList),
        second(secondList),
        third(thirdList),
        parts(std::clamp<std::size_t>(partCount, 1, std::max<std::size_t>(firstList.size(), 1))) {
    // Five tasks, each building one index and what follows from it alone:
    // nothing that grows with the lists is left for the calling thread.
    const std::function<void()> builds[] = {
        [&] {
          wires = numberWires(first, second, third);
          markWires();
        },
        [&] { secondIndex = PartnerIndex(second); },
        [&] { thirdIndex = PartnerIndex(third); },
        [&] {
          firstLines =
              LineIndex(first.size(), [&](std::size_t k) -> const GeomWire& { return *first[k]; });
          spanLines();
        },
        [&] {
          partnerLines =
              LineIndex(second.size() + third.size(),
                        [&](std::size_t q) -> const GeomWire& { return partnerWire(q); });
          partnerBox.cover(second);
          partnerBox.cover(third);
        },
    };
    const auto build = [&](std::size_t k) { builds[k](); };
    if (runner != nullptr) {
      runTasks(std::size(builds), *runner, build);
    } else {
      for (std::size_t k = 0; k < std::size(builds); ++k) {
        build(k);
      }
    }
    // Simple lists: one axis in the first list, each of its lines at one
    // position, each wire at one position. Then a point is found by one row
    // alone, and no wire meets a cell in two parts.
    int axes = 0;
    for (int a = 0; a < 3; ++a) {
      axes += firstLines.hasAxis(a) ? 1 : 0;
      if (firstLines.hasAxis(a)) {
        firstAxis = a;
      }
    }
    simple = axes <= 1 && !wires.anyStandsTwice() && !lineTwice;
  }
  PartPlan(const PartPlan&) = delete;
  PartPlan& operator=(const PartPlan&) = delete;

  [[nodiscard]] const GeomWire& partnerWire(std::size_t q) const noexcept {
    return q < second.size() ? *second[q] : *third[q - second.size()];
  }
  [[nodiscard]] std::size_t begin(std::size_t part) const noexcept {
    return partBegin(first.size(), parts, part);
  }
  [[nodiscard]] std::size_t end(std::size_t part) const noexcept { return begin(part + 1); }
  [[nodiscard]] std::size_t listSize(int l) const noexcept {
    return l == 0 ? first.size() : (l == 1 ? second.size() : third.size());
  }
  const WireList& first;
  const WireList& second;
  const WireList& third;
  std::size_t parts;
  WireNumbering wires;
  PartnerIndex secondIndex;
  PartnerIndex thirdIndex;
  LineIndex firstLines;
  LineIndex partnerLines;
  /// By first-list position: the lowest and the highest position on its line.
  std::vector<std::uint32_t> lineMin;
  std::vector<std::uint32_t> lineMax;
  std::vector<std::uint32_t> wireFirstMin;  ///< by wire number: its lowest first-list position
  std::vector<std::uint8_t> wireIsPartner;  ///< by wire number: 1 when it stands in a partner list
  /// By wire number: where it first stands, as a cell's wires name it.
  struct Place {
    std::int32_t at;
    std::int8_t list;
  };
  std::vector<Place> wirePlace;
  bool simple = false;
  int firstAxis = -1;  ///< the first list's one axis when simple, else -1 (or any)
  Box partnerBox;      ///< the partners' positive coordinates

 private:
  // lineMin and lineMax, from firstLines; lineTwice when a line stands at
  // several positions.
  void spanLines() {
    const std::size_t n1 = first.size();
    lineMin.resize(n1);
    lineMax.resize(n1);
    for (std::size_t i = 0; i < n1; ++i) {
      lineMin[i] = lineMax[i] = static_cast<std::uint32_t>(i);
    }
    firstLines.forEachLine([&](LineIndex::Range r) {
      lineTwice = lineTwice || r.end - r.begin > 1;
      for (const std::uint32_t* at = r.begin; at != r.end; ++at) {
        lineMin[*at] = *r.begin;
        lineMax[*at] = r.end[-1];
      }
    });
  }

  // wireFirstMin, wireIsPartner and wirePlace, from wires.
  void markWires() {
    const std::size_t n1 = first.size();
    const std::size_t wireCount = wires.wire.size();
    wireFirstMin.assign(wireCount, kNoRow);
    wireIsPartner.assign(wireCount, 0);
    wirePlace.resize(wireCount);
    for (std::size_t w = 0; w < wireCount; ++w) {
      const WireNumbering::Place place = wires.firstPlace(w, n1, second.size());
      wirePlace[w] =
          Place{static_cast<std::int32_t>(place.at), static_cast<std::int8_t>(place.list)};
      for (std::size_t k = wires.positionsStart[w]; k < wires.positionsStart[w + 1]; ++k) {
        const std::size_t at = wires.positions[k];
        if (at < n1) {
          wireFirstMin[w] = std::min(wireFirstMin[w], static_cast<std::uint32_t>(at));
        } else {
          wireIsPartner[w] = 1;
        }
      }
    }
  }

  bool lineTwice = false;  // some line of the first list at several positions
};

/// Cell numbers of one part of simple lists, where each cell lies on the
/// line of the one row that finds it: one entry per coordinate along the
/// first list's axis, over the partners' extent, holding the last row that
/// found a point there and that point's cell. A row's points differ only
/// in that coordinate, and no other row finds them, so the table is the
/// size of one row, reused by every row: it stays in the first-level cache
/// rather than growing with the part.
class RowCells : public CellPoints {
 public:
  /// REQUIRES: the partners' positive coordinates along `axis` lie in
  /// [lo, lo + extent), as `rowExtent` finds them.
  RowCells(int axis, int lo, std::size_t extent) : axis_(axis), lo_(lo), entries_(extent) {}

  /// The row (counted within the part) whose points come next.
  /// REQUIRES: fewer than 2^32 - 1 rows.
  void beginRow(std::size_t row) noexcept { stamp_ = static_cast<std::uint32_t>(row + 1); }

  /// The number of the cell at `p` on the current row, a new one if new.
  std::uint32_t find_or_add(const Coordinates& p) {
    Entry& entry = entries_[static_cast<std::size_t>(componentOf(p, axis_) - lo_)];
    if (entry.row != stamp_) {
      entry.row = stamp_;
      entry.cell = addCell(p);
    }
    return entry.cell;
  }

  /// The table's extent for a part of `plan` of `rows` rows, or 0 when the
  /// lists are not simple, the part has no rows, or the extent is above
  /// `limit`.
  [[nodiscard]] static std::size_t rowExtent(const PartPlan& plan, std::size_t rows,
                                             std::uint64_t limit) noexcept {
    if (!plan.simple || plan.firstAxis < 0 || rows == 0) {
      return 0;
    }
    const int lo = componentOf(plan.partnerBox.lo, plan.firstAxis);
    const int hi = componentOf(plan.partnerBox.hi, plan.firstAxis);
    if (hi < lo) {
      return 0;
    }
    const std::uint64_t extent =
        static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    return extent > limit ? 0 : static_cast<std::size_t>(extent);
  }

 private:
  struct Entry {
    std::uint32_t row = 0;  ///< the row, counted from 1, that found the point; 0 for none
    std::uint32_t cell = 0;
  };
  int axis_;
  int lo_;
  std::uint32_t stamp_ = 0;
  std::vector<Entry> entries_;
};

/// True when a partner crosses `wire`, of axis `axis` through `p`, at `p`:
/// by the crossing rule, with a partner on one of the two other lines
/// through `p`.
inline bool partnerCrossesAt(const PartPlan& plan, const GeomDataSource& source,
                             const GeomWire& wire, int axis, const Coordinates& p) {
  for (int e = 0; e < 3; ++e) {
    if (e == axis) {
      continue;
    }
    const LineIndex::Range r = plan.partnerLines.on(e, p);
    Coordinates point{-1, -1, -1};
    if (!r.empty() && source.wiresCrossCoord(wire, plan.partnerWire(*r.begin), point) &&
        point == p) {
      return true;
    }
  }
  return false;
}

/// The first (or, with `last`, the last) first-list position whose row
/// finds `p`; kNoRow when none does.
inline std::uint32_t findingRow(const PartPlan& plan, const GeomDataSource& source,
                                const Coordinates& p, bool last) {
  std::uint32_t best = kNoRow;
  for (int e = 0; e < 3; ++e) {
    const LineIndex::Range r = plan.firstLines.on(e, p);
    if (r.empty()) {
      continue;
    }
    const std::uint32_t at = last ? r.end[-1] : *r.begin;
    if (partnerCrossesAt(plan, source, *plan.first[at], e, p)) {
      best = best == kNoRow ? at : (last ? std::max(best, at) : std::min(best, at));
    }
  }
  return best;
}

/// The first row whose crossings meet wire number `w` at `p`: as that row's
/// own wire, or as a partner of it; kNoRow when none.
inline std::uint32_t firstRowOfWireAt(const PartPlan& plan, const GeomDataSource& source,
                                      std::size_t w, const Coordinates& p) {
  const GeomWire& wire = *plan.wires.wire[w];
  const int axis = static_cast<int>(wire.axis());
  if (wire.axis() == WireAxis::None) {
    return kNoRow;
  }
  std::uint32_t best = kNoRow;
  if (plan.wireFirstMin[w] != kNoRow && partnerCrossesAt(plan, source, wire, axis, p)) {
    best = plan.wireFirstMin[w];
  }
  if (plan.wireIsPartner[w] != 0) {
    for (int e = 0; e < 3; ++e) {
      if (e == axis) {
        continue;
      }
      const LineIndex::Range r = plan.firstLines.on(e, p);
      Coordinates point{-1, -1, -1};
      if (!r.empty() && source.wiresCrossCoord(*plan.first[*r.begin], wire, point) && point == p) {
        best = std::min(best, *r.begin);
      }
    }
  }
  return best;
}

/// Calls `take(wire number)` for the distinct wires of the cell at `p`, in
/// the order every row of the lists finds them: rows ascending, each its
/// own wire, then its partners on the other lines through `p`, partner
/// positions ascending. From the lists alone.
template <class Take>
void wiresThrough(const PartPlan& plan, const Coordinates& p, std::vector<std::uint32_t>& seen,
                  Take&& take) {
  seen.clear();
  const auto once = [&](std::uint32_t w) {
    if (std::find(seen.begin(), seen.end(), w) == seen.end()) {
      seen.push_back(w);
      take(w);
    }
  };
  LineIndex::Range rows[3];
  LineIndex::Range partners[3];
  for (int e = 0; e < 3; ++e) {
    rows[e] = plan.firstLines.on(e, p);
    partners[e] = plan.partnerLines.on(e, p);
  }
  bool lineDone[3] = {false, false, false};
  for (;;) {
    int next = -1;
    for (int e = 0; e < 3; ++e) {
      if (!rows[e].empty() && (next < 0 || *rows[e].begin < *rows[next].begin)) {
        next = e;
      }
    }
    if (next < 0) {
      return;
    }
    const std::uint32_t row = *rows[next].begin++;
    const LineIndex::Range one = partners[(next + 1) % 3];
    const LineIndex::Range two = partners[(next + 2) % 3];
    if (one.empty() && two.empty()) {
      rows[next] = LineIndex::Range{nullptr, nullptr};  // the line finds no cell here
      continue;
    }
    once(plan.wires.firstWire[row]);
    if (lineDone[next]) {
      continue;  // the same partners as the line's earlier rows
    }
    lineDone[next] = true;
    const std::uint32_t* a = one.begin;
    const std::uint32_t* b = two.begin;
    while (a != one.end || b != two.end) {
      const std::uint32_t q = (b == two.end || (a != one.end && *a < *b)) ? *a++ : *b++;
      once(plan.wires.partnerWire[q]);
    }
  }
}

/// One part after its count: what its probe found, under its own cell
/// numbers, and what it will write.
struct PartState {
  const PartPlan* plan = nullptr;  ///< the plan it was counted under
  std::size_t part = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  ProbeResult probed;  ///< rows counted from `begin`
  /// By crossing number: its marks (kRowWireMetEarlier,
  /// kPartnerMetEarlier); empty when allOwn.
  std::vector<std::uint8_t> stale;
  /// Simple lists, or the one part of the whole list: every cell found is
  /// the part's own, its rank its number, and no crossing is marked.
  bool allOwn = false;
  std::vector<std::int32_t> rank;         ///< by cell: its number among the part's own, or -1
  std::vector<std::uint32_t> ownedCells;  ///< the part's own cells, by rank

  /// The part's own cells.
  [[nodiscard]] std::size_t ownedCount() const noexcept {
    return allOwn ? probed.cellPoints.size() : ownedCells.size();
  }
  /// The own cell of rank r.
  [[nodiscard]] std::uint32_t ownedCell(std::size_t r) const noexcept {
    return allOwn ? static_cast<std::uint32_t>(r) : ownedCells[r];
  }
  std::vector<std::uint32_t> sharedOut;  ///< own cells that later parts find too
  PartnerCrossings byPartner;
  /// Cells of the wires not read in place, each made distinct and without
  /// those met in earlier parts (by wire number).
  GatheredWires gathered;
  /// By wire number: 1 when its segment is gathered.
  std::vector<std::uint8_t> gathers;
  /// Own cells whose wires the note does not tell (crowded, or found by
  /// later parts too): their wires, from the lists.
  std::vector<StoredNumber> listedRow;  ///< by cell; empty when none
  Rows listed;
  std::int64_t cellWires = 0;
};

/// The marks of a crossing in PartState::stale: its row's wire, or its
/// partner's, has met its cell in an earlier part (both may hold).
inline constexpr std::uint8_t kRowWireMetEarlier = 1;
inline constexpr std::uint8_t kPartnerMetEarlier = 2;

/// The probe of one part of a plan: each row's candidates (PartnerIndex)
/// through the crossing rule, each point numbered by `Cells`, and what the
/// writing needs noted beside the crossings: the cells' first wires
/// (CellNote), the wires that may meet a cell twice, each crossing marked
/// when its wires met the cell in an earlier part, and each new cell
/// ranked when no earlier part finds it. A part that holds the whole first
/// list, or of simple lists, owns every cell it finds and marks nothing.
template <class Cells>
class PartProbe {
 public:
  /// REQUIRES: `s` holds the part's range, its probe result empty.
  PartProbe(const PartPlan& plan, const GeomDataSource& source, Cells& cells, PartState& s)
      : plan_(plan), source_(source), cells_(cells), s_(s), out_(s.probed), wires_(plan.wires) {
    tally_.resize(wires_.partnerWire.size());
    for (std::size_t q = 0; q < tally_.size(); ++q) {
      tally_[q] = PartnerTally{wires_.partnerWire[q], 0};
    }
    out_.cellsRepeat.assign(wires_.wire.size(), 0);
  }

  /// Begins first-list position `i`, the next row of the part.
  void beginRow(std::size_t i) {
    rowWire_ = wires_.firstWire[i];
    at_ = i;
    if (const WireAxis axis = plan_.first[i]->axis(); axis != WireAxis::None) {
      rowAxis_ = static_cast<int>(axis);
      othersCross_ = plan_.firstLines.hasAxis((rowAxis_ + 1) % 3) ||
                     plan_.firstLines.hasAxis((rowAxis_ + 2) % 3);
    }
    if constexpr (std::is_same_v<Cells, RowCells>) {
      cells_.beginRow(row_);
    }
    ++row_;
    out_.rowStart.push_back(out_.crossings.size());
    out_.rowCellStart.push_back(out_.rowCells.size());
  }

  /// The row's crossing at `point` with the partner at `position` of the
  /// second list, or of the third when `third`.
  void cross(const Coordinates& point, std::size_t position, bool third) {
    const std::uint32_t cell = numberOf(point);
    rowHit(cell, third);
    hit(point, cell, third ? plan_.second.size() + position : position);
  }

  /// Closes the rows' ranges; REQUIRES: every row probed.
  void finish() {
    out_.rowStart.push_back(out_.crossings.size());
    out_.rowCellStart.push_back(out_.rowCells.size());
    out_.partnerCrossings.resize(tally_.size());
    for (std::size_t q = 0; q < tally_.size(); ++q) {
      out_.partnerCrossings[q] = tally_[q].crossings;
    }
  }

 private:
  // The row's rule: a second-list crossing is appended to the row's points
  // whatever the row holds (a point met twice marks the row's wire as
  // meeting a cell twice); a third-list crossing only when the row does not
  // hold its point yet.
  void rowHit(std::uint32_t cell, bool third) {
    CellNote& note = out_.cellNotes[cell];
    const bool held = note.heldInRow == row_;
    if (held && third) {
      return;
    }
    if (held) {
      out_.cellsRepeat[rowWire_] = 1;
    }
    note.heldInRow = row_;
    out_.rowCells.push_back(cell);
  }

  // The cell's number, with a fresh note (and rank) for a new cell.
  std::uint32_t numberOf(const Coordinates& p) {
    const std::uint32_t cell = cells_.find_or_add(p);
    if (cell == out_.cellNotes.size()) {
      out_.cellNotes.push_back(CellNote{0, 0, {0, 0, 0}});
      if (!s_.allOwn) {
        rankNewCell(cell, p);
      }
    }
    return cell;
  }

  // Ranks new cell `cell` at `p` among the part's own when no earlier part
  // finds it, and notes it as shared out when a later part finds it too.
  void rankNewCell(std::uint32_t cell, const Coordinates& p) {
    bool own = false;
    bool later = false;
    if (plan_.lineMin[at_] < s_.begin) {
      own = false;  // the row's line finds it in an earlier part
    } else if (!othersCross_) {
      own = true;
      later = plan_.lineMax[at_] >= s_.end;
    } else {
      own = findingRow(plan_, source_, p, false) >= s_.begin;
      later = own && findingRow(plan_, source_, p, true) >= s_.end;
    }
    s_.rank.push_back(own ? static_cast<std::int32_t>(s_.ownedCells.size()) : -1);
    if (own) {
      s_.ownedCells.push_back(cell);
      if (later) {
        s_.sharedOut.push_back(cell);
      }
    }
  }

  // The crossing of the row with `partner` at `p` in `cell`: the cell's
  // note, the partner's count, its mark, and the crossing itself.
  void hit(const Coordinates& p, std::uint32_t cell, std::size_t partner) {
    CellNote& note = out_.cellNotes[cell];
    PartnerTally& tally = tally_[partner];
    const std::uint32_t partnerWire = tally.wire;
    noteWireIn(note, rowWire_, out_.crowdedCells);  // the row's own rule covers its repeats
    if (noteWireIn(note, partnerWire, out_.crowdedCells)) {
      out_.cellsRepeat[partnerWire] = 1;
    }
    ++tally.crossings;
    if (!s_.allOwn) {
      s_.stale.push_back(staleMark(p, partnerWire));
    }
    // One 64-bit store: a record built on the stack and copied would be
    // stored in halves and read back whole, which stalls the store buffer.
    out_.crossings.emplace_back(Crossing::of(cell, static_cast<std::uint32_t>(partner)));
  }

  // The marks of the row's crossing with `partnerWire` at `p`.
  [[nodiscard]] std::uint8_t staleMark(const Coordinates& p, std::uint32_t partnerWire) const {
    std::uint8_t mark = 0;
    if (wires_.positionsStart[rowWire_ + 1] - wires_.positionsStart[rowWire_] > 1 &&
        firstRowOfWireAt(plan_, source_, rowWire_, p) < s_.begin) {
      mark |= kRowWireMetEarlier;
    }
    if (partnerMetEarlier(p, partnerWire)) {
      mark |= kPartnerMetEarlier;
    }
    return mark;
  }

  [[nodiscard]] bool partnerMetEarlier(const Coordinates& p, std::uint32_t partnerWire) const {
    if (plan_.wireFirstMin[partnerWire] != kNoRow) {
      return firstRowOfWireAt(plan_, source_, partnerWire, p) < s_.begin;
    }
    // A partner alone: met first by the rows on the other lines through
    // the point, the row's own among them.
    if (plan_.lineMin[at_] < s_.begin) {
      return true;
    }
    const int partnerAxis = static_cast<int>(wires_.wire[partnerWire]->axis());
    return plan_.firstLines.hasAxis(3 - rowAxis_ - partnerAxis) &&
           firstRowOfWireAt(plan_, source_, partnerWire, p) < s_.begin;
  }

  // A partner position's wire number and its crossings so far, side by
  // side: in lists out of lattice order the partners of a row lie far
  // apart, and each crossing then reads one place for both.
  struct PartnerTally {
    std::uint32_t wire;
    std::uint32_t crossings;  // below 2^32: reserveProbe bounds the part's crossings
  };

  const PartPlan& plan_;
  const GeomDataSource& source_;
  Cells& cells_;
  PartState& s_;
  ProbeResult& out_;
  const WireNumbering& wires_;
  std::uint32_t row_ = 0;  // the current row, counted from 1
  std::size_t at_ = 0;     // its position
  int rowAxis_ = 0;        // and its wire's axis
  // Whether first-list wires of another axis than the row's may pass
  // through its points: else only its own line finds them.
  bool othersCross_ = true;
  std::uint32_t rowWire_ = 0;
  std::vector<PartnerTally> tally_;  // by partner position
};

/// Probes the rows of part `s` with `cells` (probeRows); with a watch, as
/// probeRows.
template <class Cells>
void probePart(const PartPlan& plan, const GeomDataSource& source, Cells& cells, PartState& s,
               Watch* watch) {
  PartProbe<Cells> probe(plan, source, cells, s);
  probeRows(
      source, plan.first, s.begin, s.end, plan.secondIndex, plan.thirdIndex, watch,
      [&](std::size_t i) { probe.beginRow(i); },
      [&](const Coordinates& point, std::size_t position, bool third) {
        probe.cross(point, position, third);
      });
  probe.finish();
}

/// The box that holds every point the rows of `piece` can find with the
/// partners, whose positive coordinates `partners` covers (Box::cover of
/// both partner lists): the piece's own placing coordinates, and on each
/// axis that a piece wire runs along, the partners' coordinates on it.
/// Cost: O(|piece|).
inline Box partBox(const WireList& piece, const Box& partners) {
  Box box;
  box.cover(piece);
  bool along[3] = {false, false, false};
  for (const GeomWire* w : piece) {
    if (w->axis() != WireAxis::None) {
      along[static_cast<int>(w->axis())] = true;
    }
  }
  for (int a = 0; a < 3; ++a) {
    const int lo = componentOf(partners.lo, a);
    const int hi = componentOf(partners.hi, a);
    if (along[a] && lo <= hi) {
      for (const int v : {lo, hi}) {
        box.cover(Coordinates{a == 0 ? v : 0, a == 1 ? v : 0, a == 2 ? v : 0});
      }
    }
  }
  return box;
}

/// By wire number: 1 when some crossing of the wire in part `s` is marked
/// (its cell met in an earlier part); empty when none is marked.
inline std::vector<std::uint8_t> staleWires(const PartPlan& plan, const PartState& s) {
  std::vector<std::uint8_t> staleWire;
  if (s.stale.empty()) {
    return staleWire;
  }
  const ProbeResult& probed = s.probed;
  const WireNumbering& wires = plan.wires;
  staleWire.assign(wires.wire.size(), 0);
  for (std::size_t i = s.begin; i < s.end; ++i) {
    const std::size_t local = i - s.begin;
    for (std::size_t at = probed.rowStart[local]; at < probed.rowStart[local + 1]; ++at) {
      if ((s.stale[at] & kRowWireMetEarlier) != 0) {
        staleWire[wires.firstWire[i]] = 1;
      }
      if ((s.stale[at] & kPartnerMetEarlier) != 0) {
        staleWire[wires.partnerWire[probed.crossings[at].partner]] = 1;
      }
    }
  }
  return staleWire;
}

/// Gathers the segments of the wires' cells that part `s` writes where they
/// cannot be read in place: a wire's crossings here in probe order, each
/// cell once, without those it met in an earlier part (a wire at several
/// positions has their crossings merged by crossing number).
inline void gatherWires(const PartPlan& plan, PartState& s) {
  const ProbeResult& probed = s.probed;
  const WireNumbering& wires = plan.wires;
  const std::size_t n1 = plan.first.size();
  const std::size_t wireCount = wires.wire.size();
  s.gathers.assign(wireCount, 0);
  const std::vector<std::uint8_t> staleWire = staleWires(plan, s);
  std::size_t gatheredCount = 0;
  for (std::size_t w = 0; w < wireCount; ++w) {
    const bool many = wires.positionsStart[w + 1] - wires.positionsStart[w] > 1;
    if (many || probed.cellsRepeat[w] != 0 || (!staleWire.empty() && staleWire[w] != 0)) {
      s.gathers[w] = 1;
      ++gatheredCount;
    }
  }
  GatheredWires& out = s.gathered;
  if (gatheredCount == 0) {
    return;
  }
  const PartnerCrossings& partners = s.byPartner;
  // visit(crossing number, cell) for the crossings of one list position
  // found here that the wire has not met in an earlier part.
  const auto crossingsAt = [&](std::size_t position, auto&& visit) {
    if (position < n1) {
      if (position < s.begin || position >= s.end) {
        return;
      }
      const std::size_t local = position - s.begin;
      for (std::size_t at = probed.rowStart[local]; at < probed.rowStart[local + 1]; ++at) {
        if (s.stale.empty() || (s.stale[at] & kRowWireMetEarlier) == 0) {
          visit(static_cast<std::uint32_t>(at), probed.crossings[at].cell);
        }
      }
    } else {
      const std::size_t partner = position - n1;
      for (std::size_t at = partners.start[partner]; at < partners.start[partner + 1]; ++at) {
        const std::uint32_t crossing = partners.crossing.empty() ? 0 : partners.crossing[at];
        if (s.stale.empty() || (s.stale[crossing] & kPartnerMetEarlier) == 0) {
          visit(crossing, partners.cell[at]);
        }
      }
    }
  };
  gatherWireCells(
      out, wires, probed.cellPoints.size(), gatheredCount,
      [&](std::size_t w) { return s.gathers[w] != 0; }, crossingsAt);
}

/// The cells of wire number `w` that part `s` writes, as its own cell
/// numbers: take(cell) for each.
template <class Take>
void segmentOf(const PartPlan& plan, const PartState& s, std::size_t w, Take&& take) {
  if (s.gathers[w] != 0) {
    s.gathered.cells.forEach(s.gathered.row[w].get(), take);
    return;
  }
  const std::size_t position = plan.wires.positions[plan.wires.positionsStart[w]];
  const std::size_t n1 = plan.first.size();
  if (position < n1) {
    if (position < s.begin || position >= s.end) {
      return;
    }
    const std::size_t local = position - s.begin;
    for (std::size_t at = s.probed.rowCellStart[local]; at < s.probed.rowCellStart[local + 1];
         ++at) {
      take(s.probed.rowCells[at]);
    }
    return;
  }
  const std::size_t partner = position - n1;
  for (std::size_t at = s.byPartner.start[partner]; at < s.byPartner.start[partner + 1]; ++at) {
    take(s.byPartner.cell[at]);
  }
}

[[nodiscard]] inline std::size_t segmentSize(const PartPlan& plan, const PartState& s,
                                             std::size_t w) {
  if (s.gathers[w] != 0) {
    return s.gathered.cells.size(s.gathered.row[w].get());
  }
  const std::size_t position = plan.wires.positions[plan.wires.positionsStart[w]];
  const std::size_t n1 = plan.first.size();
  if (position < n1) {
    if (position < s.begin || position >= s.end) {
      return 0;
    }
    const std::size_t local = position - s.begin;
    return s.probed.rowCellStart[local + 1] - s.probed.rowCellStart[local];
  }
  return s.byPartner.size(position - n1);
}

/// Calls take(wire number) for the distinct wires of own cell `c` of part
/// `s`, in the order found across all parts.
template <class Take>
void ownCellWires(const PartState& s, std::uint32_t c, Take&& take) {
  if (!s.listedRow.empty() && !s.listedRow[c].empty()) {
    s.listed.forEach(s.listedRow[c].get(), take);
    return;
  }
  const CellNote& note = s.probed.cellNotes[c];
  for (std::uint32_t k = 0; k < note.count; ++k) {
    take(note.wire[k]);
  }
}

/// Part `part` of `plan` before its probe: its range of rows, and whether
/// it owns every cell it finds.
inline PartState partStateOf(const PartPlan& plan, std::size_t part) {
  PartState s;
  s.plan = &plan;
  s.part = part;
  s.begin = plan.begin(part);
  s.end = plan.end(part);
  // Simple lists, or one part of the whole list: no other part finds a
  // cell of this one, nor has a wire met one before.
  s.allOwn = plan.simple || plan.parts == 1;
  return s;
}

/// Reserves the probe's storage of part `s` for `crossings` crossings, so
/// that none grows by copying or is faulted in twice. Throws
/// std::bad_alloc when the crossings cannot be numbered in 32 bits (before
/// anything is allocated), or when storage runs out.
inline void reserveProbe(PartState& s, std::uint64_t crossings) {
  if (crossings > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // crossing numbers must fit 32 bits
  }
  ProbeResult& out = s.probed;
  const std::size_t rows = s.end - s.begin;
  out.rowStart.reserve(rows + 1);
  out.rowCellStart.reserve(rows + 1);
  out.crossings.reserve(static_cast<std::size_t>(crossings));
  out.rowCells.reserve(static_cast<std::size_t>(crossings));
  if (!s.allOwn) {
    s.stale.reserve(static_cast<std::size_t>(crossings));
  }
}

/// Probes the rows of part `s`, which make `crossings` crossings, with the
/// cell table that suits them: one row's dense array for simple lists
/// (RowCells), the dense table over the part's box when that holds no more
/// points than there are crossings, else the hashed one.
inline void probePartCells(const PartPlan& plan, const GeomDataSource& source, PartState& s,
                           std::uint64_t crossings, Watch* watch) {
  ProbeResult& out = s.probed;
  const std::size_t rows = s.end - s.begin;
  const auto want = static_cast<std::size_t>(crossings);
  if (const std::size_t extent = RowCells::rowExtent(plan, rows, 2 * crossings); extent != 0) {
    const int axis = plan.firstAxis;
    RowCells cells(axis, componentOf(plan.partnerBox.lo, axis), extent);
    cells.points().reserve(want);
    out.cellNotes.reserve(want);
    probePart(plan, source, cells, s, watch);
    out.cellPoints = std::move(cells.points());
    return;
  }
  const WireList piece(plan.first.begin() + static_cast<std::ptrdiff_t>(s.begin),
                       plan.first.begin() + static_cast<std::ptrdiff_t>(s.end));
  const Box box = partBox(piece, plan.partnerBox);
  if (const std::size_t entries = denseEntries(box, crossings, crossings); entries != 0) {
    DenseCells cells(box, entries);
    cells.points().reserve(entries);
    out.cellNotes.reserve(entries);
    probePart(plan, source, cells, s, watch);
    out.cellPoints = std::move(cells.points());
    return;
  }
  HashedCells cells(want / 2);
  probePart(plan, source, cells, s, watch);
  out.cellPoints = std::move(cells.points());
}

/// Groups the crossings of probed part `s` by partner and gathers the
/// wires' cells that cannot be read in place; then releases the crossings
/// and their marks, which the writing does not read.
inline void assemblePart(const PartPlan& plan, PartState& s, Watch* watch) {
  stepPhase(watch, 0);
  s.byPartner = crossingsByPartner(s.probed, plan.wires.anyStandsTwice() || !s.allOwn, watch);
  gatherWires(plan, s);
  releaseCrossings(s.probed);
  std::vector<std::uint8_t>().swap(s.stale);
  stepPhase(watch, 0);
}

/// Lists the wires, from the lists, of the own cells of part `s` whose note
/// does not tell them (crowded, or found by later parts too), and counts
/// every own cell's wires.
inline void listCellWires(const PartPlan& plan, PartState& s) {
  const ProbeResult& out = s.probed;
  std::vector<std::uint32_t> seen;
  std::size_t shared = 0;
  for (std::size_t r = 0; r < s.ownedCount(); ++r) {
    const std::uint32_t c = s.ownedCell(r);
    const bool later = shared < s.sharedOut.size() && s.sharedOut[shared] == c;
    shared += later ? 1 : 0;
    if (!later && out.cellNotes[c].count != CellNote::kCrowded) {
      s.cellWires += out.cellNotes[c].count;
      continue;
    }
    if (s.listedRow.empty()) {
      s.listedRow.resize(out.cellPoints.size());
      s.listed.beginRows();
    }
    s.listedRow[c] = StoredNumber::of(s.listed.start.size() - 1);
    wiresThrough(plan, out.cellPoints[c], seen,
                 [&](std::uint32_t w) { s.listed.values.push_back(w); });
    s.listed.endRow();
    s.cellWires += static_cast<std::int64_t>(s.listed.size(s.listed.start.size() - 2));
  }
}

/// The points part `s` finds on each list position, into `counts`.
inline void countPoints(const PartPlan& plan, const PartState& s, PartCounts& counts) {
  const ProbeResult& out = s.probed;
  for (std::size_t i = s.begin; i < s.end; ++i) {
    const std::size_t local = i - s.begin;
    counts.points[0][i] =
        static_cast<std::int64_t>(out.rowCellStart[local + 1] - out.rowCellStart[local]);
  }
  const std::size_t n2 = plan.second.size();
  for (std::size_t q = 0; q < out.partnerCrossings.size(); ++q) {
    (q < n2 ? counts.points[1][q] : counts.points[2][q - n2]) =
        static_cast<std::int64_t>(out.partnerCrossings[q]);
  }
}

/// The cells part `s` writes for each list position's wire, into `counts`.
inline void countWireCells(const PartPlan& plan, const PartState& s, PartCounts& counts) {
  const std::size_t n1 = plan.first.size();
  const std::size_t n2 = plan.second.size();
  const WireNumbering& wires = plan.wires;
  for (std::size_t w = 0; w < wires.wire.size(); ++w) {
    const auto size = static_cast<std::int64_t>(segmentSize(plan, s, w));
    if (size == 0) {
      continue;
    }
    for (std::size_t k = wires.positionsStart[w]; k < wires.positionsStart[w + 1]; ++k) {
      const std::size_t at = wires.positions[k];
      const int l = at < n1 ? 0 : (at - n1 < n2 ? 1 : 2);
      counts.wireCells[l][l == 0 ? at : (l == 1 ? at - n1 : at - n1 - n2)] = size;
    }
  }
}

/// The counts of part `s` that the numbering reads.
inline void fillCounts(const PartPlan& plan, const PartState& s, PartCounts& counts) {
  counts.part = s.part;
  counts.cells = static_cast<std::int64_t>(s.ownedCount());
  counts.cellWires = s.cellWires;
  for (int l = 0; l < 3; ++l) {
    counts.points[l].assign(plan.listSize(l), 0);
    counts.wireCells[l].assign(plan.listSize(l), 0);
  }
  countPoints(plan, s, counts);
  countWireCells(plan, s, counts);
  counts.shared.clear();
  counts.shared.reserve(s.sharedOut.size());
  for (const std::uint32_t c : s.sharedOut) {
    counts.shared.push_back(SharedCell{s.probed.cellPoints[c], s.rank[c]});
  }
}

/// Counts part `part` of `plan`: probes its rows and fills `counts`.
/// Throws std::bad_alloc; Cancelled once `watch` has stopped.
inline PartState countPartState(const PartPlan& plan, const GeomDataSource& source,
                                std::size_t part, PartCounts& counts, Watch* watch) {
  PartState s = partStateOf(plan, part);
  const std::uint64_t crossings =
      crossingCount(plan.first, s.begin, s.end, plan.secondIndex, plan.thirdIndex);
  keptOnStop(
      [&] {
        reserveProbe(s, crossings);
        probePartCells(plan, source, s, crossings, watch);
        assemblePart(plan, s, watch);
        listCellWires(plan, s);
        fillCounts(plan, s, counts);
      },
      s);
  return s;
}

/// Where a written part goes: its first cell and its first cell's wire
/// row, and for each list position the start of the part's segment.
struct PartTarget {
  Coordinates* cells = nullptr;  ///< the part's first cell
  /// The part's cells are not written but left in its probe's column, in
  /// the order found, for the caller to take as they are: one part of the
  /// whole list, whose cells are that column already.
  bool cellsAsFound = false;
  Coordinates* points[3] = {nullptr, nullptr, nullptr};
  const std::int64_t* pointStart[3] = {nullptr, nullptr, nullptr};  ///< by position
  std::int32_t* cellNumbers[3] = {nullptr, nullptr, nullptr};
  const std::int64_t* cellStart[3] = {nullptr, nullptr, nullptr};  ///< by position
  std::int64_t* cellWireOffsets = nullptr;  ///< the part's first cell's entry
  std::int64_t cellWireBase = 0;            ///< the value of that entry
  std::int8_t* cellWireLists = nullptr;     ///< the part's first cell's first wire
  std::int32_t* cellWirePositions = nullptr;
};

/// The final number of each cell that part `s` finds: its rank from
/// `firstCell` when it is the part's own, else the number that its owner
/// gave it in `shared`; empty when the part owns every cell (its number is
/// then firstCell + its own). Throws std::invalid_argument when a cell
/// that it finds but does not own has no number in `shared`.
inline std::vector<std::int32_t> finalNumbers(const PartState& s, std::int64_t firstCell,
                                              const std::vector<SharedCell>& shared) {
  std::vector<std::int32_t> number;
  if (s.allOwn) {
    return number;
  }
  const Column<Coordinates>& points = s.probed.cellPoints;
  number.resize(points.size());
  const auto byPoint = [](const SharedCell& a, const Coordinates& p) {
    return std::tie(a.point.x, a.point.y, a.point.z) < std::tie(p.x, p.y, p.z);
  };
  for (std::size_t c = 0; c < points.size(); ++c) {
    if (s.rank[c] >= 0) {
      number[c] = static_cast<std::int32_t>(firstCell + s.rank[c]);
      continue;
    }
    const auto it = std::lower_bound(shared.begin(), shared.end(), points[c], byPoint);
    if (it == shared.end() || !(it->point == points[c])) {
      throw std::invalid_argument("part " + std::to_string(s.part) +
                                  ": a cell found first by an earlier part has no number");
    }
    number[c] = static_cast<std::int32_t>(it->number);
  }
  return number;
}

/// Writes the own cells of part `s`, by rank, into `to`.
inline void writeOwnCells(const PartState& s, const PartTarget& to) {
  const Column<Coordinates>& points = s.probed.cellPoints;
  if (to.cellsAsFound) {
    return;
  }
  if (s.allOwn) {
    std::copy(points.begin(), points.end(), to.cells);
    return;
  }
  for (std::size_t r = 0; r < s.ownedCells.size(); ++r) {
    to.cells[r] = points[s.ownedCells[r]];
  }
}

/// Writes the first list's rows of part `s`, and its segments of the
/// partners' rows, into `to`.
inline void writePoints(const PartPlan& plan, const PartState& s, const PartTarget& to) {
  const ProbeResult& probed = s.probed;
  const Column<Coordinates>& points = probed.cellPoints;
  for (std::size_t i = s.begin; i < s.end; ++i) {
    const std::size_t local = i - s.begin;
    Coordinates* at = to.points[0] + to.pointStart[0][i];
    for (std::size_t k = probed.rowCellStart[local]; k < probed.rowCellStart[local + 1]; ++k) {
      *at++ = points[probed.rowCells[k]];
    }
  }
  // A partner's points lie far apart (its cells were numbered as the
  // first-list rows found them), but which ones come next is known: they
  // are fetched ahead. The partners go in the order of their first
  // crossings, whatever the lists' order: partners that cross one row come
  // together, and mostly cross the same further rows too, whose cells are
  // then read again while they are still near.
  constexpr std::size_t kAhead = 16;
  const std::uint32_t* const cell = s.byPartner.cell.data();
  const std::size_t n2 = plan.second.size();
  for (const std::uint32_t q : s.byPartner.byFirstCrossing) {
    const int l = q < n2 ? 1 : 2;
    const std::size_t position = q < n2 ? q : q - n2;
    Coordinates* at = to.points[l] + to.pointStart[l][position];
    const std::size_t end = s.byPartner.start[q + 1];
    for (std::size_t k = s.byPartner.start[q]; k < end; ++k) {
      if (k + kAhead < end) {
        __builtin_prefetch(&points[cell[k + kAhead]]);
      }
      *at++ = points[cell[k]];
    }
  }
}

/// Writes the segments of part `s` of every list position's cells into
/// `to`, cell c numbered `firstCell` + c, or number[c] when given.
inline void writeWireCells(const PartPlan& plan, const PartState& s, std::int64_t firstCell,
                           const std::vector<std::int32_t>& number, const PartTarget& to) {
  const WireNumbering& wires = plan.wires;
  const std::size_t n1 = plan.first.size();
  const std::size_t n2 = plan.second.size();
  const auto first = static_cast<std::int32_t>(firstCell);
  const std::int32_t* const numbered = number.data();
  for (std::size_t w = 0; w < wires.wire.size(); ++w) {
    for (std::size_t k = wires.positionsStart[w]; k < wires.positionsStart[w + 1]; ++k) {
      const std::size_t p = wires.positions[k];
      const int l = p < n1 ? 0 : (p - n1 < n2 ? 1 : 2);
      const std::size_t position = l == 0 ? p : (l == 1 ? p - n1 : p - n1 - n2);
      std::int32_t* at = to.cellNumbers[l] + to.cellStart[l][position];
      if (number.empty()) {
        segmentOf(plan, s, w,
                  [&](std::uint32_t c) { *at++ = first + static_cast<std::int32_t>(c); });
      } else {
        segmentOf(plan, s, w, [&](std::uint32_t c) { *at++ = numbered[c]; });
      }
    }
  }
}

/// Writes each own cell's wires of part `s`, as (list, position) by a
/// wire's first position, and their offsets into `to`.
inline void writeCellWires(const PartPlan& plan, const PartState& s, const PartTarget& to) {
  const PartPlan::Place* const places = plan.wirePlace.data();
  std::int64_t entry = 0;
  for (std::size_t r = 0; r < s.ownedCount(); ++r) {
    to.cellWireOffsets[r] = to.cellWireBase + entry;
    ownCellWires(s, s.ownedCell(r), [&](std::uint32_t w) {
      to.cellWireLists[entry] = places[w].list;
      to.cellWirePositions[entry] = places[w].at;
      ++entry;
    });
  }
}

/// Releases what the writing of part `s` no longer reads once its cells'
/// wires are written: their notes and lists, and its cells' ranks.
inline void releaseCellWireState(PartState& s) noexcept {
  Column<CellNote>().swap(s.probed.cellNotes);
  std::vector<StoredNumber>().swap(s.listedRow);
  s.listed = Rows();
  std::vector<std::int32_t>().swap(s.rank);
  std::vector<std::uint32_t>().swap(s.ownedCells);
}

/// Writes part `s` into `to` under the final numbers of `numbers`, own
/// cells from `firstCell`, and consumes `s`: what each step alone reads is
/// released once the step is done, so that the part's state and its
/// written columns are never both whole at once. Its cells' points are
/// left in `s.probed.cellPoints` when `to.cellsAsFound`, for the caller
/// to take as they are. Throws std::invalid_argument when a cell that it
/// finds but does not own has no number in `numbers.shared`;
/// std::bad_alloc; both before anything of `s` is released or of `to`
/// written. With a watch, Cancelled between steps.
inline void writePartState(const PartPlan& plan, PartState& s, std::int64_t firstCell,
                           const std::vector<SharedCell>& shared, const PartTarget& to,
                           Watch* watch) {
  const std::vector<std::int32_t> number = finalNumbers(s, firstCell, shared);
  stepPhase(watch, 0);
  writeOwnCells(s, to);
  writeCellWires(plan, s, to);
  releaseCellWireState(s);
  stepPhase(watch, 0);
  writePoints(plan, s, to);
  if (!to.cellsAsFound) {
    Column<Coordinates>().swap(s.probed.cellPoints);
  }
  stepPhase(watch, 0);
  writeWireCells(plan, s, firstCell, number, to);
  Column<Coordinates> cells = std::move(s.probed.cellPoints);
  s = PartState();
  s.probed.cellPoints = std::move(cells);
}

/// Parts of the first list cut for each task that may run at once: as a
/// task frees up it takes the next part, so a slower core or a busier part
/// holds the call up by one part of several. More parts cost each part's
/// O(n) in the list entries (its counts and their numbering, its pass over
/// the wires when written), which at two per task measured below what they
/// make up for on eight cores.
inline constexpr std::size_t kPartsPerTask = 2;

/// The parts that the tiling in parts cuts for `parallel` tasks at once
/// (at least 1): kPartsPerTask each, at most 1024; 1 for one task.
[[nodiscard]] inline std::size_t partsForThreads(unsigned parallel) noexcept {
  return parallel <= 1 ? 1 : std::min<std::size_t>(1024, kPartsPerTask * parallel);
}

/// The tiling of the three lists on `parallel` tasks at once (clamped to 1
/// .. 1024): the first list cut into partsForThreads(parallel) parts
/// (at most |first|), each counted by whichever task frees up next, the
/// parts numbered by tasks (numberSegments), then each written by a task
/// straight into the result. The calling thread only sizes the result's
/// columns and adds up O(parts) totals. One task, or at most one first-list
/// wire, is the one call. With a watch, phase "tile" (|first| rows) and
/// then "write" (one step per part); Cancelled once it has stopped, what was
/// made going with it. Throws std::bad_alloc, or what the executor throws.
TilingArrays tileInPlace(const GeomDataSource& source, const WireList& first,
                         const WireList& second, const WireList& third, std::size_t parallel,
                         const TaskExecutor& executor, Watch* watch);

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PARTS_H
