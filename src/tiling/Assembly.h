// SPDX-License-Identifier: MIT
// Assembly of the tiling's result from what the probe loop found: the
// partners' point lists, the cells, the numbering of distinct wires, and the
// two cell/wire maps. Each part is a function that returns it.
#ifndef VELMORA_SRC_TILING_ASSEMBLY_H
#define VELMORA_SRC_TILING_ASSEMBLY_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Grouping.h"
#include "Numbering.h"
#include "Probe.h"

namespace Velmora::tiling_internal {

/// The crossings grouped by partner position, each group in probe order.
inline Grouping crossingsByPartner(const ProbeResult& probed, std::size_t partners) {
  std::vector<std::uint32_t> keys(probed.crossings.size());
  for (std::size_t at = 0; at < keys.size(); ++at) {
    keys[at] = probed.crossings[at].partner;
  }
  return groupByKey(keys, partners);
}

/// The point lists of the second- and third-list wires.
struct PartnerPoints {
  Tiling::PointMap second;
  Tiling::PointMap third;
};

/// Each partner's crossing points in probe order (first-list order), one
/// vector allocated per partner with a crossing.
inline PartnerPoints partnerPointLists(const ProbeResult& probed, const Grouping& byPartner,
                                       std::size_t secondCount) {
  PartnerPoints out;
  const std::size_t partners = byPartner.start.size() - 1;
  for (std::size_t partner = 0; partner < partners; ++partner) {
    if (byPartner.size(partner) == 0) {
      continue;
    }
    const bool inSecond = partner < secondCount;
    Tiling::PointMap& map = inSecond ? out.second : out.third;
    const int key = static_cast<int>(inSecond ? partner : partner - secondCount);
    std::vector<Coordinates> points;
    points.reserve(byPartner.size(partner));
    for (std::size_t at = byPartner.start[partner]; at < byPartner.start[partner + 1]; ++at) {
      points.push_back(probed.cellPoints[probed.crossings[byPartner.order[at]].cell]);
    }
    map.emplace_hint(map.end(), key, std::move(points));
  }
  return out;
}

/// One cell per point, `index` set to its number.
inline std::vector<GeomCell> makeCells(const std::vector<Coordinates>& points) {
  std::vector<GeomCell> cells;
  cells.reserve(points.size());
  for (std::size_t c = 0; c < points.size(); ++c) {
    cells.emplace_back(points[c].x, points[c].y, points[c].z);
    cells.back().index = static_cast<int>(c);  // set_index, without a call per cell
  }
  return cells;
}

/// The distinct wires of the three lists (by pointer), numbered in pointer
/// order so that the wire-keyed map can be filled from its end.
///
/// List positions are numbered first-list positions 0 .. |first| - 1, then
/// partner positions offset by |first|.
struct WireNumbering {
  std::vector<std::uint32_t> firstWire;    ///< wire number of each first-list position
  std::vector<std::uint32_t> partnerWire;  ///< wire number of each partner position
  std::vector<const GeomWire*> wire;       ///< by wire number, ascending pointers
  /// The list positions of wire w: positions[positionsStart[w] ..
  /// positionsStart[w + 1]), ascending.
  std::vector<std::size_t> positions;
  std::vector<std::size_t> positionsStart;
};

inline WireNumbering numberWires(const WireList& first, const WireList& second,
                                 const WireList& third) {
  const std::size_t n1 = first.size();
  const std::size_t n2 = second.size();
  const std::size_t partners = n2 + third.size();
  std::vector<std::pair<const GeomWire*, std::size_t>> entries;
  entries.reserve(n1 + partners);
  for (std::size_t i = 0; i < n1; ++i) {
    entries.emplace_back(first[i], i);
  }
  for (std::size_t partner = 0; partner < partners; ++partner) {
    entries.emplace_back(partner < n2 ? second[partner] : third[partner - n2], n1 + partner);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::less<const GeomWire*>()(a.first, b.first) ||
           (a.first == b.first && a.second < b.second);
  });

  WireNumbering out;
  out.firstWire.resize(n1);
  out.partnerWire.resize(partners);
  out.positions.reserve(entries.size());
  for (const auto& [wire, at] : entries) {
    if (out.wire.empty() || out.wire.back() != wire) {
      out.wire.push_back(wire);
      out.positionsStart.push_back(out.positions.size());
    }
    const auto number = static_cast<std::uint32_t>(out.wire.size() - 1);
    (at < n1 ? out.firstWire[at] : out.partnerWire[at - n1]) = number;
    out.positions.push_back(at);
  }
  out.positionsStart.push_back(out.positions.size());
  return out;
}

/// Calls `visit(first-list wire number, partner wire number, cell)` for
/// every crossing, in probe order.
template <class Visit>
void forEachCrossing(const ProbeResult& probed, const WireNumbering& wires, Visit&& visit) {
  for (std::size_t i = 0; i + 1 < probed.rowStart.size(); ++i) {
    for (std::size_t at = probed.rowStart[i]; at < probed.rowStart[i + 1]; ++at) {
      const Crossing& c = probed.crossings[at];
      visit(wires.firstWire[i], wires.partnerWire[c.partner], c.cell);
    }
  }
}

