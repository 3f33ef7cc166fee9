// SPDX-License-Identifier: MIT
// The refusals of arrays that are no tiling's: one form for every one of
// them, naming where (the chunk of a join, or the name a check is given)
// and the part by its column.
#ifndef VELMORA_SRC_TILING_REFUSAL_H
#define VELMORA_SRC_TILING_REFUSAL_H

#include <Velmora/ArraysRefusal.h>
#include <Velmora/TilingColumns.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Velmora::tiling_internal {

/// Where refused arrays are: the words that start the refusal, and the
/// chunk's number in a join (ArraysRefusal::kNoChunk for one result).
struct RefusalPlace {
  std::string where;
  std::size_t chunk = ArraysRefusal::kNoChunk;

  /// Chunk k of a join: "join: chunk K".
  [[nodiscard]] static RefusalPlace ofChunk(std::size_t k);
};

/// Throws ArraysRefusal: `column` (of kTilingColumns) at `place` refused
/// for `reason`, which names `row` first (ArraysRefusal::kNoRow for none).
/// The one form of every refusal of arrays that are no tiling's.
[[noreturn]] void refuseAt(const RefusalPlace& place, std::size_t column, std::int64_t row,
                           std::string reason);
/// refuseAt with a column named in the reason: `reason`, the name of
/// `named`, then `after`.
[[noreturn]] void refuseNaming(const RefusalPlace& place, std::size_t column, std::int64_t row,
                               std::string reason, std::size_t named, std::string after);
/// refuseAt(RefusalPlace::ofChunk(chunk), ...).
[[noreturn]] void refuse(std::size_t chunk, std::size_t column, std::int64_t row,
                         std::string reason);

/// A row number for a refusal.
[[nodiscard]] inline std::int64_t rowNumber(std::size_t row) noexcept {
  return static_cast<std::int64_t>(row);
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_REFUSAL_H
