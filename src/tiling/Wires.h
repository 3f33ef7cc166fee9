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

/// Numbers the wires of the three lists. Throws std::bad_alloc.
/// Cost: O(n log n) for n list positions.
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

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_WIRES_H
