// SPDX-License-Identifier: MIT
#include "RowLines.h"

#include <Velmora/TilingColumns.h>

#include <algorithm>

#include "Refusal.h"

namespace Velmora::tiling_internal {

[[noreturn]] void refuseRepeat(const RefusalPlace& place, std::int32_t a, std::int32_t b) {
  refuseAt(
      place, kCellsColumn, std::max(a, b),
      "cell " + std::to_string(std::max(a, b)) + " repeats cell " + std::to_string(std::min(a, b)));
}

RefusalPlace placeOf(std::size_t k, const std::string& single) {
  return single.empty() ? RefusalPlace::ofChunk(k) : RefusalPlace{single};
}

namespace {

// The cells of one first-list row: their numbers, and where a refusal of
// the row is (as placeOf, made only when refused).
struct RowCells {
  const ChunkView& ch;
  const std::int32_t* cells;
  std::size_t m;
  std::size_t k;
  const std::string& single;

  [[nodiscard]] const std::int32_t* point(std::size_t q) const noexcept {
    return ch.cells + 3 * static_cast<std::size_t>(cells[q]);
  }
  [[noreturn]] void refuse(std::int32_t a, std::int32_t b) const {
    refuseRepeat(placeOf(k, single), a, b);
  }
};

// Refuses two cells of `row` at one place along `axis`, each marked in a
// bit set over [lo, lo + span).
void refuseRepeatsMarked(const RowCells& row, int axis, std::int32_t lo, std::uint64_t span,
                         RowScratch& scratch) {
  scratch.bits.assign(static_cast<std::size_t>(span / 64 + 1), 0);
  for (std::size_t q = 0; q < row.m; ++q) {
    const auto bit = static_cast<std::size_t>(row.point(q)[axis] - lo);
    std::uint64_t& word = scratch.bits[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if ((word & mask) != 0) {
      std::size_t before = 0;
      while (row.point(before)[axis] != row.point(q)[axis]) {
        ++before;
      }
      row.refuse(row.cells[before], row.cells[q]);
    }
    word |= mask;
  }
}

// Refuses two cells of `row` at one place along `axis`, the cells sorted.
void refuseRepeatsSorted(const RowCells& row, int axis, RowScratch& scratch) {
  scratch.sorted.clear();
  for (std::size_t q = 0; q < row.m; ++q) {
    scratch.sorted.emplace_back(row.point(q)[axis], row.cells[q]);
  }
  std::sort(scratch.sorted.begin(), scratch.sorted.end());
  for (std::size_t q = 1; q < row.m; ++q) {
    if (scratch.sorted[q - 1].first == scratch.sorted[q].first) {
      row.refuse(scratch.sorted[q - 1].second, scratch.sorted[q].second);
    }
  }
}

}  // namespace

// Along its line a row's cells differ in one coordinate: most often they
// are in order; else, spanning a few times as many coordinates as there
// are cells (a lattice's lines in any order), each is marked in a bit set;
// else they are sorted.
LineKey rowLine(const std::vector<ChunkView>& chunks, std::size_t k, std::size_t i,
                const std::string& single, RowScratch& scratch) {
  const ListView& v = chunks[k].lists[0];
  const RowCells row{chunks[k], v.cells + v.cellOffsets[i],
                     static_cast<std::size_t>(v.cellOffsets[i + 1] - v.cellOffsets[i]), k, single};
  if (row.m == 0) {
    return {};
  }
  if (row.m == 1) {
    return lineThrough(row.point(0), kPointKind);
  }
  const int axis = axisBetween(row.point(0), row.point(1));
  if (axis < 0) {  // the cells lie on one line (checked): the same point
    row.refuse(row.cells[0], row.cells[1]);
  }
  bool rising = true;
  bool falling = true;
  std::int32_t lo = row.point(0)[axis];
  std::int32_t hi = lo;
  for (std::size_t q = 1; q < row.m; ++q) {
    const std::int32_t at = row.point(q)[axis];
    rising = rising && row.point(q - 1)[axis] < at;
    falling = falling && row.point(q - 1)[axis] > at;
    lo = std::min(lo, at);
    hi = std::max(hi, at);
  }
  if (!rising && !falling) {
    // Coordinates are positive (checked), so the span fits 32 bits.
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (span <= 8 * static_cast<std::uint64_t>(row.m) + 64) {
      refuseRepeatsMarked(row, axis, lo, span, scratch);
    } else {
      refuseRepeatsSorted(row, axis, scratch);
    }
  }
  return lineThrough(row.point(0), axis);
}

RowLineIndex::RowLineIndex(const std::vector<ChunkView>& chunks,
                           const std::vector<std::size_t>& firstBase, const Runner& workers,
                           const std::string& single)
    : chunks_(chunks), firstBase_(firstBase), keys_(firstBase.back()) {
  const std::size_t positions = firstBase.back();
  forParts(positions, workers, [&](std::size_t, std::size_t from, std::size_t to) {
    RowScratch scratch;
    RangeWalk chunkOf(firstBase_);
    for (std::size_t g = from; g < to; ++g) {
      pollEvery(workers.watch, g - from, 1023);
      const std::size_t k = chunkOf(g);
      keys_[g] = rowLine(chunks_, k, g - firstBase_[k], single, scratch);
    }
  });
  std::vector<std::uint32_t> order;
  order.reserve(positions);
  for (std::size_t g = 0; g < positions; ++g) {
    if (keys_[g].kind >= 0) {
      order.push_back(static_cast<std::uint32_t>(g));
      kinds_ |= 1U << keys_[g].kind;
    }
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return keys_[a] < keys_[b] || (keys_[a] == keys_[b] && a < b);
  });
  groupOf_ = Buffer<std::uint32_t>(positions);
  for (std::size_t x = 0; x < order.size(); ++x) {
    if (x == 0 || !(keys_[order[x - 1]] == keys_[order[x]])) {
      groupKeys_.push_back(keys_[order[x]]);
      groupStart_.push_back(x);
    }
    groupOf_[order[x]] = static_cast<std::uint32_t>(groupKeys_.size() - 1);
  }
  groupStart_.push_back(order.size());
  positions_ = std::move(order);
}

}  // namespace Velmora::tiling_internal
