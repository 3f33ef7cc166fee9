// SPDX-License-Identifier: MIT
// The partner lists of a tiling indexed by (wire axis, coordinate on the
// common axis): the indexed engine visits only the wires that can cross a
// first-list wire, and either engine counts the crossings of a call before
// it probes, to size its tables.
#ifndef VELMORA_SRC_TILING_PARTNERINDEX_H
#define VELMORA_SRC_TILING_PARTNERINDEX_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Numbering.h"

namespace Velmora::tiling_internal {

/// The well-formed wires of one list by (axis, coordinate on another axis).
///
/// Two well-formed wires of different axes cross exactly when their
/// coordinates on the third axis, the one that is neither wire's axis, are
/// equal. So the wires of axis P whose coordinate on axis D is v are the
/// only wires of axis P that can cross a wire of the third axis whose
/// coordinate on D is v. Each well-formed wire stands in two buckets, one
/// per placing coordinate; ill-formed wires in none.
class PartnerIndex {
 public:
  /// Positions [begin, end) of one bucket, ascending.
  struct Bucket {
    const std::uint32_t* begin;
    const std::uint32_t* end;
  };

  /// An index of no wires.
  PartnerIndex() = default;

  /// Indexes `list`. REQUIRES: fewer than 2^32 wires.
  /// Cost: a sort of 2 |list| entries. Throws std::bad_alloc.
  explicit PartnerIndex(const WireList& list) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
    entries.reserve(2 * list.size());
    for (std::size_t at = 0; at < list.size(); ++at) {
      const GeomWire& w = *list[at];
      const WireAxis axis = w.axis();
      if (axis == WireAxis::None) {
        continue;
      }
      const Coordinates c = w.get_coord();
      for (int along = 0; along < 3; ++along) {
        if (along != static_cast<int>(axis)) {
          entries.emplace_back(keyOf(axis, along, component(c, along)),
                               static_cast<std::uint32_t>(at));
        }
      }
    }
    std::sort(entries.begin(), entries.end());  // by key, then position
    keys_.reserve(entries.size());
    positions_.reserve(entries.size());
    for (const auto& [key, at] : entries) {
      keys_.push_back(key);
      positions_.push_back(at);
    }
  }

  /// The wires of axis `axis` whose coordinate on axis `along` is `value`.
  [[nodiscard]] Bucket bucket(WireAxis axis, int along, int value) const noexcept {
    const auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), keyOf(axis, along, value));
    return Bucket{positions_.data() + (from - keys_.begin()),
                  positions_.data() + (to - keys_.begin())};
  }

  /// The number of wires `forCandidates` visits for `wire`.
  [[nodiscard]] std::size_t candidateCount(const GeomWire& wire) const noexcept {
    std::size_t count = 0;
    forBuckets(wire, [&](Bucket one, Bucket two) {
      count = static_cast<std::size_t>((one.end - one.begin) + (two.end - two.begin));
    });
    return count;
  }

  /// Calls `visit(position)` for every wire of the list that can cross
  /// `wire`, in ascending position: the wires of each of the two other axes
  /// that agree with `wire` on the remaining one. None for an ill-formed
  /// `wire`.
  template <class Visit>
  void forCandidates(const GeomWire& wire, Visit&& visit) const {
    forBuckets(wire, [&](Bucket one, Bucket two) {
      while (one.begin != one.end && two.begin != two.end) {
        visit(*one.begin < *two.begin ? *one.begin++ : *two.begin++);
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
    f(bucket(static_cast<WireAxis>(b), c, component(w, c)),
      bucket(static_cast<WireAxis>(c), b, component(w, b)));
  }

  [[nodiscard]] static int component(const Coordinates& c, int along) noexcept {
    return along == 0 ? c.x : (along == 1 ? c.y : c.z);
  }
  [[nodiscard]] static std::uint64_t keyOf(WireAxis axis, int along, int value) noexcept {
    const auto slot = static_cast<std::uint64_t>(3 * static_cast<int>(axis) + along);
    return slot << 32 | static_cast<std::uint32_t>(value);
  }

  std::vector<std::uint64_t> keys_;       // ascending
  std::vector<std::uint32_t> positions_;  // by key, then ascending
};

/// The crossings that the wires of `first` make with the wires of two
/// indexed partner lists, counted without probing: every candidate of a
/// well-formed pair crosses, so the count is exact.
/// Cost: O(log m) per first-list wire, for m indexed partners.
inline std::uint64_t crossingCount(const WireList& first, const PartnerIndex& second,
                                   const PartnerIndex& third) noexcept {
  std::uint64_t count = 0;
  for (const GeomWire* wire : first) {
    count += second.candidateCount(*wire) + third.candidateCount(*wire);
  }
  return count;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PARTNERINDEX_H
