// SPDX-License-Identifier: MIT
// The parts that a part of the tiling assembles from its probe's crossings
// before it is written (Parts.h): the crossings grouped by partner, and the
// cells of the wires that cannot be read in place, gathered.
#ifndef VELMORA_SRC_TILING_ASSEMBLY_H
#define VELMORA_SRC_TILING_ASSEMBLY_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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
  /// The partners that have crossings, in the order of their first: those
  /// that cross one row come together, whatever the lists' order.
  std::vector<std::uint32_t> byFirstCrossing;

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
        out.byFirstCrossing.reserve(partners);
        // The place of crossing `c` in its group, its partner listed first
        // when it is the group's first.
        const auto placeOf = [&](const Crossing& c) {
          const std::uint32_t to = next[c.partner]++;
          if (to == out.start[c.partner]) {
            out.byFirstCrossing.push_back(c.partner);
          }
          return to;
        };
        if (withCrossings) {
          resizeWatched(out.crossing, n, watch);
          for (std::size_t at = 0; at < n; ++at) {
            pollEvery(watch, at, kCrossingsPerPoll - 1);
            const Crossing& c = probed.crossings[at];
            const std::uint32_t to = placeOf(c);
            out.cell[to] = c.cell;
            out.crossing[to] = static_cast<std::uint32_t>(at);
          }
        } else {
          for (std::size_t at = 0; at < n; ++at) {
            pollEvery(watch, at, kCrossingsPerPoll - 1);
            const Crossing& c = probed.crossings[at];
            out.cell[placeOf(c)] = c.cell;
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

/// A wire's distinct cells, in the order found, are those of its one
/// position's crossings as probed when it stands at one position and the
/// probe saw no cell twice for it (ProbeResult::cellsRepeat), nor met one
/// in an earlier part. The other wires' cells are gathered here: a wire
/// standing at several positions has their crossings merged by crossing
/// number, then made distinct.
struct GatheredWires {
  std::vector<StoredNumber> row;  ///< by wire number: its row; empty when none is gathered
  Rows cells;
};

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

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_ASSEMBLY_H
