// SPDX-License-Identifier: MIT
// The refusals of arrays that are no tiling's: one form for every one of
// them, naming where (the chunk of a join, or the name a check is given)
// and the part by its column.
#ifndef VELMORA_SRC_TILING_REFUSAL_H
#define VELMORA_SRC_TILING_REFUSAL_H

#include <Velmora/TilingColumns.h>

#include <cstddef>
#include <string>

namespace Velmora::tiling_internal {

/// The three lists in words, "first", "second", "third", for refusals
/// that speak of a list; parts are named by their C++ names
/// (Velmora/TilingColumns.h).
inline constexpr const char* kListNames[3] = {"first", "second", "third"};

/// Throws std::invalid_argument reading "<where>: <part>: <what>", the one
/// form of every refusal of arrays that are no tiling's.
[[noreturn]] void refuseAt(const std::string& where, const std::string& part,
                           const std::string& what);
/// refuseAt("join: chunk <chunk>", part, what).
[[noreturn]] void refuse(std::size_t chunk, const std::string& part, const std::string& what);

// The C++ name of column `c` of list l ("lists[1].cellOffsets"), or of the
// whole result's column `column`, for refusals.
inline const char* partName(int l, ListColumn c) noexcept {
  return kTilingColumns[listColumn(l, c)].name;
}
inline const char* partName(std::size_t column) noexcept { return kTilingColumns[column].name; }

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_REFUSAL_H
