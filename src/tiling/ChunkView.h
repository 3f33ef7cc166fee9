// SPDX-License-Identifier: MIT
// A chunk's arrays read in place (ChunkView, from the array form or from
// anywhere else), and the small readers of their rows that the check, the
// shared cells and the join all use.
#ifndef VELMORA_SRC_TILING_CHUNKVIEW_H
#define VELMORA_SRC_TILING_CHUNKVIEW_H

#include <Velmora/Coordinates.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Velmora::tiling_internal {

/// An owned array of `size()` values of a trivial type, for the join's own
/// bookkeeping. Left uninitialised when allocated, so that the threads which
/// fill it also fault its pages in.
template <class T>
class Buffer {
 public:
  using value_type = T;

  Buffer() = default;
  /// Throws std::bad_alloc when storage runs out.
  explicit Buffer(std::size_t n) : values_(n == 0 ? nullptr : new T[n]), size_(n) {}

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  /// The first value; null for an empty buffer.
  [[nodiscard]] T* data() noexcept { return values_.get(); }
  [[nodiscard]] const T* data() const noexcept { return values_.get(); }
  T& operator[](std::size_t i) noexcept { return values_[i]; }
  const T& operator[](std::size_t i) const noexcept { return values_[i]; }
  /// The address of value i; i may be `size()` (also of an empty buffer).
  T* at(std::size_t i) noexcept { return values_.get() + i; }
  const T* at(std::size_t i) const noexcept { return values_.get() + i; }

 private:
  std::unique_ptr<T[]> values_;
  std::size_t size_ = 0;
};

/// One list of one chunk's result, read in place. Each pointer may be null
/// when its count is 0.
struct ListView {
  const std::int64_t* offsets = nullptr;  ///< point offsets, one per wire and one more
  std::size_t offsetCount = 0;
  const std::int32_t* points = nullptr;  ///< three per point
  std::size_t pointCount = 0;
  const std::int64_t* cellOffsets = nullptr;  ///< cell offsets, as many as point offsets
  std::size_t cellOffsetCount = 0;
  const std::int32_t* cells = nullptr;  ///< the chunk's cell numbers of each wire
  std::size_t cellEntryCount = 0;

  /// The wires of the list, from its point offsets.
  [[nodiscard]] std::size_t wires() const noexcept {
    return offsetCount == 0 ? 0 : offsetCount - 1;
  }
};

/// One chunk's result, read in place: the array form of one tiling
/// (`TilingArrays`), points as three values each.
///
/// `cells` holds the distinct crossing points, three values per cell, cell
/// c at 3c. For each list, wire i's points are points[offsets[i] ..
/// offsets[i + 1]) (three values each) and its distinct cells
/// cells[cellOffsets[i] .. cellOffsets[i + 1]). Cell c's distinct wires are
/// (wireLists[e], wirePositions[e]) for e in [wireOffsets[c],
/// wireOffsets[c + 1]): list 0, 1 or 2 and the position in that list.
struct ChunkView {
  const std::int32_t* cells = nullptr;
  std::size_t cellCount = 0;
  ListView lists[3];
  const std::int64_t* wireOffsets = nullptr;  ///< one per cell and one more
  std::size_t wireOffsetCount = 0;
  const std::int8_t* wireLists = nullptr;
  std::size_t wireListCount = 0;
  const std::int32_t* wirePositions = nullptr;
  std::size_t wirePositionCount = 0;
};

/// A view of the library's array form, valid while it is.
[[nodiscard]] ChunkView viewOf(const TilingArrays& arrays) noexcept;

/// The point at p (three values).
inline Coordinates pointOf(const std::int32_t* p) noexcept { return Coordinates{p[0], p[1], p[2]}; }

// Where two points on one line differ: the axis (0, 1, 2), -1 when equal,
// -2 when they differ in more than one component.
inline int axisBetween(const std::int32_t* a, const std::int32_t* b) noexcept {
  int axis = -1;
  for (int d = 0; d < 3; ++d) {
    if (a[d] != b[d]) {
      axis = axis == -1 ? d : -2;
    }
  }
  return axis;
}

// Follows the points of one wire: each must lie on the line through the
// first, and all along one axis. False when one does not.
class OneLine {
 public:
  bool take(const std::int32_t* p) noexcept {
    if (first_ == nullptr) {
      first_ = p;
      return true;
    }
    const int a = axisBetween(first_, p);
    if (a == -2 || (a >= 0 && axis_ >= 0 && a != axis_)) {
      return false;
    }
    axis_ = a >= 0 ? a : axis_;
    return true;
  }

 private:
  const std::int32_t* first_ = nullptr;
  int axis_ = -1;
};

// The range r with starts[r] <= i < starts[r + 1] (the last such r when
// empty ranges share a start). REQUIRES: starts[0] <= i < starts.back().
inline std::size_t rangeOf(const std::vector<std::size_t>& starts, std::size_t i) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), i) -
                                  starts.begin() - 1);
}

// The ranges of increasing indices: searched for the first index, then
// stepped forward.
class RangeWalk {
 public:
  explicit RangeWalk(const std::vector<std::size_t>& starts) : starts_(starts) {}

  std::size_t operator()(std::size_t i) {
    if (!started_) {
      r_ = rangeOf(starts_, i);
      started_ = true;
    }
    while (starts_[r_ + 1] <= i) {
      ++r_;
    }
    return r_;
  }

 private:
  const std::vector<std::size_t>& starts_;
  std::size_t r_ = 0;
  bool started_ = false;
};

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_CHUNKVIEW_H
