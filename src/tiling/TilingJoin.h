// SPDX-License-Identifier: MIT
// Tiling::join through the array join: each chunk's maps written in the
// form the array join reads, the forms joined (joinTrusted), and the
// result's maps made of the chunks' own nodes (prepareJoin, then
// mapsInNodes), so that the call neither allocates a node for each entry
// nor releases one.
//
// A Tiling keeps no lists: its point maps are keyed by list position, its
// wire maps by pointer, and the pointer at each position is not known. So
// the form carries the two apart, in rows of the lists the join reads:
//   * list 0, one row per first-list position: its distinct cells in order
//     (the rows the join finds shared cells by), no points;
//   * lists 1 and 2, one row per second- and third-list position: its
//     points where several chunks hold the position, else none; no cells;
//   * then, in list 1 (`kWireList`), one row per wire: every pointer that
//     has cells in some chunk, ascending, each at the same row in every
//     chunk (empty where the chunk has none), with its cells there;
//   * the wires of the cells that several chunks find, by these rows; the
//     other cells' rows empty, and none at all in a chunk that finds none
//     of those cells (the join reads no other rows).
// The join treats the rows of lists 1 and 2 as the same wires in every
// chunk, so a pointer's cells and a cell's pointers are joined across the
// chunks, repeats left out, as Tiling::join defines it. Such forms are no
// tiling's arrays (partner rows hold points without cells), which is why
// they are joined unchecked: they come from the library's own maps.
//
// What the form leaves out is what needs no join: a first-list row, a
// partner's row that one chunk holds and the wires of a cell that one chunk
// finds are in the result as that chunk's entry holds them, so their nodes
// are moved whole, their keys set. Only a wire's cells are written over in
// every node (the cells are the result's own).
#ifndef VELMORA_SRC_TILING_TILINGJOIN_H
#define VELMORA_SRC_TILING_TILINGJOIN_H

#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Maps.h"
#include "SharedCells.h"
#include "Tasks.h"
#include "Wires.h"

namespace Velmora::tiling_internal {

/// The list that holds the wires' rows, after its own positions.
inline constexpr int kWireList = 1;

/// Which chunk holds a partner's position: a chunk's number, or these.
inline constexpr std::uint32_t kNoChunk = 0xFFFFFFFFU;
inline constexpr std::uint32_t kSeveralChunks = 0xFFFFFFFEU;

/// The chunks of a join in the array join's form (see the file comment).
struct JoinForm {
  /// The wires with cells in some chunk, ascending (`wire` alone is set).
  WireNumbering wires;
  /// The positions of each list, the same in every chunk but the first
  /// list's; the wires' rows start at positions[kWireList].
  std::size_t positions[3] = {0, 0, 0};
  /// For lists 1 and 2, per position: the one chunk with points there,
  /// kSeveralChunks or kNoChunk (list 0's left empty).
  std::vector<std::uint32_t> holders[3];
  std::vector<TilingArrays> chunks;
};

/// The row of each wire of a list of wires in the wire list, for the
/// cells' wires: a hash table over the wires' addresses.
class WireRows {
 public:
  /// Wire w of `wires` at row before + w. Throws std::bad_alloc.
  WireRows(const std::vector<const GeomWire*>& wires, std::size_t before);

  /// The row of `wire`. REQUIRES: `wire` is one of the wires.
  [[nodiscard]] std::int32_t operator()(const GeomWire* wire) const noexcept {
    std::size_t at = home(wire);
    while (slots_[at].wire != wire) {
      at = (at + 1) & mask_;
    }
    return slots_[at].row;
  }

  /// The rows of wires[0 .. n) into rows[0 .. n): as operator() of each,
  /// the slots of all fetched first, so that their misses overlap.
  void rowsOf(const GeomWire* const* wires, std::size_t n, std::int32_t* rows) const noexcept {
    for (std::size_t e = 0; e < n; ++e) {
      __builtin_prefetch(&slots_[home(wires[e])]);
    }
    for (std::size_t e = 0; e < n; ++e) {
      rows[e] = (*this)(wires[e]);
    }
  }

