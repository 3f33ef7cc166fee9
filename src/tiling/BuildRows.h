// SPDX-License-Identifier: MIT
// An offsets/values array filled in parallel: counted, allocated once,
// then written, each part of rows by a task of its own.
#ifndef VELMORA_SRC_TILING_BUILDROWS_H
#define VELMORA_SRC_TILING_BUILDROWS_H

#include <Velmora/Column.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Tasks.h"

namespace Velmora::tiling_internal {

/// The offsets of `rows` rows (rows + 1 values, the first 0) of an array
/// built in parallel, the rows cut into parts of consecutive rows:
/// `count(from, to, counts)` sets counts[i - from] to the number of values
/// of row i for the rows of a part, then `allocate(total)` is called once,
/// then `fill(from, to, offsets)` writes the part's rows, row i from index
/// offsets[i] up to offsets[i + 1]. `count` and `fill` run on worker
/// threads, one part at a time each; `fill` must write exactly the counts
/// that `count` gave.
Column<std::int64_t> buildRows(
    std::size_t rows, const Runner& workers,
    const std::function<void(std::size_t, std::size_t, std::int64_t*)>& count,
    const std::function<void(std::size_t)>& allocate,
    const std::function<void(std::size_t, std::size_t, const std::int64_t*)>& fill);

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_BUILDROWS_H
