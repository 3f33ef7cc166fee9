// SPDX-License-Identifier: MIT
// Assembly of the tiling's result from the flat crossings that either engine
// found: the parts every form is made from (`assembleParts`), and from them
// the array form (`arraysOf`); the maps are made from the same parts or from
// the array form (Maps.h). Each part is a function that returns it;
// `assemble` is the driver of the array form.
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

namespace Velmora::tiling_internal {

/// The crossings grouped by partner position, each group in probe order:
/// the crossing numbers, and beside them their cells, so that the partner
/// side of the assembly reads its cells in sequence.
struct PartnerCrossings {
  Grouping group;
  std::vector<std::uint32_t> cell;  ///< the cell of crossing group.order[at]
};

inline PartnerCrossings crossingsByPartner(const ProbeResult& probed, std::size_t partners) {
  PartnerCrossings out;
  Grouping& g = out.group;
  g.start.assign(partners + 1, 0);
  for (const Crossing& c : probed.crossings) {
    ++g.start[c.partner + 1];
  }
  for (std::size_t k = 0; k < partners; ++k) {
    g.start[k + 1] += g.start[k];
  }
  std::vector<std::size_t> next(g.start.begin(), g.start.end() - 1);
  g.order.resize(probed.crossings.size());
  out.cell.resize(probed.crossings.size());
  for (std::size_t at = 0; at < probed.crossings.size(); ++at) {
    const Crossing& c = probed.crossings[at];
    const std::size_t to = next[c.partner]++;
    g.order[to] = static_cast<std::uint32_t>(at);
    out.cell[to] = c.cell;
  }
  return out;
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

  /// A list (0, 1, 2) and a position in it.
  struct Place {
    int list;
    std::size_t at;
  };
  /// Where wire w first stands, for lists of n1 first- and n2 second-list
  /// wires.
  [[nodiscard]] Place firstPlace(std::size_t w, std::size_t n1, std::size_t n2) const noexcept {
    const std::size_t at = positions[positionsStart[w]];
    if (at < n1) {
      return Place{0, at};
    }
    return at - n1 < n2 ? Place{1, at - n1} : Place{2, at - n1 - n2};
  }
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

/// Rows of numbers: row r is values[start[r] .. start[r + 1]).
struct Rows {
  std::vector<std::int64_t> start;  ///< rows + 1, the first 0
  std::vector<std::uint32_t> values;
};

/// The point lists of every position of one list: the first list's from
/// its rows, a partner list's from the crossings grouped by partner.
inline TilingArrays::List firstListPoints(const ProbeResult& probed) {
  TilingArrays::List list;
  list.pointOffsets.assign(probed.rowCellStart.begin(), probed.rowCellStart.end());
  list.points.reserve(probed.rowCells.size());
  for (const std::uint32_t cell : probed.rowCells) {
    list.points.push_back(probed.cellPoints[cell]);
  }
  return list;
}

/// The point lists of the partner positions [from, to), in probe order.
inline TilingArrays::List partnerListPoints(const ProbeResult& probed,
                                            const PartnerCrossings& partners, std::size_t from,
                                            std::size_t to) {
  const Grouping& byPartner = partners.group;
  TilingArrays::List list;
  list.pointOffsets.reserve(to - from + 1);
  for (std::size_t partner = from; partner <= to; ++partner) {
    list.pointOffsets.push_back(
        static_cast<std::int64_t>(byPartner.start[partner] - byPartner.start[from]));
  }
  list.points.reserve(byPartner.start[to] - byPartner.start[from]);
  for (std::size_t at = byPartner.start[from]; at < byPartner.start[to]; ++at) {
    list.points.push_back(probed.cellPoints[partners.cell[at]]);
  }
  return list;
}

/// Per cell, its distinct wires (by number) in the order found, each
/// crossing giving its first-list wire, then its partner. Most cells see at
/// most three distinct wires, kept inline; a cell that sees more
/// ("crowded") is gathered again in full.
inline Rows cellWireNumbers(const ProbeResult& probed, const WireNumbering& wires) {
  struct FewWires {
    std::uint32_t wire[3];
    std::uint32_t count;  // 4: crowded, gathered in full below
  };
  const std::size_t cellCount = probed.cellPoints.size();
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
  Rows full;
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
    full.start.push_back(0);
    for (std::size_t number = 0; number < crowded; ++number) {
      for (std::size_t at = byCell.start[number]; at < byCell.start[number + 1]; ++at) {
        const std::uint32_t w = wireOf[byCell.order[at]];
        if (seenIn[w] != StoredNumber::of(number)) {
          seenIn[w] = StoredNumber::of(number);
          full.values.push_back(w);
        }
      }
      full.start.push_back(static_cast<std::int64_t>(full.values.size()));
    }
  }

  Rows out;
  out.start.reserve(cellCount + 1);
  out.start.push_back(0);
  std::size_t total = 0;
  for (std::size_t c = 0; c < cellCount; ++c) {
    total += few[c].count <= 3 ? few[c].count
                               : static_cast<std::size_t>(full.start[crowdedNumber[c].get() + 1] -
                                                          full.start[crowdedNumber[c].get()]);
    out.start.push_back(static_cast<std::int64_t>(total));
  }
  out.values.reserve(total);
  for (std::size_t c = 0; c < cellCount; ++c) {
    if (few[c].count <= 3) {
      out.values.insert(out.values.end(), few[c].wire, few[c].wire + few[c].count);
    } else {
      const std::size_t number = crowdedNumber[c].get();
      out.values.insert(out.values.end(), full.values.begin() + full.start[number],
                        full.values.begin() + full.start[number + 1]);
    }
  }
  return out;
}

/// Per wire (by number), its distinct cells in the order found. A wire's
/// crossings are those of its first-list rows and of its partner positions,
/// each already in probe order; a wire standing at several positions has
/// them merged by crossing number.
inline Rows wireCellNumbers(const ProbeResult& probed, const PartnerCrossings& partners,
                            const WireNumbering& wires) {
  const std::size_t n1 = wires.firstWire.size();
  const Grouping& byPartner = partners.group;
  // visit(crossing number, cell) for the crossings of one list position.
  const auto crossingsAt = [&](std::size_t position, auto&& visit) {
    if (position < n1) {
      for (std::size_t at = probed.rowStart[position]; at < probed.rowStart[position + 1]; ++at) {
        visit(static_cast<std::uint32_t>(at), probed.crossings[at].cell);
      }
    } else {
      const std::size_t partner = position - n1;
      for (std::size_t at = byPartner.start[partner]; at < byPartner.start[partner + 1]; ++at) {
        visit(byPartner.order[at], partners.cell[at]);
      }
    }
  };

  Rows out;
  out.start.reserve(wires.wire.size() + 1);
  out.start.push_back(0);
  out.values.reserve(probed.crossings.size() + probed.rowCells.size());
  std::vector<StoredNumber> seenBy(probed.cellPoints.size());   // wire number
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;  // (crossing, cell)
  for (std::size_t w = 0; w < wires.wire.size(); ++w) {
    const auto take = [&](std::uint32_t /*crossing*/, std::uint32_t c) {
      if (seenBy[c] != StoredNumber::of(w)) {
        seenBy[c] = StoredNumber::of(w);
        out.values.push_back(c);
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
    out.start.push_back(static_cast<std::int64_t>(out.values.size()));
  }
  return out;
}

/// Each position's cells: the cells of the wire that stands there.
/// `wireAt[0 .. count)` are the wire numbers of the list's positions.
inline void placeWireCells(const Rows& byWire, const std::uint32_t* wireAt, std::size_t count,
                           TilingArrays::List& list) {
  list.cellOffsets.reserve(count + 1);
  list.cellOffsets.push_back(0);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t w = wireAt[i];
    total += static_cast<std::size_t>(byWire.start[w + 1] - byWire.start[w]);
    list.cellOffsets.push_back(static_cast<std::int64_t>(total));
  }
  list.cells.reserve(total);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t w = wireAt[i];
    for (auto at = byWire.start[w]; at < byWire.start[w + 1]; ++at) {
      list.cells.push_back(static_cast<std::int32_t>(byWire.values[static_cast<std::size_t>(at)]));
    }
  }
}

/// Each cell's wires as (list, position), a wire by its first position.
inline void nameCellWires(const Rows& byCell, const WireNumbering& wires, std::size_t n1,
                          std::size_t n2, TilingArrays& out) {
  out.cellWireOffsets = byCell.start;
  out.cellWireLists.reserve(byCell.values.size());
  out.cellWirePositions.reserve(byCell.values.size());
  for (const std::uint32_t w : byCell.values) {
    const WireNumbering::Place place = wires.firstPlace(w, n1, n2);
    out.cellWireLists.push_back(static_cast<std::int8_t>(place.list));
    out.cellWirePositions.push_back(static_cast<std::int32_t>(place.at));
  }
}

/// The parts that every form of the result is made from: the crossings
/// grouped by partner, the distinct wires, and by number each wire's
/// distinct cells and each cell's distinct wires.
struct Assembly {
  PartnerCrossings byPartner;
  WireNumbering wires;
  Rows byWire;  ///< cell numbers per wire number
  Rows byCell;  ///< wire numbers per cell
};

/// The parts of the crossings that `probed` holds for the three lists.
inline Assembly assembleParts(const ProbeResult& probed, const WireList& first,
                              const WireList& second, const WireList& third) {
  Assembly a;
  a.byPartner = crossingsByPartner(probed, second.size() + third.size());
  a.wires = numberWires(first, second, third);
  a.byWire = wireCellNumbers(probed, a.byPartner, a.wires);
  a.byCell = cellWireNumbers(probed, a.wires);
  return a;
}

/// The array form of `parts`, made from `probed` for lists of n1, n2 and n3
/// wires. Consumes `probed.cellPoints`.
inline TilingArrays arraysOf(ProbeResult& probed, const Assembly& parts, std::size_t n1,
                             std::size_t n2, std::size_t n3) {
  TilingArrays out;
  out.lists[0] = firstListPoints(probed);
  out.lists[1] = partnerListPoints(probed, parts.byPartner, 0, n2);
  out.lists[2] = partnerListPoints(probed, parts.byPartner, n2, n2 + n3);
  placeWireCells(parts.byWire, parts.wires.firstWire.data(), n1, out.lists[0]);
  placeWireCells(parts.byWire, parts.wires.partnerWire.data(), n2, out.lists[1]);
  placeWireCells(parts.byWire, parts.wires.partnerWire.data() + n2, n3, out.lists[2]);
  nameCellWires(parts.byCell, parts.wires, n1, n2, out);
  out.cells = std::move(probed.cellPoints);
  return out;
}

/// The array form of the crossings that `probed` holds for the three lists.
/// Consumes `probed.cellPoints`.
inline TilingArrays assemble(ProbeResult& probed, const WireList& first, const WireList& second,
                             const WireList& third) {
  const Assembly parts = assembleParts(probed, first, second, third);
  return arraysOf(probed, parts, first.size(), second.size(), third.size());
}

/// What CreateCell finds, in array form: every pair probed, then assembled.
/// Throws what `probe` throws.
inline TilingArrays probedArrays(const GeomDataSource& source, const WireList& first,
                                 const WireList& second, const WireList& third) {
  ProbeResult probed = probe(source, first, second, third);
  return assemble(probed, first, second, third);
}

/// True when a wire of `first` stands at another position of the three
/// lists. The array join knows positions, not wires: it would join such a
/// wire's positions in different chunks as different wires.
inline bool firstListRepeats(const WireList& first, const WireList& second, const WireList& third) {
  std::vector<const GeomWire*> sorted(first);
  const auto less = std::less<const GeomWire*>();
  std::sort(sorted.begin(), sorted.end(), less);
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return true;
  }
  for (const WireList* list : {&second, &third}) {
    for (const GeomWire* w : *list) {
      if (std::binary_search(sorted.begin(), sorted.end(), w, less)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_ASSEMBLY_H
