// SPDX-License-Identifier: MIT
#include "ChunkView.h"

namespace Velmora::tiling_internal {

// Borrows each column's pointer and element count without copying any elements, so the work is
// constant whatever the chunk's size.
ChunkView viewOf(const TilingArrays& a) noexcept {
  // Rules out padding, so point i starts at int32 index 3 * i.
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t),
                "points are read as three int32 values each");
  const auto points = [](const Column<Coordinates>& p) {
    return reinterpret_cast<const std::int32_t*>(p.data());
  };
  ChunkView v;
  v.cells = points(a.cells);
  // Counts points, not int32 values: 2 cells span 6 values.
  v.cellCount = a.cells.size();
  for (int l = 0; l < 3; ++l) {
    const TilingArrays::List& la = a.lists[l];
    // Filled by position, so this order must match ListView's members; swapped offset pointers or
    // counts would still compile.
    v.lists[l] = ListView{la.pointOffsets.data(), la.pointOffsets.size(), points(la.points),
                          la.points.size(),       la.cellOffsets.data(),  la.cellOffsets.size(),
                          la.cells.data(),        la.cells.size()};
  }
  v.wireOffsets = a.cellWireOffsets.data();
  v.wireOffsetCount = a.cellWireOffsets.size();
  v.wireLists = a.cellWireLists.data();
  v.wireListCount = a.cellWireLists.size();
  v.wirePositions = a.cellWirePositions.data();
  v.wirePositionCount = a.cellWirePositions.size();
  return v;
}

}  // namespace Velmora::tiling_internal
