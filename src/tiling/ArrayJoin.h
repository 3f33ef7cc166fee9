// SPDX-License-Identifier: MIT
// The join of array results behind joinArrays and the check behind
// checkArrays: chunks are read through views, results come back as
// TilingArrays, and the work is cut into parts run through the caller's
// executor.
//
// The join is a short driver (joinChunks) over parts, each usable and
// tested on its own: checkChunks (arrays from elsewhere refused unless they
// are a tiling's), findShared (the cells that several chunks find, all the
// others numbered by concatenation) and buildRows (an offsets/values array
// filled in parallel), all run through the caller's executor (Tasks.h).
#ifndef VELMORA_SRC_TILING_ARRAYJOIN_H
#define VELMORA_SRC_TILING_ARRAYJOIN_H

#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tasks.h"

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

/// An owned array of `size()` values of a trivial type, for the join's own
/// bookkeeping. Left uninitialised when allocated, so that the threads which
/// fill it also fault its pages in.
template <class T>
class Buffer {
 public:
  using value_type = T;

  Buffer() = default;
  /// Throws std::bad_alloc when storage runs out.
  explicit Buffer(std::size_t n) : values_(n == 0 ? nullptr : new T[n]), size_(n) {}

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  /// The first value; null for an empty buffer.
  [[nodiscard]] T* data() noexcept { return values_.get(); }
  [[nodiscard]] const T* data() const noexcept { return values_.get(); }
  T& operator[](std::size_t i) noexcept { return values_[i]; }
  const T& operator[](std::size_t i) const noexcept { return values_[i]; }
  /// The address of value i; i may be `size()` (also of an empty buffer).
  T* at(std::size_t i) noexcept { return values_.get() + i; }
  const T* at(std::size_t i) const noexcept { return values_.get() + i; }

 private:
  std::unique_ptr<T[]> values_;
  std::size_t size_ = 0;
};

/// One list of one chunk's result, read in place. Each pointer may be null
/// when its count is 0.
struct ListView {
  const std::int64_t* offsets = nullptr;  ///< point offsets, one per wire and one more
  std::size_t offsetCount = 0;
  const std::int32_t* points = nullptr;  ///< three per point
  std::size_t pointCount = 0;
  const std::int64_t* cellOffsets = nullptr;  ///< cell offsets, as many as point offsets
  std::size_t cellOffsetCount = 0;
  const std::int32_t* cells = nullptr;  ///< the chunk's cell numbers of each wire
  std::size_t cellEntryCount = 0;

  /// The wires of the list, from its point offsets.
  [[nodiscard]] std::size_t wires() const noexcept {
    return offsetCount == 0 ? 0 : offsetCount - 1;
  }
};

/// One chunk's result, read in place: the array form of one tiling
/// (`TilingArrays`), points as three values each.
///
/// `cells` holds the distinct crossing points, three values per cell, cell
/// c at 3c. For each list, wire i's points are points[offsets[i] ..
/// offsets[i + 1]) (three values each) and its distinct cells
/// cells[cellOffsets[i] .. cellOffsets[i + 1]). Cell c's distinct wires are
/// (wireLists[e], wirePositions[e]) for e in [wireOffsets[c],
/// wireOffsets[c + 1]): list 0, 1 or 2 and the position in that list.
struct ChunkView {
  const std::int32_t* cells = nullptr;
  std::size_t cellCount = 0;
  ListView lists[3];
  const std::int64_t* wireOffsets = nullptr;  ///< one per cell and one more
  std::size_t wireOffsetCount = 0;
  const std::int8_t* wireLists = nullptr;
  std::size_t wireListCount = 0;
  const std::int32_t* wirePositions = nullptr;
  std::size_t wirePositionCount = 0;
};

/// A view of the library's array form, valid while it is.
[[nodiscard]] ChunkView viewOf(const TilingArrays& arrays) noexcept;

