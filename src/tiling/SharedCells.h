// SPDX-License-Identifier: MIT
// The cells that several chunks of a join find, and the joined numbering
// they give, found along the lines of the first lists' rows (RowLines.h).
#ifndef VELMORA_SRC_TILING_SHAREDCELLS_H
#define VELMORA_SRC_TILING_SHAREDCELLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ChunkView.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

/// The cells that several chunks find, and the joined numbering they give:
/// the chunks' cells concatenated in chunk order, each cell that an earlier
/// chunk found first (a later find) left out and given that chunk's number.
/// Chunk k's cell c, unless a later find, is joined cell newBase[k] + c -
/// (the later finds of chunk k below c).
struct SharedCells {
  std::vector<std::size_t> newBase;  ///< chunks + 1: where each chunk's own cells start
  std::size_t cellCount = 0;         ///< the joined cells
  /// The later finds of chunk k, increasing: laterCells[laterStart[k] ..
  /// laterStart[k + 1]), each with the joined number of its first find.
  std::vector<std::size_t> laterStart;
  std::vector<std::int32_t> laterCells;
  std::vector<std::int64_t> laterNumbers;
  std::vector<std::size_t> laterShared;  ///< each later find's place in sharedNumbers
  /// The joined cells that later finds repeat, increasing; for each r, its
  /// first find (firstChunks[r], firstCells[r]) and its later finds
  /// (findChunks, findCells)[findStart[r] .. findStart[r + 1]) in chunk order.
  std::vector<std::int64_t> sharedNumbers;
  std::vector<std::uint32_t> firstChunks;
  std::vector<std::int32_t> firstCells;
  std::vector<std::size_t> findStart;
  std::vector<std::uint32_t> findChunks;
  std::vector<std::int32_t> findCells;

  /// The joined number of chunk k's cell c.
  [[nodiscard]] std::int64_t numberOf(std::size_t k, std::int32_t c) const noexcept;
};

/// The first finds in joined order: joined cell n is cell `cell()` of chunk
/// `chunk()`, the later finds of each chunk stepped over.
class OwnCells {
 public:
  /// REQUIRES: n < shared.cellCount.
  OwnCells(const SharedCells& shared, std::size_t n) noexcept;

  [[nodiscard]] std::size_t chunk() const noexcept { return k_; }
  [[nodiscard]] std::size_t cell() const noexcept { return c_; }

  /// To joined cell n + 1. REQUIRES: n + 1 < cellCount.
  void step() noexcept {
    ++n_;
    ++c_;
    while (n_ >= s_.newBase[k_ + 1]) {
      ++k_;
      c_ = 0;
      next_ = s_.laterStart[k_];
    }
    while (next_ < s_.laterStart[k_ + 1] && static_cast<std::size_t>(s_.laterCells[next_]) == c_) {
      ++next_;
      ++c_;
    }
  }

 private:
  const SharedCells& s_;
  std::size_t n_;
  std::size_t k_ = 0;
  std::size_t c_ = 0;
  std::size_t next_ = 0;  // the first later find of chunk k_ above c_
};

/// The shared cells of checked chunks (`checkChunks`), without a table over
/// their cells. Every cell lies on the line of a first-list position that
/// found it: a row of two cells or more shows that line, a row of one cell
/// only its point. So a cell can be found elsewhere only where such a line
/// of another position passes through it: the positions are indexed by
/// line (a table over first-list positions), each cell looks up the few
/// lines through it, and only the cells that meet another position's line
/// are resolved against that position's row. With the first list on one
/// axis and its lines distinct (a lattice), no cell is resolved. The same
/// for every `workers`.
/// Throws ArraysRefusal when a chunk holds one point twice ("join:
/// chunk K: cells: cell C repeats cell D", or "<single>: cells: ..." when
/// `single` is given), and std::bad_alloc when storage runs out or more than
/// 2,147,483,647 cells would be joined.
/// Cost: linear in the first lists' cell entries, plus a sort of the rows
/// whose cells are out of order along their line, of the positions by line,
/// and of the resolved cells with the rows they are resolved against.
SharedCells findShared(const std::vector<ChunkView>& chunks, const Runner& workers,
                       const std::string& single = {});

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_SHAREDCELLS_H
