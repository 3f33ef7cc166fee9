// SPDX-License-Identifier: MIT
/// @file
/// `tileCells`: the cells of a tiling alone, the `cells` column of
/// `tileArrays`, without the rows of points and cells or the cells' wires.
#ifndef VELMORA_TILINGCELLS_H
#define VELMORA_TILINGCELLS_H

#include <Velmora/Column.h>
#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Progress.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <vector>

namespace Velmora {

/// The distinct crossing points of `first` against `second` and `third`,
/// first found first: exactly `tileArrays(source, first, second,
/// third).cells`, repeated, ill-formed and same-axis wires and the signed
/// 32-bit extremes included. Each first-list wire is probed against the
/// partner wires that can cross it (as `tileArrays` does), and each point
/// found is only looked up in a table of the cells: nothing else of the
/// tiling is built.
///
/// REQUIRES: every pointer points at a live `GeomWire` for the whole call;
/// each list holds at most 2,147,483,647 wires.
/// Cost: O(n log n) in the n list entries for the index, plus amortised
/// constant work per crossing; memory the cells, the index, and a table of
/// at most four bytes per candidate pair (dense over the wires' box when it
/// holds no more points than there are candidates, else hashed).
/// Exceptions: `std::bad_alloc` when storage runs out, or when more than
/// 4,294,967,295 candidate pairs or 2,147,483,647 distinct cells would
/// have to be numbered. The lists are only read.
VELMORA_EXPORT Column<Coordinates> tileCells(const GeomDataSource& source,
                                             const std::vector<const GeomWire*>& first,
                                             const std::vector<const GeomWire*>& second,
                                             const std::vector<const GeomWire*>& third);

/// `tileCells` in `parallel` parts (clamped to 1 .. min(1024, max(1,
/// |first|))), the first list cut into that many contiguous parts: each
/// part probed by a task of `executor`, keeping the cells it finds before
/// every earlier part (which follows from the lists alone); a prefix sum
/// over the parts' counts places them, and each part's cells are written
/// by a task at its offset. The result is the same for every `parallel`.
///
/// REQUIRES: the preconditions of `tileCells`; the lists and wires are not
/// changed while the executor runs. Exceptions: those of `tileCells`, the
/// first part's in part order; what the executor throws.
/// Cost: the crossings spread over the tasks, plus index lookups for each
/// new point of a part when a first-list line stands at several positions
/// or the first list mixes axes (a point may then be found by several
/// parts).
VELMORA_EXPORT Column<Coordinates> tileCells(const GeomDataSource& source,
                                             const std::vector<const GeomWire*>& first,
                                             const std::vector<const GeomWire*>& second,
                                             const std::vector<const GeomWire*>& third,
                                             std::size_t parallel, const TaskExecutor& executor);

/// `tileCells` in parts, reporting to `progress` and stopped by it (see
/// `ProgressHook`): phase "tile" (`total` |first|, `done` the first-list
/// wires probed, every 64 wires of each part, between wires), then "write"
/// (one step per part written; none for one part). When the hook returns
/// false, no part starts, the running ones stop at their next check, and
/// `Cancelled` is thrown; nothing is returned. An empty hook is the call
/// without one.
VELMORA_EXPORT Column<Coordinates> tileCells(const GeomDataSource& source,
                                             const std::vector<const GeomWire*>& first,
                                             const std::vector<const GeomWire*>& second,
                                             const std::vector<const GeomWire*>& third,
                                             std::size_t parallel, const TaskExecutor& executor,
                                             const ProgressHook& progress);

}  // namespace Velmora

#endif  // VELMORA_TILINGCELLS_H
