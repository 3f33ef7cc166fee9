// SPDX-License-Identifier: MIT
/// @file
/// The steps of a tiling in parts, for a host that spreads the parts over
/// its own engine (processes, a batch system): plan, count each part,
/// number the parts from their counts, write each part under its final
/// numbers, concatenate the written parts. The result is, in every part and
/// order, that of one `tileArrays` call on the whole lists.
///
/// @code
/// const TilingPlan plan(first, second, third, 2);
/// CountedPart a = countPart(source, plan, 0), b = countPart(source, plan, 1);
/// const PartNumbers numbers = numberParts(plan, {a.counts(), b.counts()});
/// std::vector<WrittenPart> written;
/// written.push_back(writePart(plan, std::move(a), numbers));
/// written.push_back(writePart(plan, std::move(b), numbers));
/// TilingArrays result = concatenateParts(plan, numbers, std::move(written));
/// @endcode
#ifndef VELMORA_TILINGPARTS_H
#define VELMORA_TILINGPARTS_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Progress.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Velmora {

namespace tiling_internal {
struct PartPlan;
struct PartState;
struct PlanAccess;
}  // namespace tiling_internal

/// How one tiling is cut into parts: part k is the contiguous range
/// [begin(k), end(k)) of first-list positions, probed against the whole
/// second and third lists. Holds the lists' wires numbered and indexed,
/// shared by copies. REQUIRES: the lists and their wires outlive the plan
/// and every step that uses it, unchanged; each list holds at most
/// 2,147,483,647 wires.
class VELMORA_EXPORT TilingPlan {
 public:
  /// Plans `parts` parts (clamped to 1 .. max(1, |first|)), of sizes that
  /// differ by at most one. Throws std::bad_alloc. Cost: O(n log n) in the
  /// n list entries.
  TilingPlan(const std::vector<const GeomWire*>& first, const std::vector<const GeomWire*>& second,
             const std::vector<const GeomWire*>& third, std::size_t parts);

  /// The number of parts.
  [[nodiscard]] std::size_t parts() const noexcept;
  /// The first first-list position of part `part` (< parts()).
  [[nodiscard]] std::size_t begin(std::size_t part) const noexcept;
  /// One past its last.
  [[nodiscard]] std::size_t end(std::size_t part) const noexcept;

 private:
  friend struct tiling_internal::PlanAccess;
  std::shared_ptr<const tiling_internal::PartPlan> plan_;
};

/// A cell that one part finds first and later parts find too: its point
/// and its number (among the part's own cells in `PartCounts`, the final
/// number in `PartNumbers`).
struct SharedCell {
  Coordinates point;    ///< the cell's point
  std::int64_t number;  ///< its number, within its part or final
};

/// What a counted part tells the numbering: a plain record, which a host
/// may send to wherever the parts are numbered.
struct PartCounts {
  std::size_t part = 0;        ///< which part
  std::int64_t cells = 0;      ///< cells it finds before every earlier part
  std::int64_t cellWires = 0;  ///< entries of those cells' rows of wires
  /// By position of list l: the points of that row it writes (the whole
  /// row of its own first-list positions, its segment of a partner's).
  std::vector<std::int64_t> points[3];
  /// By position of list l: the cells of that position's wire it writes,
  /// those the wire has not met in an earlier part.
  std::vector<std::int64_t> wireCells[3];
  /// Its own cells that later parts find too, in its order: all that the
  /// other parts need of it. At most its cells.
  std::vector<SharedCell> shared;
};

/// A part after its count: its counts, and what it found, kept for its
/// writing (private, on the host that counted it). Move only.
class VELMORA_EXPORT CountedPart {
 public:
  /// Takes `other`'s state and counts; `other` is left empty.
  CountedPart(CountedPart&& other) noexcept;
  /// Takes `other`'s state and counts; `other` is left empty.
  CountedPart& operator=(CountedPart&& other) noexcept;
  CountedPart(const CountedPart&) = delete;
  CountedPart& operator=(const CountedPart&) = delete;
  ~CountedPart();

  /// What the numbering needs of this part. Empty after a move.
  [[nodiscard]] const PartCounts& counts() const noexcept { return counts_; }

 private:
  friend struct tiling_internal::PlanAccess;
  CountedPart();
  std::unique_ptr<tiling_internal::PartState> state_;
  PartCounts counts_;
};

/// Counts part `part` of `plan`: probes its first-list rows against the
/// partner lists (by `source.wiresCrossCoord`, as `tileArrays` does) and
/// counts what it will write. Which cells it finds before every earlier
/// part, and which cells a wire has already met in one, follow from the
/// lists alone, so parts are counted independently, anywhere, at once.
///
/// With a hook, reports phase "tile" (`total` the part's rows, `done` the
/// rows probed, every 64 rows) and throws `Cancelled` when it returns false.
/// REQUIRES: part < plan.parts(). Exceptions: std::out_of_range for a part
/// the plan does not have; std::bad_alloc when storage runs out or a part's
/// crossings cannot be numbered in 32 bits; `Cancelled`.
/// Cost: the part's crossings and index lookups, plus O(n) in the list
/// entries for its counts; memory linear in both.
VELMORA_EXPORT CountedPart countPart(const GeomDataSource& source, const TilingPlan& plan,
                                     std::size_t part, const ProgressHook& progress = {});

