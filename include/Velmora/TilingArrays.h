// SPDX-License-Identifier: MIT
/// @file
/// TilingArrays: one tiling result in compressed-row arrays, and
/// `tileArrays`, which finds it with a cost that follows the crossings
/// rather than every pair of wires.
#ifndef VELMORA_TILINGARRAYS_H
#define VELMORA_TILINGARRAYS_H

#include <Velmora/Column.h>
#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Progress.h>
#include <Velmora/TaskExecutor.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Velmora {

/// One tiling result in compressed-row form: the same result as
/// `Tiling::CreateCell` on the same lists, in flat arrays instead of
/// pointer-keyed maps. A plain record: the library fills it, and reads it
/// back only in `Tiling::fromArrays` (which trusts it), `joinArrays` and
/// `checkArrays` (which check it first).
///
/// For lists `first`, `second`, `third` (list l = 0, 1, 2) and a `Tiling t`
/// made by `CreateCell` on them:
///   * `cells[k]` is the point of cell k: `t.get_cells()[k].get_coord()`.
///   * `lists[l].points[pointOffsets[i] .. pointOffsets[i + 1])` are the
///     crossing points of list l's position i: `t.get_firstWirePoints()[i]`
///     (`get_secondWirePoints`, `get_thirdWirePoints` for l = 1, 2), empty
///     where the map has no key i. `pointOffsets` has |list| + 1 entries,
///     the first 0.
///   * `lists[l].cells[cellOffsets[i] .. cellOffsets[i + 1])` are the cell
///     numbers of `t.get_wireToCells()[list[i]]`: the distinct cells of the
///     wire at that position, in the order found. A wire that stands at
///     several positions has the same cells at each. `cellOffsets` has
///     |list| + 1 entries.
///   * `cellWireLists[o .. p)` and `cellWirePositions[o .. p)`, with o, p =
///     `cellWireOffsets[k]`, `cellWireOffsets[k + 1]`, name the wires of
///     `t.get_cellToWires()[&t.get_cells()[k]]` in order, each as (list,
///     position): a wire that stands at several positions is named by its
///     first one, the first list before the second, the second before the
///     third, lower positions first.
///
/// The other way, with the lists it was made from, `Tiling::fromArrays`
/// makes the maps: cell k is `GeomCell(cells[k])` with `index` k, and each
/// (list, position) names the pointer `lists[list][position]`.
///
/// Cell numbers and positions are `int32_t`: a tiling has at most
/// 2,147,483,647 cells and lists at most that many wires. Offsets are
/// `int64_t`, since a list's points can outnumber them.
struct TilingArrays {
  /// The part of the result that belongs to one list.
  struct List {
    Column<std::int64_t> pointOffsets;  ///< |list| + 1; point rows of each position
    Column<Coordinates> points;         ///< crossing points, position by position
    Column<std::int64_t> cellOffsets;   ///< |list| + 1; cell rows of each position
    Column<std::int32_t> cells;         ///< cell numbers, position by position
  };

  Column<Coordinates> cells;               ///< the distinct crossing points, first found first
  List lists[3];                           ///< first, second, third
  Column<std::int64_t> cellWireOffsets;    ///< |cells| + 1; wire rows of each cell
  Column<std::int8_t> cellWireLists;       ///< 0, 1, 2: the list of each wire named
  Column<std::int32_t> cellWirePositions;  ///< its position in that list
};

/// The tiling of `first` against `second` and `third` in array form: in
/// every part and order exactly what `Tiling::CreateCell` gives on the same
/// lists (see `TilingArrays`), including repeated wires, the rule that a
/// first-list wire holds a third-list point only once, ill-formed and
/// same-axis wires, and the signed 32-bit extremes.
///
/// Unlike `CreateCell` it does not probe every pair. Each partner list is
/// indexed once by (wire axis, coordinate on the common axis), positions in
/// list order; for each first-list wire only the wires of the two buckets
/// that can cross it are tested, merged in list order, each by
/// `source.wiresCrossCoord` (which fills the point). An ill-formed wire is
/// in no bucket and finds none.
///
/// REQUIRES: every pointer points at a live `GeomWire` for the whole call;
/// each list holds at most 2,147,483,647 wires.
/// Cost: O(n log n) in the n list entries for the index and the numbering
/// of distinct wires, plus amortised constant work per crossing found and
/// per bucket entry merged (a wire that stands at several positions adds a
/// sort of its crossings); memory linear in both, plus the lattice-sized
/// table of `CreateCell` (4 bytes per point of the wires' box) when the box
/// holds no more points than there are crossings.
/// Exceptions: `std::bad_alloc` when storage runs out, or when more than
/// 4,294,967,295 crossings or 2,147,483,647 distinct cells would have to be
/// numbered. Nothing is leaked; the lists are only read.
VELMORA_EXPORT TilingArrays tileArrays(const GeomDataSource& source,
                                       const std::vector<const GeomWire*>& first,
                                       const std::vector<const GeomWire*>& second,
                                       const std::vector<const GeomWire*>& third);

