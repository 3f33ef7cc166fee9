// SPDX-License-Identifier: MIT
// Cell numbering for the tiling: each distinct crossing point gets the next
// cell number when it is first found. Two tables do the lookup: a dense
// array over the box that holds every possible point, when that box is
// small against the probing work, and an open-addressing hash table
// otherwise.
#ifndef VELMORA_SRC_TILING_NUMBERING_H
#define VELMORA_SRC_TILING_NUMBERING_H

#include <Velmora/Column.h>
#include <Velmora/Coordinates.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "Limits.h"

namespace Velmora::tiling_internal {

using WireList = std::vector<const GeomWire*>;

/// A number in a table that starts zeroed: stored as number + 1, so that 0
/// means "none yet". Used for cell numbers in the lookup tables and for the
/// "seen in round r" marks of the assembly.
class StoredNumber {
 public:
  constexpr StoredNumber() noexcept = default;
  [[nodiscard]] static constexpr StoredNumber of(std::size_t number) noexcept {
    return StoredNumber(static_cast<std::uint32_t>(number + 1));
  }
  [[nodiscard]] constexpr bool empty() const noexcept { return plusOne_ == 0; }
  /// REQUIRES: !empty().
  [[nodiscard]] constexpr std::uint32_t get() const noexcept { return plusOne_ - 1; }
  [[nodiscard]] constexpr bool operator==(StoredNumber o) const noexcept {
    return plusOne_ == o.plusOne_;
  }
  [[nodiscard]] constexpr bool operator!=(StoredNumber o) const noexcept { return !(*this == o); }

 private:
  constexpr explicit StoredNumber(std::uint32_t plusOne) noexcept : plusOne_(plusOne) {}
  std::uint32_t plusOne_ = 0;
};

/// The box that holds every crossing point the lists can produce: each
/// component of a crossing point is the positive coordinate of one of the
/// two wires, so the box spans the positive coordinates of the well-formed
/// wires.
struct Box {
  Coordinates lo{INT_MAX, INT_MAX, INT_MAX};
  Coordinates hi{0, 0, 0};

  void cover(const WireList& wires) noexcept {
    for (const GeomWire* w : wires) {
      if (!w->is_well_formed()) {
        continue;
      }
      coverComponent(lo.x, hi.x, w->x);
      coverComponent(lo.y, hi.y, w->y);
      coverComponent(lo.z, hi.z, w->z);
    }
  }

  /// Widens the box to hold the positive components of `p`.
  void cover(const Coordinates& p) noexcept {
    coverComponent(lo.x, hi.x, p.x);
    coverComponent(lo.y, hi.y, p.y);
    coverComponent(lo.z, hi.z, p.z);
  }

  /// Number of lattice points in the box, saturated at `limit + 1`; 0 for
  /// an empty box.
  [[nodiscard]] std::uint64_t volume(std::uint64_t limit) const noexcept {
    std::uint64_t v = 1;
    for (const auto& [l, h] :
         {std::pair{lo.x, hi.x}, std::pair{lo.y, hi.y}, std::pair{lo.z, hi.z}}) {
      if (h < l) {
        return 0;
      }
      const std::uint64_t side = static_cast<std::uint64_t>(h) - static_cast<std::uint64_t>(l) + 1;
      if (side > limit || v > limit / side) {
        return limit + 1;
      }
      v *= side;
    }
    return v;
  }

 private:
  static void coverComponent(int& lowest, int& highest, int v) noexcept {
    if (v > 0) {
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
  }
};

/// Most entries of the dense table: 2^22 four-byte entries, 16 MiB.
inline constexpr std::uint64_t kDenseEntryCap = std::uint64_t{1} << 22;

/// The number of entries of the dense table for `box`, or 0 when the hashed
/// table serves instead. The dense table pays off when it is no larger than
/// the probing work, and is capped so that it never dominates memory.
[[nodiscard]] inline std::size_t denseEntries(const Box& box, std::uint64_t probes,
                                              std::uint64_t cap = kDenseEntryCap) noexcept {
  const std::uint64_t limit = std::min(probes, cap);
  const std::uint64_t volume = box.volume(limit);
  return volume <= limit ? static_cast<std::size_t>(volume) : 0;
}

/// What both tables share: the points by cell number.
class CellPoints {
 public:
  /// The point of each cell, by cell number.
  [[nodiscard]] Column<Coordinates>& points() noexcept { return points_; }

 protected:
  /// Records a new cell at `p` and returns its number. Throws
  /// `std::bad_alloc` when storage runs out or the numbers would no longer
  /// fit an `int` (`kMaxItems`).
  std::uint32_t addCell(const Coordinates& p) {
    if (points_.size() >= kMaxItems) {
      throw std::bad_alloc();
    }
    points_.push_back(p);
    return static_cast<std::uint32_t>(points_.size() - 1);
  }

 private:
  Column<Coordinates> points_;
};

/// The place of each lattice point of a box in a dense array over it, x
/// varying fastest so that the points along an x-wire sit side by side.
class BoxIndex {
 public:
  /// REQUIRES: `box` is not empty.
  explicit BoxIndex(const Box& box) noexcept
      : lo_(box.lo),
        nx_(static_cast<std::size_t>(box.hi.x - box.lo.x) + 1),
        ny_(static_cast<std::size_t>(box.hi.y - box.lo.y) + 1) {}

