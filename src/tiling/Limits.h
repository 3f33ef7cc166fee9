// SPDX-License-Identifier: MIT
// The most list entries and cells that one tiling result may hold, so that
// every list position and cell number fits an int. Reaching it takes 2^31
// items; a test build defines VELMORA_TILING_LIMIT lower to reach the
// refusals with a few dozen.
#ifndef VELMORA_SRC_TILING_LIMITS_H
#define VELMORA_SRC_TILING_LIMITS_H

#include <cstddef>

#ifndef VELMORA_TILING_LIMIT
#define VELMORA_TILING_LIMIT 2147483647
#endif

namespace Velmora::tiling_internal {

/// The most entries of a (joined) list and the most distinct cells.
inline constexpr std::size_t kMaxItems = VELMORA_TILING_LIMIT;

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_LIMITS_H
