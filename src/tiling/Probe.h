// SPDX-License-Identifier: MIT
// The probe loop of the tiling: every first-list wire against every
// second- and third-list wire, in order, through the crossing rule, and the
// collector that records what the probes find.
#ifndef VELMORA_SRC_TILING_PROBE_H
#define VELMORA_SRC_TILING_PROBE_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Numbering.h"
#include "Packed.h"
#include "PartnerIndex.h"
#include "Tasks.h"
#include "Wires.h"

namespace Velmora::tiling_internal {

/// One crossing found by a probe: the cell it lies in, and the first-list
/// wire's partner as a partner position: second-list position j, or
/// |second| + m for third-list position m.
struct Crossing {
  std::uint32_t cell;
  std::uint32_t partner;

  /// The crossing of `cell` and `partner`, made as one 64-bit value whose
  /// first four bytes in memory are `cell`, whatever the byte order.
  [[nodiscard]] static Crossing of(std::uint32_t cell, std::uint32_t partner) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const std::uint64_t bits = static_cast<std::uint64_t>(cell) << 32 | partner;
#else
    const std::uint64_t bits = static_cast<std::uint64_t>(partner) << 32 | cell;
#endif
    static_assert(sizeof(Crossing) == sizeof bits, "a crossing is two 32-bit numbers");
    Crossing c;
    std::memcpy(&c, &bits, sizeof c);
    return c;
  }
};

/// What the probes note of one cell as they find it: the last row that
/// holds its point, and its first three distinct wires (by number) in the
/// order found, each crossing giving its first-list wire, then its partner.
struct CellNote {
  /// `count` of a cell that has seen more than three distinct wires.
  static constexpr std::uint32_t kCrowded = 4;
  std::uint32_t heldInRow;  ///< the last row (counted from 1) that holds the point
  std::uint32_t count;      ///< distinct wires in `wire`, or kCrowded
  std::uint32_t wire[3];
};

/// Notes wire `w` in the cell's `note`; true when the cell may have seen it
/// before (it had, or the cell is crowded and no longer tells). A cell that
/// becomes crowded here is counted in `crowded`.
inline bool noteWireIn(CellNote& note, std::uint32_t w, std::size_t& crowded) noexcept {
  const std::uint32_t known = note.count < 3 ? note.count : 3;
  for (std::uint32_t k = 0; k < known; ++k) {
    if (note.wire[k] == w) {
      return true;
    }
  }
  if (note.count < 3) {
    note.wire[note.count++] = w;
    return false;
  }
  if (note.count == 3) {
    note.count = CellNote::kCrowded;
    ++crowded;
  }
  return true;
}

/// What the probe loop produces, before the result is assembled: the flat
/// crossings that every form of the result is made from, and what was
/// noted of the cells and wires while they were found.
struct ProbeResult {
  Column<Coordinates> cellPoints;  ///< by cell number
  Column<Crossing> crossings;      ///< in probe order
  /// The crossings of first-list wire i are [rowStart[i], rowStart[i + 1]).
  std::vector<std::size_t> rowStart;
  /// The points of first-list wire i as cell numbers, in the order found,
  /// third-list repeats left out: [rowCellStart[i], rowCellStart[i + 1]).
  Column<std::uint32_t> rowCells;
  std::vector<std::size_t> rowCellStart;
  Column<CellNote> cellNotes;    ///< by cell number
  std::size_t crowdedCells = 0;  ///< cells whose note is kCrowded
  /// The crossings of each partner position.
  std::vector<std::size_t> partnerCrossings;
  /// By wire number: 1 when the wire's crossings may meet a cell twice, so
  /// that its cells must be made distinct (the crossings of one position
  /// are otherwise distinct cells already); 0 when they cannot.
  std::vector<std::uint8_t> cellsRepeat;
};