/// `tileArrays` on `parallel` threads, written in place: the first list cut
/// into contiguous parts, two for each of the `parallel` tasks (`parallel`
/// clamped to 1 .. 1024, the parts to at most 1024 and |first|), each part
/// counted by whichever task frees up next (its crossings found, and the
/// cells it finds before every earlier part counted), the parts numbered by
/// prefix sums over their counts, summed by tasks over blocks of rows, then
/// each written by the next free task straight into the result at the
/// offsets the counts give. So a part on a slower or busier core holds the
/// call up by one part, not by a thread's share. `parallel` of 1, or a
/// first list of at most one wire, is one `tileArrays` call on the calling
/// thread. The result is the same as one `tileArrays` call in every part
/// and order, for every `parallel`, repeated wires included. The steps are
/// public in Velmora/TilingParts.h.
///
/// Threads: the executor is handed at most `parallel` tasks at a time (the
/// plan's indexes, the counts, the numbering and the writes, one call each
/// to `executor`); the calling thread waits in those calls, and between
/// them only sizes the result's columns (their pages are faulted in by the
/// tasks that write them) and adds up O(parts) totals.
///
/// REQUIRES: the preconditions of `tileArrays`; the lists and wires are not
/// changed while the executor runs. Exceptions: those of `tileArrays`,
/// the first part's in part order; what the executor throws.
/// Cost: the crossings spread over the tasks, plus O(n) in the n list
/// entries for each part's counts and writing and O(parts x n) for their
/// numbering, all spread over the tasks, and index lookups per crossing
/// when a first-list line stands at several positions, the first list mixes
/// axes, or a wire stands at several positions.
VELMORA_EXPORT TilingArrays tileArrays(const GeomDataSource& source,
                                       const std::vector<const GeomWire*>& first,
                                       const std::vector<const GeomWire*>& second,
                                       const std::vector<const GeomWire*>& third,
                                       std::size_t parallel, const TaskExecutor& executor);

/// `tileArrays` in parts, reporting to `progress` and stopped by it (see
/// `ProgressHook`): phase "tile" (`total` |first|, `done` the first-list
/// wires probed, every 64 wires of each part, between wires), then "write"
/// (one step per part written; none for one part, which is one
/// `tileArrays` call). When the hook returns false, no part
/// starts, the running ones stop at their next check, and `Cancelled` is
/// thrown; nothing is returned. An empty hook is the call without one.
VELMORA_EXPORT TilingArrays tileArrays(const GeomDataSource& source,
                                       const std::vector<const GeomWire*>& first,
                                       const std::vector<const GeomWire*>& second,
                                       const std::vector<const GeomWire*>& third,
                                       std::size_t parallel, const TaskExecutor& executor,
                                       const ProgressHook& progress);

/// The join of array results: from the array forms of tilings of
/// consecutive chunks F1, F2, ... of one first list, in order, each against
/// the same second and third lists, the array form of the tiling of F1, F2,
/// ... concatenated. Arrays name positions, not wires: a first-list position
/// of one chunk is joined as a wire of its own, distinct from every
/// position of the other chunks. So the result equals, in every part, one
/// `tileArrays` over the whole first list whenever no wire of the first
/// list stands at another position of the lists, as when every wire is
/// distinct (each row of the Python package is); a wire that does is joined
/// as one wire per chunk. The chunks may come from anywhere (files, other
/// processes): they are checked first and refused unless they are what
/// `tileArrays` gives for some lists.
///
/// The work is cut into parts for `parallel` tasks at once (at least 1) and
/// run through `executor`; the result is the same for every `parallel`.
/// Joining no chunk gives an empty result with empty lists.
///
/// Exceptions: `ArraysRefusal` (Velmora/ArraysRefusal.h: a
/// `std::invalid_argument`, with what it refuses as fields), reading
/// "join: chunk K: <part>: <what>" with the part under its C++ name
/// (`lists[0].cells`, `cellWireOffsets`: `TilingColumn::name`,
/// Velmora/TilingColumns.h), for
/// chunks that no tiling gives (offsets out of order, a number naming no
/// cell or wire, cells and wires that do not name each other,
/// points off their wire's line, a cell twice in a chunk, second or third
/// lists of other lengths, first lists of more than 2,147,483,647 wires);
/// `std::bad_alloc` when storage runs out or more than 2,147,483,647 cells
/// would result; `std::system_error` when no random key for the check can
/// be drawn; what the executor throws. The chunks are only read.
/// Cost: linear in the chunks' arrays (the check keys each wire and cell
/// pair by a hash), spread over the tasks. The chunks' cells are joined by
/// concatenation, with no table over them: only a cell on the line of
/// another chunk's or position's first-list row (the first list mixing
/// axes, a line at several positions) is looked up, in a sort with that
/// line's rows.
VELMORA_EXPORT TilingArrays joinArrays(const std::vector<TilingArrays>& chunks,
                                       std::size_t parallel, const TaskExecutor& executor);

