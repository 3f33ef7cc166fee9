// SPDX-License-Identifier: MIT
// The first-list rows of a join's chunks by the line their cells show: the
// index that findShared looks cells up in (SharedCells.h).
#ifndef VELMORA_SRC_TILING_ROWLINES_H
#define VELMORA_SRC_TILING_ROWLINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ChunkView.h"
#include "Refusal.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

// The kinds of line a first-list row shows: along x, y or z, or only a point.
inline constexpr int kPointKind = 3;

// The line of a first-list position as its cells show it: `kind` 0, 1, 2
// for a row of two cells or more along that axis, (u, v) the two other
// coordinates; kPointKind for a row of one cell, (u, v, w) its point, the
// line through it unknown; -1 for a row of none.
struct LineKey {
  std::int32_t kind = -1;
  std::int32_t u = 0;
  std::int32_t v = 0;
  std::int32_t w = 0;

  [[nodiscard]] bool operator<(const LineKey& o) const noexcept {
    return std::tie(kind, u, v, w) < std::tie(o.kind, o.u, o.v, o.w);
  }
  [[nodiscard]] bool operator==(const LineKey& o) const noexcept {
    return kind == o.kind && u == o.u && v == o.v && w == o.w;
  }
};

// The line of `kind` through p.
inline LineKey lineThrough(const std::int32_t* p, int kind) noexcept {
  switch (kind) {
    case 0:
      return {0, p[1], p[2], 0};
    case 1:
      return {1, p[0], p[2], 0};
    case 2:
      return {2, p[0], p[1], 0};
    default:
      return {kPointKind, p[0], p[1], p[2]};
  }
}

// Where p lies along a line of `kind` (0 on a point).
inline std::int32_t alongLine(const std::int32_t* p, int kind) noexcept {
  return kind < kPointKind ? p[kind] : 0;
}

/// Refuses cell max(a, b) at `place` as a repeat of cell min(a, b).
[[noreturn]] void refuseRepeat(const RefusalPlace& place, std::int32_t a, std::int32_t b);

/// Where a refusal of chunk k is: "join: chunk K", or `single` when given.
RefusalPlace placeOf(std::size_t k, const std::string& single);

/// Scratch space of one task for the rows' checks.
struct RowScratch {
  std::vector<std::uint64_t> bits;
  std::vector<std::pair<std::int32_t, std::int32_t>> sorted;
};

/// The line of first-list row i of chunk k, refusing two of its cells at
/// one point ("<placeOf(k, single)>: cells: cell C repeats cell D").
/// REQUIRES: the row's cells lie on one line (checkChunks).
LineKey rowLine(const std::vector<ChunkView>& chunks, std::size_t k, std::size_t i,
                const std::string& single, RowScratch& scratch);

/// The first-list positions of the chunks grouped by line.
class RowLineIndex {
 public:
  /// Indexes the first-list rows of `chunks` (`firstBase` where each
  /// chunk's positions start, and their total last) through `workers`,
  /// refusing a row that holds one point twice (`rowLine`).
  RowLineIndex(const std::vector<ChunkView>& chunks, const std::vector<std::size_t>& firstBase,
               const Runner& workers, const std::string& single);

  [[nodiscard]] std::size_t groups() const noexcept { return groupKeys_.size(); }
  [[nodiscard]] std::size_t groupSize(std::size_t group) const noexcept {
    return groupStart_[group + 1] - groupStart_[group];
  }
  /// Whether a point can lie on the lines of two groups: when rows show
  /// lines of more than one kind.
  [[nodiscard]] bool crosses() const noexcept { return (kinds_ & (kinds_ - 1)) != 0; }
  [[nodiscard]] bool anyGroupOfTwo() const noexcept {
    for (std::size_t group = 0; group < groups(); ++group) {
      if (groupSize(group) > 1) {
        return true;
      }
    }
    return false;
  }

  /// Calls visit(group, along) for the groups through point p of kinds
  /// other than `kind`.
  template <class Visit>
  void otherLinesThrough(const std::int32_t* p, int kind, Visit&& visit) const {
    for (int other = 0; other <= kPointKind; ++other) {
      if (other == kind || (kinds_ & (1U << other)) == 0) {
        continue;
      }
      const LineKey key = lineThrough(p, other);
      const auto it = std::lower_bound(groupKeys_.begin(), groupKeys_.end(), key);
      if (it != groupKeys_.end() && *it == key) {
        visit(static_cast<std::uint32_t>(it - groupKeys_.begin()), alongLine(p, other));
      }
    }
  }

  /// Calls visit(chunk, row, kind, group) for each first-list position in
  /// [from, to) with cells.
  template <class Visit>
  void forRows(std::size_t from, std::size_t to, Visit&& visit) const {
    RangeWalk chunkOf(firstBase_);
    for (std::size_t g = from; g < to; ++g) {
      if (keys_[g].kind >= 0) {
        const std::size_t k = chunkOf(g);
        visit(k, g - firstBase_[k], keys_[g].kind, groupOf_[g]);
      }
    }
  }

  /// Calls visit(chunk, row) for the positions of `group`, in order.
  template <class Visit>
  void forPositions(std::size_t group, Visit&& visit) const {
    for (std::size_t x = groupStart_[group]; x < groupStart_[group + 1]; ++x) {
      const std::size_t g = positions_[x];
      const std::size_t k = rangeOf(firstBase_, g);
      visit(k, g - firstBase_[k]);
    }
  }

  [[nodiscard]] int kindOf(std::size_t group) const noexcept { return groupKeys_[group].kind; }

 private:
  const std::vector<ChunkView>& chunks_;
  const std::vector<std::size_t>& firstBase_;
  Buffer<LineKey> keys_;  // by first-list position
  Buffer<std::uint32_t> groupOf_;
  unsigned kinds_ = 0;
  std::vector<LineKey> groupKeys_;  // increasing
  std::vector<std::size_t> groupStart_;
  std::vector<std::uint32_t> positions_;  // by group, in position order
};

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_ROWLINES_H