/// Releases what only the assembly reads of `probed` (its crossings and
/// the rows' ranges of them, 8 bytes a crossing and the largest of the
/// probe's storage): once the crossings are grouped by partner and the
/// wires gathered, the writing of a result reads the cells, their notes
/// and the rows' cells alone, so that these need not live beside it.
inline void releaseCrossings(ProbeResult& probed) noexcept {
  Column<Crossing>().swap(probed.crossings);
  std::vector<std::size_t>().swap(probed.rowStart);
}

/// First-list rows probed between two reports to a watch: well under a
/// millisecond of probing each, even where every pair is probed.
inline constexpr std::uint32_t kRowsPerReport = 64;

/// Collects what the probes of one call find; the handlers run once per
/// crossing found, in probe order, whichever engine finds them.
template <class Cells>
class Collector {
 public:
  /// REQUIRES: `wires` numbers the lists probed, of which `secondCount` are
  /// second-list wires. With a `watch`, every kRowsPerReport rows begun
  /// are counted to its phase, and Cancelled is thrown between rows once
  /// it has stopped.
  Collector(Cells& cells, ProbeResult& out, const WireNumbering& wires, std::size_t secondCount,
            Watch* watch = nullptr)
      : cells_(cells), out_(out), wires_(wires), secondCount_(secondCount), watch_(watch) {
    out_.partnerCrossings.assign(wires.partnerWire.size(), 0);
    out_.cellsRepeat.assign(wires.wire.size(), 0);
  }

  void beginRow() {
    if (watch_ != nullptr && row_ % kRowsPerReport == 0 && row_ != 0) {
      watch_->step(kRowsPerReport);
    }
    rowWire_ = wires_.firstWire[row_];
    ++row_;
    out_.rowStart.push_back(out_.crossings.size());
    out_.rowCellStart.push_back(out_.rowCells.size());
  }

  void secondHit(const Coordinates& point, std::size_t j) {
    const std::uint32_t cell = numberOf(point);
    CellNote& note = out_.cellNotes[cell];
    if (note.heldInRow == row_) {
      out_.cellsRepeat[rowWire_] = 1;  // two second-list partners meet the row at one point
    }
    note.heldInRow = row_;
    out_.rowCells.push_back(cell);
    hit(note, cell, j);
  }

  void thirdHit(const Coordinates& point, std::size_t m) {
    const std::uint32_t cell = numberOf(point);
    CellNote& note = out_.cellNotes[cell];
    // Appended only when the row does not hold the point yet.
    if (note.heldInRow != row_) {
      out_.rowCells.push_back(cell);
      note.heldInRow = row_;
    }
    hit(note, cell, secondCount_ + m);
  }

  void finish() {
    out_.rowStart.push_back(out_.crossings.size());
    out_.rowCellStart.push_back(out_.rowCells.size());
    if (watch_ != nullptr && row_ != 0) {
      watch_->step((row_ - 1) % kRowsPerReport + 1);  // the rows since the last report
    }
  }

 private:
  // The cell's number, with a fresh note for a new cell.
  std::uint32_t numberOf(const Coordinates& point) {
    const std::uint32_t cell = cells_.find_or_add(point);
    if (cell == out_.cellNotes.size()) {
      out_.cellNotes.push_back(CellNote{0, 0, {0, 0, 0}});
    }
    return cell;
  }

  void hit(CellNote& note, std::uint32_t cell, std::size_t partner) {
    const std::uint32_t partnerWire = wires_.partnerWire[partner];
    noteWire(note, rowWire_);  // found again: the row's own repeat rule covers it
    if (noteWire(note, partnerWire)) {
      out_.cellsRepeat[partnerWire] = 1;
    }
    ++out_.partnerCrossings[partner];
    // One 64-bit store: a record built on the stack and copied would be
    // stored in halves and read back whole, which stalls the store buffer.
    out_.crossings.emplace_back(Crossing::of(cell, static_cast<std::uint32_t>(partner)));
  }

  bool noteWire(CellNote& note, std::uint32_t w) { return noteWireIn(note, w, out_.crowdedCells); }

  Cells& cells_;
  ProbeResult& out_;
  const WireNumbering& wires_;
  std::size_t secondCount_;
  Watch* watch_;
  std::uint32_t row_ = 0;      // the current row, counted from 1
  std::uint32_t rowWire_ = 0;  // its wire number
};