  /// The entry of `p`. REQUIRES: `p` lies in the box.
  [[nodiscard]] std::size_t operator()(const Coordinates& p) const noexcept {
    return (static_cast<std::size_t>(p.z - lo_.z) * ny_ + static_cast<std::size_t>(p.y - lo_.y)) *
               nx_ +
           static_cast<std::size_t>(p.x - lo_.x);
  }

 private:
  Coordinates lo_;
  std::size_t nx_;
  std::size_t ny_;
};

/// Cell numbers in a dense array over the box (`BoxIndex`).
class DenseCells : public CellPoints {
 public:
  /// REQUIRES: `entries` is `box`'s volume, from `denseEntries`.
  DenseCells(const Box& box, std::size_t entries) : index_(box), entries_(entries) {}

  /// The number of the cell at `p`, a new one if `p` is new.
  /// REQUIRES: `p` lies in the box.
  std::uint32_t find_or_add(const Coordinates& p) {
    StoredNumber& entry = entries_[index_(p)];
    if (entry.empty()) {
      entry = StoredNumber::of(addCell(p));
    }
    return entry.get();
  }

 private:
  BoxIndex index_;
  std::vector<StoredNumber> entries_;
};

/// Cell numbers in an open-addressing hash table with linear probing, for
/// sparse or far-flung points. Starts with 64 buckets and doubles when half
/// full.
class HashedCells : public CellPoints {
 public:
  /// A table for about `expected` cells, so that it need not grow before.
  explicit HashedCells(std::size_t expected = 0) : buckets_(bucketsFor(expected)) {}

  /// The number of the cell at `p`, a new one if `p` is new.
  std::uint32_t find_or_add(const Coordinates& p) {
    std::size_t at = home(p, mask());
    for (; !buckets_[at].cell.empty(); at = (at + 1) & mask()) {
      if (buckets_[at].point == p) {
        return buckets_[at].cell.get();
      }
    }
    if (2 * (used_ + 1) > buckets_.size()) {
      grow();
      at = freeBucket(buckets_, p);
    }
    const std::uint32_t cell = addCell(p);
    buckets_[at] = Bucket{p, StoredNumber::of(cell)};
    ++used_;
    return cell;
  }

  /// Makes room for about `expected` cells, as the constructor does, with
  /// `check()` called between steps of 2^20 buckets: for many cells, setting
  /// the buckets up is a long serial pass. Throws what `check` throws (the
  /// table is then of no use) or std::bad_alloc. REQUIRES: no cell yet.
  template <class Check>
  void expect(std::size_t expected, Check&& check) {
    const std::size_t n = bucketsFor(expected);
    buckets_.clear();
    buckets_.reserve(n);
    while (buckets_.size() < n) {
      buckets_.resize(std::min(n, buckets_.size() + (std::size_t{1} << 20)));
      check();
    }
    points().reserve(expected);
  }

  /// Calls `check()` between steps of 2^20 buckets whenever the table
  /// grows, which at millions of cells is a long serial pass. What `check`
  /// throws leaves the table as it was before that growth.
  void checkWhileGrowing(std::function<void()> check) { check_ = std::move(check); }

  /// Number of buckets; for tests of growth.
  [[nodiscard]] std::size_t bucketCount() const noexcept { return buckets_.size(); }

 private:
  struct Bucket {
    Coordinates point{0, 0, 0};
    StoredNumber cell;
  };

  [[nodiscard]] std::size_t mask() const noexcept { return buckets_.size() - 1; }

  // The least power of two, at least 64, that holds `cells` at half load.
  static std::size_t bucketsFor(std::size_t cells) noexcept {
    std::size_t n = 64;
    while (n < 2 * cells + 2) {
      n *= 2;
    }
    return n;
  }

  static std::size_t home(const Coordinates& p, std::size_t mask) noexcept {
    return std::hash<Coordinates>()(p) & mask;
  }

  // The first free bucket on `p`'s probe path in `buckets`.
  static std::size_t freeBucket(const std::vector<Bucket>& buckets, const Coordinates& p) noexcept {
    const std::size_t m = buckets.size() - 1;
    std::size_t at = home(p, m);
    while (!buckets[at].cell.empty()) {
      at = (at + 1) & m;
    }
    return at;
  }

  void grow() {
    constexpr std::size_t kStep = std::size_t{1} << 20;
    const std::size_t n = buckets_.size() * 2;
    std::vector<Bucket> bigger;
    if (check_ && n > kStep) {
      bigger.reserve(n);
      while (bigger.size() < n) {
        bigger.resize(std::min(n, bigger.size() + kStep));
        check_();
      }
    } else {
      bigger.resize(n);
    }
    for (std::size_t k = 0; k < buckets_.size(); ++k) {
      if (!buckets_[k].cell.empty()) {
        bigger[freeBucket(bigger, buckets_[k].point)] = buckets_[k];
      }
      if (check_ && (k & (kStep - 1)) == kStep - 1) {
        check_();
      }
    }
    buckets_.swap(bigger);
  }

  std::vector<Bucket> buckets_;
  std::size_t used_ = 0;
  std::function<void()> check_;  // empty: no checks
};

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_NUMBERING_H
