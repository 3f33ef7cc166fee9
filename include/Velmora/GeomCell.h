// SPDX-License-Identifier: MIT
/// @file
/// GeomCell: the record of one lattice point, with a measurement record.
#ifndef VELMORA_GEOMCELL_H
#define VELMORA_GEOMCELL_H

#include <Velmora/Coordinates.h>
#include <Velmora/DataMeasureStructure.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <iosfwd>
#include <vector>

namespace Velmora {

/// The record of one cell (lattice point): its coordinates, the caller's
/// `index` (0 until `set_index`), and the `values` and `tags` of the
/// measurement record last given to `InitializeCellData` (empty until then).
///
/// Any `int` coordinates are accepted, zero and negative ones included, and
/// returned unchanged. Public and plain: the library reads none of the
/// members back. This class is thread-compatible.
class VELMORA_EXPORT GeomCell {
 public:
  int index = 0;               ///< The caller's number; 0 until `set_index`.
  int x;                       ///< Coordinate along x.
  int y;                       ///< Coordinate along y.
  int z;                       ///< Coordinate along z.
  std::vector<double> values;  ///< Values of the last record given.
  std::vector<int> tags;       ///< Tags of the last record given.

  /// A cell at (x, y, z) with no measurement data.
  GeomCell(int x_, int y_, int z_) noexcept : x(x_), y(y_), z(z_) {}

  /// Stores `newIndex` as `index`, replacing any earlier value; returns it.
  int set_index(int newIndex) noexcept;

  /// The cell's coordinates (x, y, z).
  [[nodiscard]] constexpr Coordinates get_coord() const noexcept { return {x, y, z}; }

  /// The wire along x through the cell: (0, y, z). For a cell whose three
  /// coordinates are positive, the three wire operations give well-formed
  /// wires, any two of which cross exactly at the cell; otherwise the result
  /// may be ill-formed (for (0, 5, 6), `get_ywire` gives (0, 0, 6)).
  [[nodiscard]] constexpr Coordinates get_xwire() const noexcept { return {0, y, z}; }
  /// The wire along y through the cell: (x, 0, z).
  [[nodiscard]] constexpr Coordinates get_ywire() const noexcept { return {x, 0, z}; }
  /// The wire along z through the cell: (x, y, 0).
  [[nodiscard]] constexpr Coordinates get_zwire() const noexcept { return {x, y, 0}; }

  /// Replaces the cell's `values` and `tags` with those of `record` and
  /// returns the number of tags now held (whatever `values` holds).
  ///
  /// The record is taken by value and its sequences are moved into place, so
  /// the call itself cannot fail: the cell is either fully updated or, when
  /// copying the caller's record into the argument runs out of storage
  /// (`std::bad_alloc`, before the call), unchanged. Nothing of an earlier
  /// record remains. Pass `std::move(record)` to avoid the copy.
  std::size_t InitializeCellData(DataMeasureStructure record) noexcept;
};

/// Writes `cell` for logs and test failure messages: its coordinates, its
/// `index` and how many values and tags it holds, as
/// "cell (5, 2, 3) index 0, 2 values, 1 tags". The values themselves are not
/// written; a record can hold millions.
VELMORA_EXPORT std::ostream& operator<<(std::ostream& out, const GeomCell& cell);

}  // namespace Velmora

#endif  // VELMORA_GEOMCELL_H