/// The probe loop: every pair, in order, through the crossing rule, many
/// pairs at a time on the partner lists packed once per call (Packed.h),
/// with the crossing points numbered by `cells`.
template <class Cells>
void probeWith(const GeomDataSource& source, const WireList& first, const WireList& second,
               const WireList& third, const WireNumbering& wires, Cells& cells, ProbeResult& out,
               Watch* watch = nullptr) {
  const PackedList packedSecond(second);
  const PackedList packedThird(third);
  const ShareMask mask = shareMaskInUse();
  Collector<Cells> collect(cells, out, wires, second.size(), watch);
  for (const GeomWire* wire : first) {
    collect.beginRow();
    forEachCrossing(source, mask, *wire, packedSecond,
                    [&](std::size_t j, const Coordinates& point) { collect.secondHit(point, j); });
    forEachCrossing(source, mask, *wire, packedThird,
                    [&](std::size_t m, const Coordinates& point) { collect.thirdHit(point, m); });
  }
  collect.finish();
}

/// Runs `engine(cells, out)` with the cell table that suits the box of the
/// three lists, which make `crossings` crossings, and moves the points into
/// `out`: the dense table when the box holds no more points than there are
/// crossings, so that it costs at most four bytes per crossing (a fraction
/// of the result), else the hashed one. The rows and crossings are reserved
/// beforehand, so that none grows by copying or is faulted in twice. Every
/// engine passes through here: throws std::bad_alloc when the crossings
/// cannot be numbered in 32 bits, or storage runs out. With a `watch`, the
/// hashed table's growths check it (HashedCells::checkWhileGrowing).
template <class Engine>
ProbeResult withCellTable(const WireList& first, const WireList& second, const WireList& third,
                          std::uint64_t crossings, Engine&& engine, Watch* watch = nullptr) {
  if (crossings > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // crossing numbers must fit 32 bits
  }
  Box box;
  box.cover(first);
  box.cover(second);
  box.cover(third);
  ProbeResult out;
  out.rowStart.reserve(first.size() + 1);
  out.rowCellStart.reserve(first.size() + 1);
  out.crossings.reserve(static_cast<std::size_t>(crossings));
  out.rowCells.reserve(static_cast<std::size_t>(crossings));
  if (const std::size_t entries = denseEntries(box, crossings, crossings); entries != 0) {
    // The box bounds the cells: their records are reserved once too.
    DenseCells cells(box, entries);
    cells.points().reserve(entries);
    out.cellNotes.reserve(entries);
    keptOnStop([&] { engine(cells, out); }, out, cells);  // see Cancelled::remains
    out.cellPoints = std::move(cells.points());
  } else {
    HashedCells cells;
    if (watch != nullptr) {
      cells.checkWhileGrowing([watch] { watch->step(0); });
    }
    keptOnStop([&] { engine(cells, out); }, out, cells);
    out.cellPoints = std::move(cells.points());
  }
  return out;
}

/// Probes every pair of the three lists, numbered by `wires`, numbering the
/// crossing points with the table that suits their box. The partner lists
/// are indexed only to count the crossings beforehand (crossingCount);
/// every pair is still tested. Throws std::bad_alloc when storage runs out
/// or the crossings cannot be numbered in 32 bits. With a `watch`, the rows
/// are counted to its phase as they are probed (Collector), and Cancelled
/// is thrown between rows once it has stopped.
inline ProbeResult probe(const GeomDataSource& source, const WireList& first,
                         const WireList& second, const WireList& third, const WireNumbering& wires,
                         Watch* watch = nullptr) {
  const std::uint64_t crossings = crossingCount(first, PartnerIndex(second), PartnerIndex(third));
  return withCellTable(
      first, second, third, crossings,
      [&](auto& cells, ProbeResult& out) {
        probeWith(source, first, second, third, wires, cells, out, watch);
      },
      watch);
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PROBE_H
