// SPDX-License-Identifier: MIT
// The probe of the tiling, which every form of the result is found by: rows
// of the first list against their candidates in the two indexed partner
// lists, through the crossing rule (`probeRows`), and what its consumer in
// the parts engine (PartProbe, Parts.h) records: the crossings, in probe
// order, and what it notes of the cells and wires beside them. The cells
// alone (Cells.h) are its other consumer.
#ifndef VELMORA_SRC_TILING_PROBE_H
#define VELMORA_SRC_TILING_PROBE_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Numbering.h"
#include "PartnerIndex.h"
#include "Tasks.h"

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

/// What the probe of a part produces, before the part is assembled: the flat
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

/// `p` written to `to` in the two pieces in which a copy of a Coordinates
/// reads it back: x and y as one 8-byte store, then z. The crossing rule's
/// point is three 4-byte components, and the copy that keeps a new cell's
/// point loads x and y as one 8-byte value, which the store buffer cannot
/// forward from two stores: a stall of the probe on every new cell. Loads
/// of one component lie within one store, and are forwarded either way.
inline void handOn(Coordinates& to, const Coordinates& p) noexcept {
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::uint32_t) && offsetof(Coordinates, y) == 4,
                "a point is x, y and z, 4 bytes each, side by side");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const std::uint64_t xy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) << 32 |
                           static_cast<std::uint32_t>(p.y);
#else
  const std::uint64_t xy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.y)) << 32 |
                           static_cast<std::uint32_t>(p.x);
#endif
  std::memcpy(&to, &xy, sizeof xy);
  to.z = p.z;
}

/// First-list rows probed between two reports to a watch: well under a
/// millisecond of probing each, even where every pair is probed.
inline constexpr std::uint32_t kRowsPerReport = 64;

/// The probe: rows [begin, end) of `first` in order, each against its
/// candidates in `second`, then in `third` (PartnerIndex::forCandidates,
/// positions ascending), each candidate pair through the crossing rule
/// `source.wiresCrossCoord` on the partner's packed coordinates, `point`
/// set to (-1, -1, -1) before each call. Calls beginRow(i) before row i,
/// and cross(point, position, third) for each crossing found: the point
/// as handOn writes it, the partner's position in its list, and whether
/// that is the third list.
/// With a `watch`, every kRowsPerReport rows begun are counted to its
/// phase, and Cancelled is thrown between rows once it has stopped.
template <class BeginRow, class Cross>
void probeRows(const GeomDataSource& source, const WireList& first, std::size_t begin,
               std::size_t end, const PartnerIndex& second, const PartnerIndex& third, Watch* watch,
               BeginRow&& beginRow, Cross&& cross) {
  constexpr bool kSecondList = false;
  constexpr bool kThirdList = true;
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t row = i - begin;
    if (watch != nullptr && row % kRowsPerReport == 0 && row != 0) {
      watch->step(kRowsPerReport);
    }
    beginRow(i);
    const GeomWire& wire = *first[i];
    const auto candidate = [&](const PartnerIndex::Entry& e, bool list) {
      Coordinates point{-1, -1, -1};
      if (source.wiresCrossCoord(wire, e.wire(), point)) {
        Coordinates found;
        handOn(found, point);
        cross(found, e.position, list);
      }
    };
    second.forCandidates(wire, [&](const PartnerIndex::Entry& e) { candidate(e, kSecondList); });
    third.forCandidates(wire, [&](const PartnerIndex::Entry& e) { candidate(e, kThirdList); });
  }
  if (watch != nullptr && end > begin) {
    watch->step((end - begin - 1) % kRowsPerReport + 1);  // the rows since the last report
  }
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PROBE_H
