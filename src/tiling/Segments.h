// SPDX-License-Identifier: MIT
// The rows of a result written in parts: each row of a list is the parts'
// segments in part order, so where a part's segment of a row starts is the
// row's offset plus the lengths of the earlier parts' segments of it. Summed
// by tasks over blocks of rows, so that the numbering of many parts does not
// run on one thread.
#ifndef VELMORA_SRC_TILING_SEGMENTS_H
#define VELMORA_SRC_TILING_SEGMENTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tasks.h"

namespace Velmora::tiling_internal {

/// One list's rows cut into the segments of `parts` parts (see
/// numberSegments): `lengths[k][q]` is the length of part k's segment of
/// row q (parts pointers to n lengths each, none negative); `offsets` has
/// room for n + 1 numbers, `starts` for parts x n.
struct SegmentTable {
  const std::int64_t* const* lengths = nullptr;
  std::size_t n = 0;
  std::int64_t* offsets = nullptr;
  std::int64_t* starts = nullptr;
};

/// Rows [from, to) of `table`, round one of numberSegments: each row's
/// length over the parts, kept at offsets[q] for now. Returns their total.
inline std::int64_t sumRows(const SegmentTable& table, std::size_t parts, std::size_t from,
                            std::size_t to) noexcept {
  std::int64_t* const offsets = table.offsets;
  std::fill(offsets + from, offsets + to, 0);
  for (std::size_t k = 0; k < parts; ++k) {
    const std::int64_t* const row = table.lengths[k];
    for (std::size_t q = from; q < to; ++q) {
      offsets[q] += row[q];
    }
  }
  std::int64_t total = 0;
  for (std::size_t q = from; q < to; ++q) {
    total += offsets[q];
  }
  return total;
}

/// Rows [from, to) of `table`, round two of numberSegments: the rows'
/// offsets from `base`, the sum of the rows' lengths before `from`, then the
/// starts of each part's segments from those of the part before it.
inline void numberRows(const SegmentTable& table, std::size_t parts, std::size_t from,
                       std::size_t to, std::int64_t base) noexcept {
  std::int64_t* const offsets = table.offsets;
  for (std::size_t q = from; q < to; ++q) {
    const std::int64_t length = offsets[q];
    offsets[q] = base;
    base += length;
  }
  if (parts == 0) {
    return;
  }
  const std::size_t n = table.n;
  std::copy(offsets + from, offsets + to, table.starts + from);
  for (std::size_t k = 1; k < parts; ++k) {
    const std::int64_t* const before = table.starts + (k - 1) * n;
    const std::int64_t* const row = table.lengths[k - 1];
    std::int64_t* const into = table.starts + k * n;
    for (std::size_t q = from; q < to; ++q) {
      into[q] = before[q] + row[q];
    }
  }
}

/// The offsets of the rows of each of `tables`, and where each part's
/// segment of a row starts. Writes `offsets[0 .. n]`, the sums of the rows'
/// lengths before each row (offsets[0] = 0, offsets[n] their total), and
/// `starts[k * n + q]` (part-major), offsets[q] plus the lengths of the
/// segments of row q of the parts before k.
///
/// Blocks of rows (partsFor(n, runner) for each table) are summed by the
/// tasks of `runner`, the blocks' totals added up in order between two
/// rounds of tasks: the same numbers for every runner. Each task reads the
/// parts' lengths and writes the starts of its rows in sequence, part by
/// part. Throws std::bad_alloc, Cancelled once the runner's watch has
/// stopped (the outputs then hold no meaning), or what the executor throws.
/// Cost: O(parts x n) spread over the tasks, plus O(blocks) on the calling
/// thread.
inline void numberSegments(const SegmentTable* tables, std::size_t count, std::size_t parts,
                           const Runner& runner) {
  // Task t is block t - first[i] of table i.
  std::vector<std::size_t> first(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    first[i + 1] = first[i] + partsFor(tables[i].n, runner);
    tables[i].offsets[tables[i].n] = 0;
  }
  const std::size_t tasks = first[count];
  std::vector<std::int64_t> blockBase(tasks + count, 0);  // table i's from t + i
  const auto forBlock = [&](std::size_t t, auto&& f) {
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), t) - first.begin()) -
        1;
    const SegmentTable& table = tables[i];
    const std::size_t blocks = first[i + 1] - first[i];
    const std::size_t b = t - first[i];
    f(table, partBegin(table.n, blocks, b), partBegin(table.n, blocks, b + 1), t + i);
  };
  // Round one: each block's total after the base of its table's blocks.
  runTasks(tasks, runner, [&](std::size_t t) {
    forBlock(t, [&](const SegmentTable& table, std::size_t from, std::size_t to, std::size_t at) {
      blockBase[at + 1] = sumRows(table, parts, from, to);
    });
  });
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t at = first[i] + i; at < first[i + 1] + i; ++at) {
      blockBase[at + 1] += blockBase[at];
    }
    tables[i].offsets[tables[i].n] = blockBase[first[i + 1] + i];
  }
  runTasks(tasks, runner, [&](std::size_t t) {
    forBlock(t, [&](const SegmentTable& table, std::size_t from, std::size_t to, std::size_t at) {
      numberRows(table, parts, from, to, blockBase[at]);
    });
  });
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_SEGMENTS_H