 private:
  struct Slot {
    const GeomWire* wire;
    std::int32_t row;
  };
  [[nodiscard]] std::size_t home(const GeomWire* wire) const noexcept {
    return static_cast<std::size_t>(
               (reinterpret_cast<std::uintptr_t>(wire) >> 3) * 0x9E3779B97F4A7C15ULL >> 20) &
           mask_;
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

/// The chunks in the join's form but their cells' wires (none, not even
/// their offsets), each of their maps walked once. REQUIRES: every
/// chunk has the second and third list lengths of the first. Throws
/// std::bad_alloc, also when the wires with cells would not fit the wire
/// list's 32-bit positions beside its own.
JoinForm joinFormOf(const std::vector<Tiling>& chunks);

/// The wires of the cells of `form`'s chunks that `shared` names (the
/// first and the later finds of the cells that several chunks find),
/// written in the forms of the chunks that find some, the other cells'
/// rows there empty. Throws
/// std::bad_alloc; the chunks are only read.
void addSharedCellWires(const std::vector<Tiling>& chunks, const SharedCells& shared,
                        JoinForm& form);

/// The joined form of `form`'s chunks read as mapsOf reads a tiling: the
/// point maps from the lists' own rows, the wire maps from the wires' rows.
class JoinedView : public ArraysRows {
 public:
  /// `joined` is joinTrusted of `form`'s chunks; `firstTotal` their first
  /// lists' positions together.
  JoinedView(const TilingArrays& joined, const JoinForm& form, std::size_t firstTotal) noexcept;

  [[nodiscard]] const WireNumbering& wires() const noexcept { return form_.wires; }
  [[nodiscard]] std::size_t listSize(int l) const noexcept { return positions_[l]; }

  /// Calls take(wire) for the distinct wires of shared cell r (that of
  /// `sharedNumbers[r]`: the joined form holds those alone), in order; their
  /// count is cellWireCount(r).
  template <class Take>
  void cellWires(std::size_t r, Take&& take) const {
    for (auto at = static_cast<std::size_t>(arrays_.cellWireOffsets[r]);
         at < static_cast<std::size_t>(arrays_.cellWireOffsets[r + 1]); ++at) {
      take(form_.wires.wire[static_cast<std::size_t>(arrays_.cellWirePositions[at]) -
                            positions_[kWireList]]);
    }
  }

  /// Calls take(cell number) for the distinct cells of wire w.
  template <class Take>
  void wireCells(std::size_t w, Take&& take) const {
    rowCells(kWireList, positions_[kWireList] + w, take);
  }
  [[nodiscard]] std::size_t wireCellCount(std::size_t w) const noexcept {
    return rowCellCount(kWireList, positions_[kWireList] + w);
  }

 private:
  const JoinForm& form_;
  std::size_t positions_[3];
};

/// What Tiling::join makes before it touches a chunk (prepareJoin): the
/// joined form and the result's cells; the result's entries that no
/// chunk's node can hold (a partner's row in several chunks, a wire's cells
/// in several, a shared cell with more wires than its first find), already
/// in nodes of their own; and for each wire with cells, the chunk whose
/// node will hold it. The rest is moves (mapsInNodes).
struct PreparedJoin {
  /// A wire whose node is made anew.
  static constexpr std::uint32_t kFresh = 0xFFFFFFFFU;

  JoinForm form;  ///< the wires, the lists' positions and holders; its chunks released
  TilingArrays joined;
  SharedCells shared;                  ///< the joined cells' first finds
  std::vector<std::size_t> firstBase;  ///< chunks + 1: where each chunk's first list starts
  std::vector<GeomCell> cells;         ///< the result's cells
  /// The entries in nodes of their own, keyed as in the result (`cells`
  /// unused).
  Maps fresh;
  /// Per wire with cells: the chunk whose node holds it, or kFresh.
  std::vector<std::uint32_t> wireSource;

  /// The joined form read as the result's maps.
  [[nodiscard]] JoinedView view() const noexcept {
    return JoinedView(joined, form, firstBase.back());
  }
};

/// The join of `chunks` up to the moves of their nodes (see PreparedJoin).
/// REQUIRES: two chunks or more, of the same second and third list
/// lengths, first lists of at most kMaxItems positions together. Throws
/// std::bad_alloc (also beyond kMaxItems cells) and what the executor
/// throws; the chunks are only read.
PreparedJoin prepareJoin(const std::vector<Tiling>& chunks, const Runner& workers);

/// The maps of the join that `prepared` was made for (Tiling::join's result
/// but its list lengths), in the nodes of `chunks`' maps, which are the
/// chunks' maps in order, taken from them whole: each entry's node is
/// moved in key order from the chunk that holds it, its key set, and for a
/// wire its value written over from the joined form, which fits in the
/// storage the value holds; the fresh entries' nodes are moved in among
/// them. The nodes left in `chunks` are released. Never throws: nothing is
/// allocated.
Maps mapsInNodes(PreparedJoin& prepared, std::vector<Maps>& chunks) noexcept;

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_TILINGJOIN_H
