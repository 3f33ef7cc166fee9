// SPDX-License-Identifier: MIT
/// @file
/// The columns of `TilingArrays`, described once: for each its name in C++
/// and in the Python package, its element type and width, and the column
/// of offsets that cuts it into rows. The check of arrays from elsewhere
/// names parts by it, and whatever stores, loads or shows the columns by
/// name (the Python package's properties and mappings, a file format)
/// iterates it rather than listing the columns again.
#ifndef VELMORA_TILINGCOLUMNS_H
#define VELMORA_TILINGCOLUMNS_H

#include <Velmora/Coordinates.h>
#include <Velmora/TilingArrays.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Velmora {

/// The integer type that a column's values are stored as.
enum class ColumnType { Int8, Int32, Int64 };

/// One column of `TilingArrays`: a plain constant record.
struct TilingColumn {
  /// The member in C++: "cells", "lists[0].points", "cellWireOffsets".
  const char* name;
  /// The Python package's name, its key in `as_dict`: "cells",
  /// "first.points", "cell_wire_offsets".
  const char* pythonName;
  /// The Python property: `pythonName` without the list's prefix
  /// ("points" of `ListResult`, "cell_wire_offsets" of `TileResult`).
  const char* pythonField;
  /// 0, 1, 2 for a column of `lists[list]`; -1 for one of the whole result.
  int list;
  /// How each value is stored.
  ColumnType type;
  /// Values per row: 3 for points (`Coordinates`, three int32 values x, y,
  /// z), 1 for the others.
  int width;
  /// The index in `kTilingColumns` of the offsets that cut this column into
  /// rows (row i spans [o[i], o[i + 1]) of its rows); -1 for a column that
  /// no offsets cut: the cells and the offsets themselves.
  int offsets;
};

/// The three lists in words, in both languages: the words that refusals
/// speak of a list in ("the wires of second", "third-list wires"), and the
/// Python package's name of each list (the prefix of its columns' Python
/// names, "second.points").
inline constexpr const char* kTilingListNames[3] = {"first", "second", "third"};

/// The number of columns of `TilingArrays`.
inline constexpr std::size_t kTilingColumnCount = 16;

/// The index in `kTilingColumns` of `TilingArrays::cells`.
inline constexpr std::size_t kCellsColumn = 0;
/// The index in `kTilingColumns` of `TilingArrays::cellWireOffsets`.
inline constexpr std::size_t kCellWireOffsetsColumn = 13;
/// The index in `kTilingColumns` of `TilingArrays::cellWireLists`.
inline constexpr std::size_t kCellWireListsColumn = 14;
/// The index in `kTilingColumns` of `TilingArrays::cellWirePositions`.
inline constexpr std::size_t kCellWirePositionsColumn = 15;

/// A column of one list, by its place in `TilingArrays::List`.
enum class ListColumn : std::size_t { PointOffsets = 0, Points = 1, CellOffsets = 2, Cells = 3 };

/// The index in `kTilingColumns` of column `c` of list `list` (0, 1, 2).
constexpr std::size_t listColumn(int list, ListColumn c) noexcept {
  return 1 + 4 * static_cast<std::size_t>(list) + static_cast<std::size_t>(c);
}

/// Every column of `TilingArrays`, in the order of its members: the cells,
/// the four columns of each list in turn, then the cells' wires.
inline constexpr TilingColumn kTilingColumns[kTilingColumnCount] = {
    {"cells", "cells", "cells", -1, ColumnType::Int32, 3, -1},
    {"lists[0].pointOffsets", "first.offsets", "offsets", 0, ColumnType::Int64, 1, -1},
    {"lists[0].points", "first.points", "points", 0, ColumnType::Int32, 3, 1},
    {"lists[0].cellOffsets", "first.cell_offsets", "cell_offsets", 0, ColumnType::Int64, 1, -1},
    {"lists[0].cells", "first.cells", "cells", 0, ColumnType::Int32, 1, 3},
    {"lists[1].pointOffsets", "second.offsets", "offsets", 1, ColumnType::Int64, 1, -1},
    {"lists[1].points", "second.points", "points", 1, ColumnType::Int32, 3, 5},
    {"lists[1].cellOffsets", "second.cell_offsets", "cell_offsets", 1, ColumnType::Int64, 1, -1},
    {"lists[1].cells", "second.cells", "cells", 1, ColumnType::Int32, 1, 7},
    {"lists[2].pointOffsets", "third.offsets", "offsets", 2, ColumnType::Int64, 1, -1},
    {"lists[2].points", "third.points", "points", 2, ColumnType::Int32, 3, 9},
    {"lists[2].cellOffsets", "third.cell_offsets", "cell_offsets", 2, ColumnType::Int64, 1, -1},
    {"lists[2].cells", "third.cells", "cells", 2, ColumnType::Int32, 1, 11},
    {"cellWireOffsets", "cell_wire_offsets", "cell_wire_offsets", -1, ColumnType::Int64, 1, -1},
    {"cellWireLists", "cell_wire_lists", "cell_wire_lists", -1, ColumnType::Int8, 1, 13},
    {"cellWirePositions", "cell_wire_positions", "cell_wire_positions", -1, ColumnType::Int32, 1,
     13},
};

