// SPDX-License-Identifier: MIT
// The count that the record-adding operations return.
#ifndef VELMORA_SRC_CAPPEDCOUNT_H
#define VELMORA_SRC_CAPPEDCOUNT_H

#include <climits>
#include <cstddef>

namespace Velmora::internal {

/// `n` as an `int`, capped at INT_MAX: the count of records offered, whose
/// signed 32-bit result cannot hold a larger vector's size.
[[nodiscard]] constexpr int cappedCount(std::size_t n) noexcept {
  constexpr std::size_t cap = static_cast<std::size_t>(INT_MAX);
  return static_cast<int>(n < cap ? n : cap);
}

}  // namespace Velmora::internal

#endif  // VELMORA_SRC_CAPPEDCOUNT_H
