// SPDX-License-Identifier: MIT
// The join of array results behind velmora.join, free of Python so that it
// runs with the GIL released: chunks are read through views, the joined
// arrays come back as owned buffers, and the work is spread over threads.
//
// The join is a short driver (joinChunks) over three parts, each usable and
// tested on its own: numberCells (the joined cell numbers, first found
// first), buildRows (an offsets/values array filled in parallel) and
// runTasks (tasks on threads, errors carried back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Velmora::array_join {

/// An owned array of `size()` values of a trivial type. Left uninitialised
/// when allocated, so that the threads which fill it also fault its pages in.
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

/// One list of one chunk's result, read in place.
struct ListView {
  const std::int64_t* offsets = nullptr;      ///< wires + 1 point offsets
  const std::int32_t* points = nullptr;       ///< three per point
  const std::int64_t* cellOffsets = nullptr;  ///< wires + 1 cell offsets
  const std::int64_t* cells = nullptr;        ///< the chunk's cell numbers
  std::size_t wires = 0;
};

/// One chunk's result, read in place. REQUIRES: the arrays of a tiling
/// (offsets that start at 0, do not decrease and span their items; cell and
/// wire numbers in range), as the binding checks before the join.
struct ChunkView {
  const std::int32_t* cells = nullptr;  ///< three per cell
  std::size_t cellCount = 0;
  ListView lists[3];
  const std::int64_t* wireOffsets = nullptr;  ///< cellCount + 1
  const std::int8_t* wireLists = nullptr;
  const std::int64_t* wirePositions = nullptr;
};

/// The joined arrays of one list.
struct ListArrays {
  Buffer<std::int64_t> offsets, cellOffsets, cells;
  Buffer<std::int32_t> points;
};

/// The joined arrays, in the layout of one chunk's.
struct JoinedArrays {
  Buffer<std::int32_t> cells;
  ListArrays lists[3];
  Buffer<std::int64_t> wireOffsets;
  Buffer<std::int8_t> wireLists;
  Buffer<std::int64_t> wirePositions;
};

/// Runs `task(t)` for every t in [0, tasks) on up to `workers` threads, the
/// calling thread among them, and returns when all have finished. The first
/// exception a task throws is rethrown then; tasks not yet started are
/// skipped after it. An exception starting a thread is rethrown likewise.
void runTasks(std::size_t tasks, unsigned workers, const std::function<void(std::size_t)>& task);

/// The offsets of `rows` rows (rows + 1 values, the first 0) of an array
/// built in parallel, the rows cut into parts of consecutive rows:
/// `count(from, to, counts)` sets counts[i - from] to the number of values
/// of row i for the rows of a part, then `allocate(total)` is called once,
/// then `fill(from, to, offsets)` writes the part's rows, row i from index
/// offsets[i] up to offsets[i + 1]. `count` and `fill` run on worker
/// threads, one part at a time each; `fill` must write exactly the counts
/// that `count` gave.
Buffer<std::int64_t> buildRows(
    std::size_t rows, unsigned workers,
    const std::function<void(std::size_t, std::size_t, std::int64_t*)>& count,
    const std::function<void(std::size_t)>& allocate,
    const std::function<void(std::size_t, std::size_t, const std::int64_t*)>& fill);

/// The joined numbering of the chunks' cells. A chunk's cell c has the flat
/// index base[k] + c; cells are numbered as first found in flat order.
struct Numbering {
  std::vector<std::size_t> base;  ///< chunks + 1 flat offsets
  /// Per flat index: the joined number n, or ~n when more than one chunk
  /// found that cell (only then can a wire's cells repeat across chunks).
  Buffer<std::int64_t> number;
  /// Per joined number: the flat index that found it first (increasing).
  Buffer<std::int64_t> ownerFlat;
  std::size_t cellCount = 0;
  /// Cells found by more than one chunk, in increasing order, and for
  /// each its later finds: repeatFlats[repeatOffsets[r]..repeatOffsets[r+1]).
  std::vector<std::int64_t> repeatedCells, repeatOffsets, repeatFlats;

  /// The chunk of flat index `flat`.
  [[nodiscard]] std::size_t chunkOf(std::size_t flat) const;
};

/// Numbers the chunks' cells on `workers` threads: the points are split in
/// shards by hash, each shard finds its repeats in a table of its own, and
/// the first finds are ranked in flat order. The same for every `workers`.
Numbering numberCells(const std::vector<ChunkView>& chunks, unsigned workers);

/// The join of the chunks' results, on `workers` threads (at least 1):
/// equal to the tiling of the chunks' first lists concatenated, against the
/// chunks' common second and third lists. REQUIRES: every chunk has the
/// second and third lists of chunk 0 in length. Throws std::bad_alloc when
/// storage runs out and std::system_error when a thread cannot start;
/// nothing is returned then, and the chunks are only ever read.
JoinedArrays joinChunks(const std::vector<ChunkView>& chunks, unsigned workers);

}  // namespace Velmora::array_join
