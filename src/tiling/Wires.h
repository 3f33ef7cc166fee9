// SPDX-License-Identifier: MIT
// The distinct wires of a tiling's three lists, numbered once per call so
// that the probe and the assembly can name a wire by a small number.
#ifndef VELMORA_SRC_TILING_WIRES_H
#define VELMORA_SRC_TILING_WIRES_H

#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Numbering.h"
#include "RadixSort.h"

namespace Velmora::tiling_internal {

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

  /// True when some wire stands at more than one position.
  [[nodiscard]] bool anyStandsTwice() const noexcept { return wire.size() < positions.size(); }
};

/// A list position and the wire that stands there.
using WireEntry = std::pair<const GeomWire*, std::size_t>;

/// Sorts `entries`, given in ascending position, by wire pointer, equal
/// pointers keeping their order (sortByKey on the addresses, which order
/// pointers as std::less does on the flat memory of every platform the
/// library builds for). Throws std::bad_alloc (`entries` is then
/// unchanged).
inline void sortByWire(std::vector<WireEntry>& entries) {
  sortByKey(entries, [](const WireEntry& e) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.first));
  });
}

/// Numbers the wires of the three lists. Throws std::bad_alloc.
/// Cost: O(n) for n list positions: a merge when each list comes in its
/// wires' storage order (ascending pointers), else sortByWire's passes.
inline WireNumbering numberWires(const WireList& first, const WireList& second,
                                 const WireList& third) {
  const std::size_t n1 = first.size();
  const std::size_t n2 = second.size();
  const std::size_t partners = n2 + third.size();
  const auto before = [](const WireEntry& a, const WireEntry& b) {
    return std::less<const GeomWire*>()(a.first, b.first) ||
           (a.first == b.first && a.second < b.second);
  };
  std::vector<WireEntry> entries;
  entries.reserve(n1 + partners);
  // Each list's entries in turn, noting whether they come in order: lists
  // made over one array of wires each (as velmora.tile makes them, and any
  // list in its wires' storage order) are, and then a merge of the three
  // runs takes the place of the sort.
  const WireList* const lists[3] = {&first, &second, &third};
  std::size_t runEnd[3] = {0, 0, 0};
  bool runsInOrder = true;
  for (int l = 0; l < 3; ++l) {
    const std::size_t base = entries.size();
    for (const GeomWire* w : *lists[l]) {
      entries.emplace_back(w, entries.size());
      runsInOrder = runsInOrder && (entries.size() == base + 1 ||
                                    before(entries[entries.size() - 2], entries.back()));
    }
    runEnd[l] = entries.size();
  }
  if (runsInOrder) {
    const auto at = [&](std::size_t k) { return entries.begin() + static_cast<std::ptrdiff_t>(k); };
    std::inplace_merge(at(0), at(runEnd[0]), at(runEnd[1]), before);
    std::inplace_merge(at(0), at(runEnd[1]), at(runEnd[2]), before);
  } else {
    sortByWire(entries);
  }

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

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_WIRES_H
