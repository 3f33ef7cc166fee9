// SPDX-License-Identifier: MIT
#include "BuildRows.h"

#include <vector>

namespace Velmora::tiling_internal {

Column<std::int64_t> buildRows(
    std::size_t rows, const Runner& workers,
    const std::function<void(std::size_t, std::size_t, std::int64_t*)>& count,
    const std::function<void(std::size_t)>& allocate,
    const std::function<void(std::size_t, std::size_t, const std::int64_t*)>& fill) {
  Column<std::int64_t> offsets;
  keptOnStop(  // once stopped, the offsets go with the Cancelled
      [&] {
        resizeWatched(offsets, rows + 1, workers.watch);  // written below, but the first
        offsets[0] = 0;
        const std::size_t parts = partsFor(rows, workers);
        std::vector<std::int64_t> partStart(parts + 1, 0);
        forParts(rows, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
          count(from, to, offsets.data() + from + 1);
          std::int64_t sum = 0;
          for (std::size_t i = from; i < to; ++i) {
            sum += offsets[i + 1];
          }
          partStart[r + 1] = sum;
        });
        for (std::size_t r = 0; r < parts; ++r) {
          partStart[r + 1] += partStart[r];
        }
        allocate(static_cast<std::size_t>(partStart[parts]));
        // Every offset is final before any part is filled: a part reads the
        // offset that ends the part before it.
        forParts(rows, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
          std::int64_t at = partStart[r];
          for (std::size_t i = from; i < to; ++i) {
            at += offsets[i + 1];
            offsets[i + 1] = at;
          }
        });
        forParts(rows, workers, [&](std::size_t, std::size_t from, std::size_t to) {
          fill(from, to, offsets.data());
        });
      },
      offsets);
  return offsets;
}

}  // namespace Velmora::tiling_internal
