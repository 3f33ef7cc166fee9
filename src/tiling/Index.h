// SPDX-License-Identifier: MIT
// The indexed engine of the array tiling: each partner list indexed once
// (PartnerIndex.h), so that a first-list wire is tested only against the
// wires that can cross it, in list order. It finds exactly the crossings of
// the probe loop, in the same order.
#ifndef VELMORA_SRC_TILING_INDEX_H
#define VELMORA_SRC_TILING_INDEX_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>

#include <cstdint>
#include <type_traits>

#include "Numbering.h"
#include "PartnerIndex.h"
#include "Probe.h"

namespace Velmora::tiling_internal {

/// The crossings of the three lists, exactly those of `probe` in the same
/// order, from the candidates of two indexes; each candidate is confirmed
/// by `source.wiresCrossCoord`, which fills the point. With a `watch`, as
/// `probe`.
inline ProbeResult probeIndexed(const GeomDataSource& source, const WireList& first,
                                const WireList& second, const WireList& third,
                                const WireNumbering& wires, Watch* watch = nullptr) {
  const PartnerIndex secondIndex(second);
  const PartnerIndex thirdIndex(third);
  stepPhase(watch, 0);  // checks between the set-up passes, each over a whole list
  const std::uint64_t crossings = crossingCount(first, secondIndex, thirdIndex);
  stepPhase(watch, 0);
  return withCellTable(
      first, second, third, crossings,
      [&](auto& cells, ProbeResult& out) {
        stepPhase(watch, 0);
        Collector<std::remove_reference_t<decltype(cells)>> collect(cells, out, wires,
                                                                    second.size(), watch);
        for (const GeomWire* wire : first) {
          collect.beginRow();
          secondIndex.forCandidates(*wire, [&](const PartnerIndex::Entry& j) {
            Coordinates point{-1, -1, -1};
            if (source.wiresCrossCoord(*wire, j.wire(), point)) {
              collect.secondHit(point, j.position);
            }
          });
          thirdIndex.forCandidates(*wire, [&](const PartnerIndex::Entry& m) {
            Coordinates point{-1, -1, -1};
            if (source.wiresCrossCoord(*wire, m.wire(), point)) {
              collect.thirdHit(point, m.position);
            }
          });
        }
        collect.finish();
      },
      watch);
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_INDEX_H