/// Refuses arrays that are not the array form of a tiling, so that a join
/// reads nothing out of range and joins nothing that no tiling gives.
///
/// Checks, for each chunk:
///   * the shapes, and that offsets start at 0, never decrease and end at
///     their arrays' lengths;
///   * that cells have positive components;
///   * that cell numbers, lists and positions name a cell or a wire that
///     exists;
///   * that each cell names each of its wires once, at least one of them in
///     the first list and one in another;
///   * that cells and wires name the same pairs both ways: compared by sums
///     of a 64-bit hash of the pairs on each side, keyed anew for every
///     call, so that a mismatch goes unseen with probability about 2^-64;
///   * that each wire's cells lie on one line, and its points, repeats left
///     out, are its cells' points in order;
/// and that the chunks' second and third lists have chunk 0's lengths, and
/// their first lists together at most 2,147,483,647 wires. That the cells of
/// a chunk are distinct is checked by `findShared`.
///
/// Throws std::invalid_argument naming the chunk and the part (`refuse`);
/// std::bad_alloc when storage runs out; std::system_error when no random
/// key can be drawn; what the executor throws.
/// Cost: linear in the arrays, plus a sort of the wires of each cell with
/// more than eight and, for each repeated point of a wire, a scan of that
/// wire's cells; through `workers`.
void checkChunks(const std::vector<ChunkView>& chunks, const Runner& workers);

/// The checks of `checkChunks` on one result, and that it holds no cell
/// twice (`findShared`), refusals reading "<where>: <part>: <what>"; on the
/// calling thread. With a `watch`, as the phase "check" of two steps (the
/// checks, then the cells' points), in pieces of at most kRowsPerPiece rows;
/// Cancelled once it has stopped.
void checkOne(const ChunkView& arrays, const std::string& where, Watch* watch = nullptr);

/// The offsets of `rows` rows (rows + 1 values, the first 0) of an array
/// built in parallel, the rows cut into parts of consecutive rows:
/// `count(from, to, counts)` sets counts[i - from] to the number of values
/// of row i for the rows of a part, then `allocate(total)` is called once,
/// then `fill(from, to, offsets)` writes the part's rows, row i from index
/// offsets[i] up to offsets[i + 1]. `count` and `fill` run on worker
/// threads, one part at a time each; `fill` must write exactly the counts
/// that `count` gave.
Column<std::int64_t> buildRows(
    std::size_t rows, const Runner& workers,
    const std::function<void(std::size_t, std::size_t, std::int64_t*)>& count,
    const std::function<void(std::size_t)>& allocate,
    const std::function<void(std::size_t, std::size_t, const std::int64_t*)>& fill);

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
/// Throws std::invalid_argument when a chunk holds one point twice ("join:
/// chunk K: cells: cell C repeats cell D", or "<single>: cells: ..." when
/// `single` is given), and std::bad_alloc when storage runs out or more than
/// 2,147,483,647 cells would be joined.
/// Cost: linear in the first lists' cell entries, plus a sort of the rows
/// whose cells are out of order along their line, of the positions by line,
/// and of the resolved cells with the rows they are resolved against.
SharedCells findShared(const std::vector<ChunkView>& chunks, const Runner& workers,
                       const std::string& single = {});

/// The join of the chunks' results, through `workers`:
/// equal to the tiling of the chunks' first lists concatenated, against the
/// chunks' common second and third lists, as `Tiling::join` defines it.
/// The chunks are checked first (`checkChunks`); `findShared` also refuses
/// a cell that repeats within its chunk, and the lists a second- or
/// third-list wire whose points in different chunks lie on no common line.
/// Throws std::invalid_argument for arrays that are not a tiling's (naming
/// the chunk and the part), std::bad_alloc when storage runs out or the
/// join would hold more than 2,147,483,647 cells, and what the executor
/// throws; nothing is returned then, and the chunks are only ever read.
TilingArrays joinChunks(const std::vector<ChunkView>& chunks, const Runner& workers);

/// The join of `chunks` as joinChunks makes it, without its check, for
/// chunks that the library wrote itself (Tiling::join's, TilingJoin.h):
/// they need not be a tiling's arrays, but each cell must lie on a row of
/// the first list that holds it, and each row's cells must be distinct and
/// on one line. Throws std::bad_alloc (also beyond kMaxItems cells) and
/// what the executor throws.
TilingArrays joinTrusted(const std::vector<ChunkView>& chunks, const Runner& workers);

/// The join of the array forms that `chunks` points at, in order, checked
/// (`joinChunks`). No chunk gives an empty result with empty lists. With a
/// watch in `workers`, the join is its phase "join": one step per chunk
/// checked, then the shared cells, the cells and the three lists, and the
/// cells' wires; Cancelled once it has stopped.
TilingArrays joinArrayForms(const std::vector<const TilingArrays*>& chunks, const Runner& workers);

/// A pointer to each of `chunks`, in order.
std::vector<const TilingArrays*> pointersTo(const std::vector<TilingArrays>& chunks);

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_ARRAYJOIN_H
