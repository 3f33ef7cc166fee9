// SPDX-License-Identifier: MIT
// The lattice lines of the tiling: a wire's or a point's components by
// axis, the line of an axis through a point as one number, and the wires of
// a list indexed by the line they lie on.
#ifndef VELMORA_SRC_TILING_LINES_H
#define VELMORA_SRC_TILING_LINES_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "RadixSort.h"

namespace Velmora::tiling_internal {

/// Component `along` (0, 1, 2 for x, y, z) of `c`.
[[nodiscard]] inline int componentOf(const Coordinates& c, int along) noexcept {
  return along == 0 ? c.x : (along == 1 ? c.y : c.z);
}

/// The lattice line of axis `axis` through `c` (a point, or a well-formed
/// wire of that axis), as one number: the axis and the two other
/// components, each positive and below 2^31.
[[nodiscard]] inline std::uint64_t lineKey(int axis, const Coordinates& c) noexcept {
  return static_cast<std::uint64_t>(axis) << 62 |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(componentOf(c, (axis + 1) % 3)))
             << 31 |
         static_cast<std::uint32_t>(componentOf(c, (axis + 2) % 3));
}

/// The well-formed wires of a list by the lattice line they lie on,
/// positions ascending on each line. At most three lines pass through a
/// point, one per axis.
class LineIndex {
 public:
  /// Positions [begin, end) on one line, ascending.
  struct Range {
    const std::uint32_t* begin;
    const std::uint32_t* end;
    [[nodiscard]] bool empty() const noexcept { return begin == end; }
  };

  LineIndex() = default;

  /// Indexes `count` entries, entry k being wire `at(k)` at position k.
  /// Throws std::bad_alloc.
  template <class At>
  LineIndex(std::size_t count, At&& at) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
    entries.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      const GeomWire& w = at(k);
      const WireAxis axis = w.axis();
      if (axis != WireAxis::None) {
        hasAxis_[static_cast<int>(axis)] = true;
        entries.emplace_back(lineKey(static_cast<int>(axis), w.get_coord()),
                             static_cast<std::uint32_t>(k));
      }
    }
    sortByKey(entries, [](const std::pair<std::uint64_t, std::uint32_t>& e) { return e.first; });
    keys_.reserve(entries.size());
    positions_.reserve(entries.size());
    for (const auto& [key, k] : entries) {
      keys_.push_back(key);
      positions_.push_back(k);
    }
  }

  /// The positions on the line of axis `axis` through `p`.
  [[nodiscard]] Range on(int axis, const Coordinates& p) const noexcept {
    if (!hasAxis_[axis]) {
      return Range{nullptr, nullptr};
    }
    const auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), lineKey(axis, p));
    return Range{positions_.data() + (from - keys_.begin()),
                 positions_.data() + (to - keys_.begin())};
  }
  /// True when some wire of the list has axis `axis`.
  [[nodiscard]] bool hasAxis(int axis) const noexcept { return hasAxis_[axis]; }

  /// Calls `f(range)` for the positions of each line.
  template <class F>
  void forEachLine(F&& f) const {
    for (std::size_t from = 0; from < keys_.size();) {
      std::size_t to = from + 1;
      while (to < keys_.size() && keys_[to] == keys_[from]) {
        ++to;
      }
      f(Range{positions_.data() + from, positions_.data() + to});
      from = to;
    }
  }

 private:
  std::vector<std::uint64_t> keys_;       // ascending
  std::vector<std::uint32_t> positions_;  // by key, then ascending
  bool hasAxis_[3] = {false, false, false};
};

/// The one axis of the well-formed wires of `list` when they have one
/// axis and no two of them lie on one line, so that every point the list
/// meets is met by one of its wires alone; -1 otherwise (and for a list
/// without well-formed wires). Cost: a sort of |list| line keys.
[[nodiscard]] inline int soleAxisOneWirePerLine(const std::vector<const GeomWire*>& list) {
  int axis = -1;
  std::vector<std::uint64_t> lines;
  lines.reserve(list.size());
  for (const GeomWire* w : list) {
    if (w->axis() == WireAxis::None) {
      continue;
    }
    const int a = static_cast<int>(w->axis());
    if (axis >= 0 && a != axis) {
      return -1;
    }
    axis = a;
    lines.push_back(lineKey(a, w->get_coord()));
  }
  std::sort(lines.begin(), lines.end());
  return std::adjacent_find(lines.begin(), lines.end()) == lines.end() ? axis : -1;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_LINES_H