/// Calls `visit(kTilingColumns[k], column)` for each column of `arrays` (a
/// `TilingArrays`, const or not), in the order of `kTilingColumns`, with
/// the member itself (a `std::vector`), so that `visit` may read or fill
/// it. The one place that ties the description to the members.
template <class Arrays, class Visit>
void forEachColumn(Arrays& arrays, Visit&& visit) {
  static_assert(std::is_same_v<std::remove_const_t<Arrays>, TilingArrays>,
                "forEachColumn visits the columns of a TilingArrays");
  visit(kTilingColumns[kCellsColumn], arrays.cells);
  for (int l = 0; l < 3; ++l) {
    visit(kTilingColumns[listColumn(l, ListColumn::PointOffsets)], arrays.lists[l].pointOffsets);
    visit(kTilingColumns[listColumn(l, ListColumn::Points)], arrays.lists[l].points);
    visit(kTilingColumns[listColumn(l, ListColumn::CellOffsets)], arrays.lists[l].cellOffsets);
    visit(kTilingColumns[listColumn(l, ListColumn::Cells)], arrays.lists[l].cells);
  }
  visit(kTilingColumns[kCellWireOffsetsColumn], arrays.cellWireOffsets);
  visit(kTilingColumns[kCellWireListsColumn], arrays.cellWireLists);
  visit(kTilingColumns[kCellWirePositionsColumn], arrays.cellWirePositions);
}

/// The column whose C++ name is `name`; null when none is.
inline const TilingColumn* tilingColumnNamed(const char* name) noexcept {
  for (const TilingColumn& c : kTilingColumns) {
    if (std::strcmp(c.name, name) == 0) {
      return &c;
    }
  }
  return nullptr;
}

/// @cond
namespace tiling_columns_detail {

// Whether a member whose values are V is stored as `c` says.
template <class V>
constexpr bool stores(const TilingColumn& c) noexcept {
  if constexpr (std::is_same_v<V, Coordinates>) {
    return c.type == ColumnType::Int32 && c.width == 3 && sizeof(Coordinates) == 12;
  } else {
    constexpr ColumnType type = std::is_same_v<V, std::int8_t>    ? ColumnType::Int8
                                : std::is_same_v<V, std::int32_t> ? ColumnType::Int32
                                                                  : ColumnType::Int64;
    return std::is_integral_v<V> && std::is_signed_v<V> && c.type == type && c.width == 1 &&
           (type != ColumnType::Int64 || sizeof(V) == 8);
  }
}

template <class Member>
using ValuesOf = typename Member::value_type;

// The description agrees with the members' types, column by column.
constexpr bool describesMembers() noexcept {
  using List = TilingArrays::List;
  bool ok = stores<ValuesOf<decltype(TilingArrays::cells)>>(kTilingColumns[kCellsColumn]) &&
            stores<ValuesOf<decltype(TilingArrays::cellWireOffsets)>>(
                kTilingColumns[kCellWireOffsetsColumn]) &&
            stores<ValuesOf<decltype(TilingArrays::cellWireLists)>>(
                kTilingColumns[kCellWireListsColumn]) &&
            stores<ValuesOf<decltype(TilingArrays::cellWirePositions)>>(
                kTilingColumns[kCellWirePositionsColumn]);
  for (int l = 0; l < 3; ++l) {
    ok =
        ok &&
        stores<ValuesOf<decltype(List::pointOffsets)>>(
            kTilingColumns[listColumn(l, ListColumn::PointOffsets)]) &&
        stores<ValuesOf<decltype(List::points)>>(
            kTilingColumns[listColumn(l, ListColumn::Points)]) &&
        stores<ValuesOf<decltype(List::cellOffsets)>>(
            kTilingColumns[listColumn(l, ListColumn::CellOffsets)]) &&
        stores<ValuesOf<decltype(List::cells)>>(kTilingColumns[listColumn(l, ListColumn::Cells)]) &&
        kTilingColumns[listColumn(l, ListColumn::PointOffsets)].list == l &&
        kTilingColumns[listColumn(l, ListColumn::Cells)].list == l &&
        kTilingColumns[listColumn(l, ListColumn::Points)].offsets ==
            static_cast<int>(listColumn(l, ListColumn::PointOffsets)) &&
        kTilingColumns[listColumn(l, ListColumn::Cells)].offsets ==
            static_cast<int>(listColumn(l, ListColumn::CellOffsets));
  }
  return ok;
}

static_assert(describesMembers(), "kTilingColumns describes the members of TilingArrays");

}  // namespace tiling_columns_detail
/// @endcond

}  // namespace Velmora

#endif  // VELMORA_TILINGCOLUMNS_H