/// The final numbering of all parts, from their counts: where each part's
/// cells, rows' segments and cells' wires start in the result, the result's
/// offsets, and the final number of every shared cell. A plain record that
/// every part reads when written.
struct PartNumbers {
  std::vector<std::int64_t> firstCell;        ///< parts + 1: each part's first cell number
  std::vector<std::int64_t> firstCellWire;    ///< parts + 1: its first cell-wire entry
  std::vector<std::int64_t> pointOffsets[3];  ///< the result's `lists[l].pointOffsets`
  std::vector<std::int64_t> cellOffsets[3];   ///< the result's `lists[l].cellOffsets`
  /// Part-major, parts x |list l|: where part k's segment of each row of
  /// list l starts in `lists[l].points`.
  std::vector<std::int64_t> pointStarts[3];
  /// The same in `lists[l].cells`.
  std::vector<std::int64_t> cellStarts[3];
  /// The shared cells of all parts under their final numbers, ordered by
  /// point (x, then y, then z).
  std::vector<SharedCell> shared;
};

/// Numbers the parts of `plan` from their counts, one per part in part
/// order (a prefix sum over the parts, and over each position's segments).
/// Exceptions: std::invalid_argument when the counts are not one per part
/// in order, of the plan's list lengths, or two parts claim one cell;
/// std::bad_alloc when storage runs out or more than 2,147,483,647 cells
/// would be numbered. Cost: O(parts x n + shared cells x log).
VELMORA_EXPORT PartNumbers numberParts(const TilingPlan& plan,
                                       const std::vector<PartCounts>& counts);

/// What the writers read of `numberParts(plan, counts)`: its `firstCell`,
/// `firstCellWire` and `shared`, the other members left empty. Reads only
/// each count's `part`, `cells`, `cellWires` and `shared` (its counts by
/// position may be left empty), so that a host can start the writers once
/// those small records have arrived, and number the positions meanwhile.
/// Exceptions: as `numberParts`, but for the list lengths, which it does
/// not read. Cost: O(parts + shared cells x log).
VELMORA_EXPORT PartNumbers numberPartsForWriters(const TilingPlan& plan,
                                                 const std::vector<PartCounts>& counts);

/// One part written under its final numbers: its own cells, its rows and
/// segments of rows, its cells' rows of wires, each as the result holds
/// them (cell numbers and offsets final).
struct WrittenPart {
  std::size_t part = 0;            ///< which part
  std::int64_t firstCell = 0;      ///< the final number of its first cell
  std::int64_t firstCellWire = 0;  ///< the result's entry of its first cell's first wire
  std::vector<Coordinates> cells;  ///< cells firstCell[part] .. firstCell[part + 1]
  /// Its segments of list l's point rows, position by position.
  std::vector<Coordinates> points[3];
  /// |list l| + 1 values from 0: its segment of row q of list l is
  /// points[l][pointOffsets[l][q] .. pointOffsets[l][q + 1]), so that a host
  /// that keeps or stores parts apart can read a row's segment in place.
  std::vector<std::int64_t> pointOffsets[3];
  /// Its segments of the cell rows of list l's wires, position by position.
  std::vector<std::int32_t> cellNumbers[3];
  /// The same for cellNumbers[l]: |list l| + 1 values from 0.
  std::vector<std::int64_t> cellOffsets[3];
  std::vector<std::int64_t> cellWireOffsets;    ///< one per own cell, final values
  std::vector<std::int8_t> cellWireLists;       ///< its cells' wires: their lists
  std::vector<std::int32_t> cellWirePositions;  ///< and their positions
};

/// Writes the counted `part` under `numbers` (made from the counts of all
/// parts of `plan`, this one among them); the part's state is consumed.
/// Reads only `firstCell`, `firstCellWire` and `shared` of `numbers`, so a
/// host may send a writer a numbering with the other members left empty.
/// Exceptions: std::invalid_argument when `numbers` give the part another
/// number of cells or of cells' wires than its counts, or lack the number of
/// a cell that an earlier part owns (numbers of other counts), or the part
/// is empty (written or moved from) or was counted under another plan (not
/// `plan` or a copy of it); std::bad_alloc. Strong guarantee: on a
/// throw, `part` is left as it was, and may be written again. Cost: linear
/// in the part's output, plus O(n) in the list entries.
VELMORA_EXPORT WrittenPart writePart(const TilingPlan& plan, CountedPart&& part,
                                     const PartNumbers& numbers);

/// The result of one `tileArrays` call from all written parts of `plan`,
/// one per part in part order, which are consumed. Exceptions:
/// std::invalid_argument when the parts are not one per part in order
/// (each `part` its index), or a part's cells, cells' wires or segments are
/// more or fewer than `numbers` give it; std::bad_alloc. Strong guarantee:
/// on a throw, `parts` is left as it was. Cost: linear in the result, plus
/// O(parts x n).
VELMORA_EXPORT TilingArrays concatenateParts(const TilingPlan& plan, const PartNumbers& numbers,
                                             std::vector<WrittenPart>&& parts);

}  // namespace Velmora

#endif  // VELMORA_TILINGPARTS_H
