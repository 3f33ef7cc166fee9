// SPDX-License-Identifier: MIT
/// @file
/// ArraysRefusal: the exception that `joinArrays` and `checkArrays` throw
/// for arrays that no tiling gives, with what it refuses as fields.
#ifndef VELMORA_ARRAYSREFUSAL_H
#define VELMORA_ARRAYSREFUSAL_H

#include <Velmora/TilingColumns.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace Velmora {

/// The refusal of arrays that are not the array form of a tiling (from
/// `joinArrays` and `checkArrays`): a `std::invalid_argument` whose
/// `what()` reads "<where>: <column>: <reason>" with the column under its
/// C++ name ("join: chunk 2: lists[1].points: wire 0 lies on another line
/// than in the chunks before"), and which carries each of these as a
/// field, so that a caller can name them in its own terms (the Python
/// package names the columns as it does, through `kTilingColumns`).
///
/// The reason may name one more column inside its words ("holds 4
/// offsets, lists[1].pointOffsets 5"); `message` names both by the same
/// member of `TilingColumn`. Lists are named in words by `kTilingListNames`.
///
/// Copying never throws: the fields are shared between copies.
class VELMORA_EXPORT ArraysRefusal : public std::invalid_argument {
 public:
  /// `chunk()` of a refusal of one result (`checkArrays`).
  static constexpr std::size_t kNoChunk = static_cast<std::size_t>(-1);
  /// `row()` of a refusal that names no row.
  static constexpr std::int64_t kNoRow = -1;
  /// `namedColumn()` of a reason that names no column.
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

  /// A refusal of column `column` (an index in `kTilingColumns`) of the
  /// arrays at `where` ("join: chunk 2", or the name `checkArrays` was
  /// given); `chunk` is the chunk's number in a join, else kNoChunk. `row`
  /// is the row, entry, cell or wire that the reason names first (kNoRow
  /// for none). The reason reads `reason`, then, when `namedColumn` is a
  /// column, that column's name and `afterNamed`. Throws std::bad_alloc.
  /// REQUIRES: `column` and `namedColumn` (unless kNoColumn) are below
  /// `kTilingColumnCount`.
  ArraysRefusal(std::string where, std::size_t chunk, std::size_t column, std::int64_t row,
                std::string reason, std::size_t namedColumn = kNoColumn,
                std::string afterNamed = {});

  /// Where the refused arrays are: "join: chunk K", or `checkArrays`' name.
  [[nodiscard]] const std::string& where() const noexcept;
  /// The chunk of a join (from 0); kNoChunk for `checkArrays`.
  [[nodiscard]] std::size_t chunk() const noexcept;
  /// The list (0, 1, 2) whose column is refused; -1 for a column of the
  /// whole result (the cells, the cells' wires).
  [[nodiscard]] int list() const noexcept;
  /// The refused column: its index in `kTilingColumns`.
  [[nodiscard]] std::size_t column() const noexcept;
  /// The row, entry, cell or wire that the reason names first, or kNoRow.
  [[nodiscard]] std::int64_t row() const noexcept;
  /// The column that the reason names inside its words, or kNoColumn.
  [[nodiscard]] std::size_t namedColumn() const noexcept;
  /// The reason, the columns in it under their C++ names.
  [[nodiscard]] std::string reason() const;

  /// "<where>: <column>: <reason>" with both columns named by `name`, a
  /// member of `TilingColumn`: `what()` is `message(&TilingColumn::name)`,
  /// the Python package's text `message(&TilingColumn::pythonName)`.
  /// Throws std::bad_alloc.
  [[nodiscard]] std::string message(const char* TilingColumn::*name) const;

 private:
  struct Fields;
  explicit ArraysRefusal(std::shared_ptr<const Fields> fields);
  std::shared_ptr<const Fields> fields_;
};

}  // namespace Velmora

#endif  // VELMORA_ARRAYSREFUSAL_H