/// `joinArrays` of the chunks that `chunks` points at, in order, for chunks
/// held elsewhere (shared with other results): none is copied. REQUIRES:
/// no pointer is null, and no chunk changes during the call.
VELMORA_EXPORT TilingArrays joinArrays(const std::vector<const TilingArrays*>& chunks,
                                       std::size_t parallel, const TaskExecutor& executor);

/// `joinArrays`, reporting to `progress` and stopped by it (see
/// `ProgressHook`): one phase "join" of one step per chunk checked, then
/// six steps of the join; the hook is called after each step and after
/// every part of a step (parts of at most 65,536 rows, so that a stop takes
/// effect within milliseconds), on the thread that finished it. When it
/// returns false, `Cancelled` is thrown once the running parts have
/// finished, and nothing is returned, as for any exception. An empty hook
/// is the call without one. Cost: with a hook, more and smaller parts, and
/// one hook call per part, under a lock.
VELMORA_EXPORT TilingArrays joinArrays(const std::vector<TilingArrays>& chunks,
                                       std::size_t parallel, const TaskExecutor& executor,
                                       const ProgressHook& progress);

/// The pointer form of `joinArrays` with a hook.
VELMORA_EXPORT TilingArrays joinArrays(const std::vector<const TilingArrays*>& chunks,
                                       std::size_t parallel, const TaskExecutor& executor,
                                       const ProgressHook& progress);

/// Refuses `arrays` unless they are what `tileArrays` gives for some lists,
/// by the checks that `joinArrays` makes of each chunk: shapes and offsets,
/// every number that names a cell or a wire, cells and wires naming each
/// other pair for pair, each wire's points against its cells, no cell
/// twice. A result that
/// passes can be read by its offsets without going out of range. For arrays
/// from elsewhere (files, other processes) before they are read.
///
/// Exceptions: `ArraysRefusal` reading "<name>: <part>: <what>", parts
/// named as in `joinArrays` (its `chunk()` is `ArraysRefusal::kNoChunk`);
/// `std::bad_alloc`; `std::system_error` when no random key can be drawn. `arrays` is only read.
/// Cost: linear in the arrays, on the calling thread.
VELMORA_EXPORT void checkArrays(const TilingArrays& arrays, const std::string& name);

/// `checkArrays`, reporting to `progress` and stopped by it (see
/// `ProgressHook`), on the calling thread: one phase "check" of two steps
/// (the arrays' checks, then that no cell repeats), the hook called after
/// every part of at most 65,536 rows. Throws `Cancelled` when it returns
/// false.
VELMORA_EXPORT void checkArrays(const TilingArrays& arrays, const std::string& name,
                                const ProgressHook& progress);

/// `tileArrays(source, first, second, third, chunks, executor)`: the
/// tiling in `chunks` parts written in place, the same result as one
/// `tileArrays`. Kept for its callers.
VELMORA_EXPORT TilingArrays tileArraysInChunks(const GeomDataSource& source,
                                               const std::vector<const GeomWire*>& first,
                                               const std::vector<const GeomWire*>& second,
                                               const std::vector<const GeomWire*>& third,
                                               std::size_t chunks, const TaskExecutor& executor);

/// `tileArraysInChunks`, reporting to `progress` and stopped by it: as
/// `tileArrays` in parts with a hook (phases "tile", then "write").
VELMORA_EXPORT TilingArrays tileArraysInChunks(const GeomDataSource& source,
                                               const std::vector<const GeomWire*>& first,
                                               const std::vector<const GeomWire*>& second,
                                               const std::vector<const GeomWire*>& third,
                                               std::size_t chunks, const TaskExecutor& executor,
                                               const ProgressHook& progress);

}  // namespace Velmora

#endif  // VELMORA_TILINGARRAYS_H