/// Per cell, its distinct wires in the order found, each crossing giving its
/// first-list wire, then its partner. Most cells see at most three distinct
/// wires, kept inline; a cell that sees more ("crowded") is gathered again
/// in full.
inline Tiling::CellToWires relateCellsToWires(const ProbeResult& probed, const WireNumbering& wires,
                                              const std::vector<GeomCell>& cells) {
  struct FewWires {
    std::uint32_t wire[3];
    std::uint32_t count;  // 4: crowded, gathered in full below
  };
  const std::size_t cellCount = cells.size();
  std::vector<FewWires> few(cellCount, FewWires{{0, 0, 0}, 0});
  std::size_t crowded = 0;
  const auto note = [&](std::uint32_t cell, std::uint32_t wire) {
    FewWires& f = few[cell];
    for (std::uint32_t k = 0; k < f.count && k < 3; ++k) {
      if (f.wire[k] == wire) {
        return;
      }
    }
    if (f.count < 3) {
      f.wire[f.count++] = wire;
    } else if (f.count == 3) {
      f.count = 4;
      ++crowded;
    }
  };
  forEachCrossing(probed, wires, [&](std::uint32_t a, std::uint32_t b, std::uint32_t cell) {
    note(cell, a);
    note(cell, b);
  });

  // The crowded cells' wires in full: their contributions, grouped by
  // crowded-cell number in probe order, then made distinct.
  std::vector<StoredNumber> crowdedNumber(crowded == 0 ? 0 : cellCount);
  std::vector<std::size_t> fullStart;
  std::vector<const GeomWire*> full;
  if (crowded != 0) {
    std::size_t next = 0;
    for (std::size_t c = 0; c < cellCount; ++c) {
      if (few[c].count == 4) {
        crowdedNumber[c] = StoredNumber::of(next++);
      }
    }
    std::vector<std::uint32_t> crowdOf;  // by contribution
    std::vector<std::uint32_t> wireOf;   // by contribution
    forEachCrossing(probed, wires, [&](std::uint32_t a, std::uint32_t b, std::uint32_t cell) {
      if (!crowdedNumber[cell].empty()) {
        crowdOf.insert(crowdOf.end(), 2, crowdedNumber[cell].get());
        wireOf.push_back(a);
        wireOf.push_back(b);
      }
    });
    const Grouping byCell = groupByKey(crowdOf, crowded);
    std::vector<StoredNumber> seenIn(wires.wire.size());  // crowded-cell number
    fullStart.push_back(0);
    for (std::size_t number = 0; number < crowded; ++number) {
      for (std::size_t at = byCell.start[number]; at < byCell.start[number + 1]; ++at) {
        const std::uint32_t w = wireOf[byCell.order[at]];
        if (seenIn[w] != StoredNumber::of(number)) {
          seenIn[w] = StoredNumber::of(number);
          full.push_back(wires.wire[w]);
        }
      }
      fullStart.push_back(full.size());
    }
  }

  Tiling::CellToWires out;
  for (std::size_t c = 0; c < cellCount; ++c) {
    std::vector<const GeomWire*> list;
    if (few[c].count <= 3) {
      list.reserve(few[c].count);
      for (std::uint32_t k = 0; k < few[c].count; ++k) {
        list.push_back(wires.wire[few[c].wire[k]]);
      }
    } else {
      const std::size_t number = crowdedNumber[c].get();
      list.assign(full.begin() + static_cast<std::ptrdiff_t>(fullStart[number]),
                  full.begin() + static_cast<std::ptrdiff_t>(fullStart[number + 1]));
    }
    out.emplace_hint(out.end(), &cells[c], std::move(list));
  }
  return out;
}

/// Per wire, its distinct cells in the order found. A wire's crossings are
/// those of its first-list rows and of its partner positions, each already
/// in probe order; a wire standing at several positions has them merged by
/// crossing number.
inline Tiling::WireToCells relateWiresToCells(const ProbeResult& probed, const Grouping& byPartner,
                                              const WireNumbering& wires,
                                              const std::vector<GeomCell>& cells) {
  const std::size_t n1 = wires.firstWire.size();
  const auto crossingsAt = [&](std::size_t position, auto&& visit) {
    if (position < n1) {
      for (std::size_t at = probed.rowStart[position]; at < probed.rowStart[position + 1]; ++at) {
        visit(static_cast<std::uint32_t>(at));
      }
    } else {
      const std::size_t partner = position - n1;
      for (std::size_t at = byPartner.start[partner]; at < byPartner.start[partner + 1]; ++at) {
        visit(byPartner.order[at]);
      }
    }
  };

  Tiling::WireToCells out;
  std::vector<StoredNumber> seenBy(cells.size());  // wire number
  std::vector<std::uint32_t> merged;
  std::vector<const GeomCell*> found;
  for (std::size_t w = 0; w < wires.wire.size(); ++w) {
    found.clear();
    const auto take = [&](std::uint32_t crossing) {
      const std::uint32_t c = probed.crossings[crossing].cell;
      if (seenBy[c] != StoredNumber::of(w)) {
        seenBy[c] = StoredNumber::of(w);
        found.push_back(&cells[c]);
      }
    };
    const std::size_t from = wires.positionsStart[w];
    const std::size_t to = wires.positionsStart[w + 1];
    if (to - from == 1) {
      crossingsAt(wires.positions[from], take);
    } else {
      merged.clear();
      for (std::size_t k = from; k < to; ++k) {
        crossingsAt(wires.positions[k],
                    [&](std::uint32_t crossing) { merged.push_back(crossing); });
      }
      std::sort(merged.begin(), merged.end());
      for (const std::uint32_t crossing : merged) {
        take(crossing);
      }
    }
    if (!found.empty()) {
      out.emplace_hint(out.end(), wires.wire[w],
                       std::vector<const GeomCell*>(found.begin(), found.end()));
    }
  }
  return out;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_ASSEMBLY_H
