// SPDX-License-Identifier: MIT
// The partner lists of a tiling indexed by (wire axis, coordinate on the
// common axis): the probe (probeRows, Probe.h) visits only the wires that
// can cross a first-list wire, and the crossings of a call are counted
// before it probes, to size its tables.
#ifndef VELMORA_SRC_TILING_PARTNERINDEX_H
#define VELMORA_SRC_TILING_PARTNERINDEX_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Lines.h"
#include "Numbering.h"
#include "RadixSort.h"

namespace Velmora::tiling_internal {

/// The well-formed wires of one list by (axis, coordinate on another axis),
/// each bucket holding its wires' positions and coordinates side by side,
/// so that probing a bucket reads one run of memory rather than each wire
/// through its pointer.
///
/// Two well-formed wires of different axes cross exactly when their
/// coordinates on the third axis, the one that is neither wire's axis, are
/// equal. So the wires of axis P whose coordinate on axis D is v are the
/// only wires of axis P that can cross a wire of the third axis whose
/// coordinate on D is v. Each well-formed wire stands in two buckets, one
/// per placing coordinate; ill-formed wires in none.
class PartnerIndex {
 public:
  /// One wire of a bucket: its list position and its coordinates.
  struct Entry {
    std::uint32_t position;
    Coordinates coord;

    /// The wire of these coordinates, which the crossing rule reads alone.
    [[nodiscard]] GeomWire wire() const noexcept { return GeomWire(0, coord.x, coord.y, coord.z); }
  };

  /// Entries [begin, end) of one bucket, positions ascending.
  struct Bucket {
    const Entry* begin;
    const Entry* end;
  };

  /// An index of no wires.
  PartnerIndex() = default;

  /// Indexes `list`. REQUIRES: fewer than 2^32 wires.
  /// Cost: a sort of 2 |list| entries. Throws std::bad_alloc.
  explicit PartnerIndex(const WireList& list) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    keyed.reserve(2 * list.size());
    for (std::size_t at = 0; at < list.size(); ++at) {
      const GeomWire& w = *list[at];
      const WireAxis axis = w.axis();
      if (axis == WireAxis::None) {
        continue;
      }
      const int a = static_cast<int>(axis);
      for (const int along : {(a + 1) % 3, (a + 2) % 3}) {
        keyed.emplace_back(keyOf(a, along, componentOf(w.get_coord(), along)),
                           static_cast<std::uint32_t>(at));
      }
    }
    // By key, then position (given in ascending position).
    sortByKey(keyed, [](const std::pair<std::uint64_t, std::uint32_t>& e) { return e.first; });
    keys_.reserve(keyed.size());
    entries_.reserve(keyed.size());
    for (const auto& [key, at] : keyed) {
      keys_.push_back(key);
      entries_.push_back(Entry{at, list[at]->get_coord()});
    }
  }

  /// The wires of axis `axis` whose coordinate on axis `along` is `value`.
  [[nodiscard]] Bucket bucket(WireAxis axis, int along, int value) const noexcept {
    const auto [from, to] =
        std::equal_range(keys_.begin(), keys_.end(), keyOf(static_cast<int>(axis), along, value));
    return Bucket{entries_.data() + (from - keys_.begin()), entries_.data() + (to - keys_.begin())};
  }

  /// The number of wires `forCandidates` visits for `wire`: those that
  /// cross it.
  [[nodiscard]] std::size_t candidateCount(const GeomWire& wire) const noexcept {
    std::size_t count = 0;
    forBuckets(wire, [&](Bucket one, Bucket two) {
      count = static_cast<std::size_t>((one.end - one.begin) + (two.end - two.begin));
    });
    return count;
  }

  /// Calls `visit(entry)` for every wire of the list that can cross `wire`,
  /// in ascending position: the wires of each of the two other axes that
  /// agree with `wire` on the remaining one. None for an ill-formed `wire`.
  template <class Visit>
  void forCandidates(const GeomWire& wire, Visit&& visit) const {
    forBuckets(wire, [&](Bucket one, Bucket two) {
      while (one.begin != one.end && two.begin != two.end) {
        visit(one.begin->position < two.begin->position ? *one.begin++ : *two.begin++);
      }
      for (Bucket rest : {one, two}) {
        for (; rest.begin != rest.end; ++rest.begin) {
          visit(*rest.begin);
        }
      }
    });
  }

 private:
  // Calls `f(one, two)` with the two buckets that can cross `wire`: the
  // wires of axis b that meet it on axis c, and of axis c that meet it on
  // axis b (a, b, c its own axis and the two others). Not at all for an
  // ill-formed `wire`.
  template <class F>
  void forBuckets(const GeomWire& wire, F&& f) const {
    const WireAxis axis = wire.axis();
    if (axis == WireAxis::None) {
      return;
    }
    const int a = static_cast<int>(axis);
    const int b = (a + 1) % 3;
    const int c = (a + 2) % 3;
    const Coordinates w = wire.get_coord();
    f(bucket(static_cast<WireAxis>(b), c, componentOf(w, c)),
      bucket(static_cast<WireAxis>(c), b, componentOf(w, b)));
  }

  [[nodiscard]] static std::uint64_t keyOf(int axis, int along, int value) noexcept {
    return static_cast<std::uint64_t>(3 * axis + along) << 32 | static_cast<std::uint32_t>(value);
  }

  std::vector<std::uint64_t> keys_;  // ascending
  std::vector<Entry> entries_;       // by key, then ascending position
};

/// The crossings that rows [begin, end) of `first` make with the wires of
/// two indexed partner lists, counted without probing: every candidate of a
/// well-formed pair crosses, so the count is exact.
/// Cost: O(log m) per row, for m indexed partners.
inline std::uint64_t crossingCount(const WireList& first, std::size_t begin, std::size_t end,
                                   const PartnerIndex& second, const PartnerIndex& third) noexcept {
  std::uint64_t count = 0;
  for (std::size_t i = begin; i < end; ++i) {
    count += second.candidateCount(*first[i]) + third.candidateCount(*first[i]);
  }
  return count;
}

/// The crossings of the whole of `first` with two indexed partner lists.
inline std::uint64_t crossingCount(const WireList& first, const PartnerIndex& second,
                                   const PartnerIndex& third) noexcept {
  return crossingCount(first, 0, first.size(), second, third);
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PARTNERINDEX_H
