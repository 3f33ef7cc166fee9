// SPDX-License-Identifier: MIT
// The join of array results behind joinArrays and the check behind
// checkArrays: chunks are read through views, results come back as
// TilingArrays, and the work is cut into parts run through the caller's
// executor.
//
// The join is a short driver (joinChunks) over steps, each in its own
// source and tested on its own: checkChunks (ChunkCheck.h: arrays from
// elsewhere refused unless they are a tiling's), findShared (SharedCells.h,
// over the rows' lines of RowLines.h: the cells that several chunks find,
// all the others numbered by concatenation) and buildRows (BuildRows.h: an
// offsets/values array filled in parallel), all run through the caller's
// executor (Tasks.h). Chunks are read through ChunkView.h; every refusal
// is made by Refusal.h. This header gathers them for the join's callers.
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

#include "BuildRows.h"
#include "ChunkCheck.h"
#include "ChunkView.h"
#include "Refusal.h"
#include "SharedCells.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

/// The join of the chunks' results, through `workers`:
/// equal to the tiling of the chunks' first lists concatenated, against the
/// chunks' common second and third lists, as `Tiling::join` defines it.
/// The chunks are checked first (`checkChunks`); `findShared` also refuses
/// a cell that repeats within its chunk, and the lists a second- or
/// third-list wire whose points in different chunks lie on no common line.
/// Throws ArraysRefusal for arrays that are not a tiling's (naming
/// the chunk and the part), std::bad_alloc when storage runs out or the
/// join would hold more than 2,147,483,647 cells, and what the executor
/// throws; nothing is returned then, and the chunks are only ever read.
TilingArrays joinChunks(const std::vector<ChunkView>& chunks, const Runner& workers);

/// What joinTrusted writes of the joined form: all of it unless told.
struct JoinedParts {
  /// The first list's rows (points and cells); without, `lists[0]` is left
  /// empty.
  bool firstList = true;
  /// The wires of every joined cell; without, a row for each cell that
  /// several chunks find alone, row r that of `shared.sharedNumbers[r]`,
  /// and only the rows of those cells' finds are read.
  bool everyCellWires = true;
};

/// The join of `chunks` as joinChunks makes it, without its check, for
/// chunks that the library wrote itself (Tiling::join's, TilingJoin.h):
/// they need not be a tiling's arrays, but each cell must lie on a row of
/// the first list that holds it, and each row's cells must be distinct and
/// on one line. `shared` is findShared of `chunks`, found by the caller
/// beforehand (who can so find each joined cell's first find, OwnCells, and
/// leave the rows unread by `parts` empty), handed back on return (left
/// unspecified by an exception). Throws std::bad_alloc and what the
/// executor throws.
TilingArrays joinTrusted(const std::vector<ChunkView>& chunks, const Runner& workers,
                         SharedCells& shared, JoinedParts parts);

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
