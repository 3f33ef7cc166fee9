// SPDX-License-Identifier: MIT
// Stable grouping of positions by a small integer key.
#ifndef VELMORA_SRC_TILING_GROUPING_H
#define VELMORA_SRC_TILING_GROUPING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velmora::tiling_internal {

/// Positions grouped by key: the positions with key g are
/// order[start[g]], ..., order[start[g + 1] - 1], in ascending order.
struct Grouping {
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> start;  ///< one per key, plus the total at the end

  /// Number of positions with key `g`.
  [[nodiscard]] std::size_t size(std::size_t g) const noexcept { return start[g + 1] - start[g]; }
};

/// A stable counting sort of the positions of `keys`.
/// REQUIRES: every key is below `groups`; fewer than 2^32 keys.
/// Cost: O(|keys| + groups) time and memory.
inline Grouping groupByKey(const std::vector<std::uint32_t>& keys, std::size_t groups) {
  Grouping g;
  g.start.assign(groups + 1, 0);
  for (const std::uint32_t k : keys) {
    ++g.start[k + 1];
  }
  for (std::size_t k = 0; k < groups; ++k) {
    g.start[k + 1] += g.start[k];
  }
  std::vector<std::size_t> next(g.start.begin(), g.start.end() - 1);
  g.order.resize(keys.size());
  for (std::size_t at = 0; at < keys.size(); ++at) {
    g.order[next[keys[at]]++] = static_cast<std::uint32_t>(at);
  }
  return g;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_GROUPING_H
