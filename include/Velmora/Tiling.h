// SPDX-License-Identifier: MIT
/// @file
/// Tiling: probes lists of wires for their crossing points and gathers the
/// points, the cells they form, and which wires meet in which cells.
#ifndef VELMORA_TILING_H
#define VELMORA_TILING_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Progress.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace Velmora {

namespace tiling_internal {
struct Maps;
}  // namespace tiling_internal

/// The tiling stage: `CreateCell` probes every wire of a first list against
/// the wires of a second and of a third list that can cross it, and keeps
/// the result of its last call until the next call, assignment or
/// destruction.
///
/// The result of one call, for lists `first`, `second` and `third`:
///   * `get_firstWirePoints()[i]`: the crossing points of `first[i]`, first
///     with the second-list wires in list order (a repeat wherever two
///     second-list wires give the same point), then with the third-list wires
///     in list order, each appended only if the list does not hold it yet.
///   * `get_secondWirePoints()[j]`, `get_thirdWirePoints()[m]`: the crossing
///     points of `second[j]` (`third[m]`) with the first-list wires, in
///     first-list order, repeats included.
///     Keys are list positions; a key exists only for a wire with at least
///     one crossing point, and positions are never renumbered.
///   * `get_cells()`: one `GeomCell` per distinct crossing point, in the order
///     in which each point was first found, `index` set to its position.
///     Their `values` and `tags` are empty.
///   * `get_cellToWires()`: for each cell, the distinct wires (by pointer, as
///     given in the lists) that crossed there, in the order found, the
///     first-list wire of a probe before its partner.
///   * `get_wireToCells()`: for each wire with at least one crossing, its
///     distinct cells in the order found.
///
/// Pointer lifetimes: the `const GeomWire*` in the maps are the caller's, and
/// must stay alive while the caller reads them. The `const GeomCell*` point
/// into `get_cells()` and stay valid until the next `CreateCell`, assignment
/// to this `Tiling` or its destruction; moving a `Tiling` keeps them valid
/// (they then belong to the moved-to object), copying gives a result whose
/// maps point at the copy's own cells.
///
/// This class is thread-compatible.
class VELMORA_EXPORT Tiling {
 public:
  /// Crossing points per list position: key i holds the points of list entry i.
  using PointMap = std::map<int, std::vector<Coordinates>>;
  /// The distinct wires that meet in each cell.
  using CellToWires = std::map<const GeomCell*, std::vector<const GeomWire*>>;
  /// The distinct cells on each wire.
  using WireToCells = std::map<const GeomWire*, std::vector<const GeomCell*>>;

  /// The lengths of the three lists of the last `CreateCell` (or of the
  /// concatenated first lists, after `join`); all 0 for an empty `Tiling`.
  struct ListLengths {
    std::size_t first = 0;   ///< |firstWires|
    std::size_t second = 0;  ///< |secondWires|
    std::size_t third = 0;   ///< |thirdWires|
    /// Equal when all three lengths are.
    [[nodiscard]] friend bool operator==(const ListLengths& a, const ListLengths& b) noexcept {
      return a.first == b.first && a.second == b.second && a.third == b.third;
    }
  };

  /// An empty result.
  Tiling() = default;
  /// Deep copy; the copy's maps point at the copy's cells. May throw
  /// `std::bad_alloc`.
  Tiling(const Tiling& other);
  /// Strong guarantee: on `std::bad_alloc` this object is unchanged.
  Tiling& operator=(const Tiling& other);
  /// Takes over the result and list lengths of `other`, which is left
  /// empty; the cell pointers stay valid and now belong to this object.
  /// Never throws.
  Tiling(Tiling&& other) noexcept { swap(other); }
  /// Replaces this result with that of `other`, as the move constructor
  /// does; the previous result is released. Never throws.
  Tiling& operator=(Tiling&& other) noexcept {
    Tiling taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Tiling() = default;

  /// Probes `firstWires` against `secondWires` and `thirdWires` and replaces
  /// the whole previous result with what it finds (see the class comment).
  ///
  /// For each position i of `firstWires` in order, the call probes
  /// `firstWires[i]` against the `secondWires[j]` in order, then the
  /// `thirdWires[m]` in order, by the rule of `source.wiresCrossCoord`, as
  /// `tileArrays` does on one thread (whose array form it builds the maps
  /// from): each partner list is indexed once by (wire axis, coordinate on
  /// the common axis), and only the partners that can cross a first-list
  /// wire are tested, each by `source.wiresCrossCoord(*firstWires[i],
  /// partner, point)`, where `partner` is a wire with the partner's
  /// coordinates (the rule reads only coordinates) and `point` is set to
  /// (-1, -1, -1) before the call. The pairs passed over are exactly those
  /// that the rule finds not crossing, so the result is that of probing
  /// every pair. Second- and third-list wires are never probed against each
  /// other. Which direction each list holds is up to the caller;
  /// ill-formed wires simply cross nothing. An empty `firstWires` probes
  /// nothing and leaves an empty result. `source` and the wires are only
  /// read.
  ///
  /// REQUIRES: every pointer points at a live `GeomWire` for the whole call
  /// (none is tested for null); each list holds at most 2,147,483,647 wires.
  ///
  /// Cost: that of `tileArrays`, O(n log n) in the total number n of list
  /// entries plus amortised constant work per crossing found (a wire that
  /// stands at several list positions adds a sort of its own crossings),
  /// then the maps, built from the array form. Temporary memory: the array
  /// form and the working storage of `tileArrays`, linear in the crossings
  /// and list entries.
  /// Exceptions: `std::bad_alloc` when storage runs out, or when more than
  /// 4,294,967,295 crossings or 2,147,483,647 distinct cells would have to be
  /// numbered; the previous result is then kept exactly and nothing is
  /// leaked (strong guarantee).
  void CreateCell(const GeomDataSource& source, std::vector<const GeomWire*> firstWires,
                  std::vector<const GeomWire*> secondWires,
                  std::vector<const GeomWire*> thirdWires);

  /// `CreateCell`, reporting to `progress` and stopped by it (see
  /// `ProgressHook`), all on the calling thread. Phase "tile": `total` is
  /// |firstWires|, and `done` counts the first-list wires probed, reported
  /// every 64 of them (between wires, never inside a probe: at most 64 x
  /// (|second| + |third|) probes apart); then phase "maps" of one step, the
  /// hook called after every range of at most 65,536 keys built. When the
  /// hook returns false, `Cancelled` is thrown at the next report and the
  /// previous result is kept exactly, as for any exception (strong
  /// guarantee). An empty hook is the call without one, which differs from
  /// it only in building each map in one range. Cost of a hook: one call
  /// per 64 first-list wires and per range.
  void CreateCell(const GeomDataSource& source, std::vector<const GeomWire*> firstWires,
                  std::vector<const GeomWire*> secondWires, std::vector<const GeomWire*> thirdWires,
                  const ProgressHook& progress);

  /// The maps of a tiling given in array form, with the lists it was made
  /// from: for `arrays = tileArrays(source, first, second, third)`, equal in
  /// every part to `CreateCell(source, first, second, third)`, without a
  /// probe. The cells are made from `arrays.cells`; the wires named are the
  /// lists' pointers (see `TilingArrays` for how each part maps).
  ///
  /// REQUIRES: `arrays` is the array form of a tiling of exactly these lists
  /// (as `tileArrays` makes it); nothing in it is checked.
  /// Cost: linear in the arrays, plus O(n log n) in the n list entries.
  /// Exceptions: `std::bad_alloc`; nothing is leaked and `arrays` is only
  /// read.
  [[nodiscard]] static Tiling fromArrays(const TilingArrays& arrays,
                                         std::vector<const GeomWire*> first,
                                         std::vector<const GeomWire*> second,
                                         std::vector<const GeomWire*> third);

  /// `fromArrays`, the maps built by `executor`'s tasks, cut for `parallel`
  /// tasks at once (at least 1): each task builds the nodes of a range of
  /// keys, final keys included, and the ranges are then spliced in order
  /// without allocating. The same result for every `parallel`.
  /// `executor` is called as `tileInChunks` calls it.
  /// Exceptions: `std::bad_alloc`, and what the executor throws; nothing is
  /// leaked.
  [[nodiscard]] static Tiling fromArrays(const TilingArrays& arrays,
                                         std::vector<const GeomWire*> first,
                                         std::vector<const GeomWire*> second,
                                         std::vector<const GeomWire*> third, std::size_t parallel,
                                         const TaskExecutor& executor);

  /// `fromArrays` through `executor`, reporting to `progress` and stopped
  /// by it (see `ProgressHook`): phase "maps" of one step, the hook called
  /// after every range of at most 65,536 keys built, on the thread that
  /// built it. Throws `Cancelled` when it returns false; nothing is
  /// returned or leaked then.
  [[nodiscard]] static Tiling fromArrays(const TilingArrays& arrays,
                                         std::vector<const GeomWire*> first,
                                         std::vector<const GeomWire*> second,
                                         std::vector<const GeomWire*> third, std::size_t parallel,
                                         const TaskExecutor& executor,
                                         const ProgressHook& progress);

  /// The tiling of first lists F1, F2, ..., Fk concatenated, from the
  /// tilings of the chunks Fi, in vector order, each made by `CreateCell`
  /// with the same second and third lists (the same wires, in the same
  /// order).
  ///
  /// The result equals, in every part, what one `CreateCell` over the whole
  /// first list gives: first-list keys of chunk i are offset by the lengths
  /// of the chunks before it; each partner's points are its points from each
  /// chunk in turn; the cells are the first chunk's cells, then each later
  /// chunk's cells that no earlier chunk found, renumbered; each cell's
  /// wires and each wire's cells are those of each chunk in turn, repeats
  /// left out. Cell pointers point into the result's own cells. Joining no
  /// chunk gives an empty `Tiling`; joining one gives it unchanged.
  ///
  /// The chunks are joined as `joinArrays` joins array results, in arrays
  /// of what must be joined: the cells' points, each first-list position's
  /// distinct cells (which show the cells that several chunks find), the
  /// points of each partner position that several chunks hold, a row per
  /// wire (pointer) for its cells, so that a wire is one wire in every
  /// chunk, and the wires of the cells that several chunks find. What one
  /// chunk holds whole (a first-list position's points, a partner's points,
  /// the wires of a cell that no other chunk finds) is in the result as
  /// that chunk's entry holds it: the entry is moved to its place, its key
  /// set. The other entries are written from the joined arrays into the
  /// chunks' own entries, each moved to its place (an entry that no chunk's
  /// entry has room for, such as a partner's points from several chunks, is
  /// made anew). The chunks are only read until everything that can fail
  /// is done.
  ///
  /// On success every chunk is left empty (and usable). On any exception
  /// the chunks are left exactly as they were (strong guarantee).
  /// Exceptions: `std::invalid_argument`, naming the chunk, when a chunk's
  /// second- or third-list length differs from the first chunk's, or when
  /// the first lists together hold more than 2,147,483,647 wires;
  /// `std::bad_alloc` when storage runs out, or when more than
  /// 2,147,483,647 distinct cells would result (or more than 2,147,483,647
  /// second-list positions and distinct wires with cells together).
  /// Cost: linear in the size of the chunks' results, plus a merge of
  /// their distinct wires (each chunk's in order), a look-up of each cell
  /// that several chunks find in its chunks' maps, and the rows of the
  /// partner lists and of the wires once per chunk; memory for the arrays
  /// of what must be joined, and their join, beside the result, whose
  /// entries reuse the chunks' storage (no entry is allocated and released
  /// for a row that one chunk holds whole).
  [[nodiscard]] static Tiling join(std::vector<Tiling>&& chunks);

  /// The lengths of the lists of the call that made this result.
  [[nodiscard]] ListLengths get_listLengths() const noexcept { return lengths; }

  /// Crossing points per first-list position, third-list repeats left out.
  [[nodiscard]] const PointMap& get_firstWirePoints() const noexcept { return firstWirePoints; }
  /// Crossing points per second-list position, in first-list order.
  [[nodiscard]] const PointMap& get_secondWirePoints() const noexcept { return secondWirePoints; }
  /// Crossing points per third-list position, in first-list order.
  [[nodiscard]] const PointMap& get_thirdWirePoints() const noexcept { return thirdWirePoints; }
  /// One cell per distinct crossing point, in first-found order; `index` is
  /// the cell's position.
  [[nodiscard]] const std::vector<GeomCell>& get_cells() const noexcept { return cells; }
  /// For each cell, its distinct wires in the order found.
  [[nodiscard]] const CellToWires& get_cellToWires() const noexcept { return cellToWires; }
  /// For each wire with a crossing, its distinct cells in the order found.
  [[nodiscard]] const WireToCells& get_wireToCells() const noexcept { return wireToCells; }

  /// Exchanges the results of two tilings; pointers stay valid and follow
  /// their cells. Never throws.
  void swap(Tiling& other) noexcept;

 private:
  /// Takes the maps over; those of this object go to `maps`.
  void adopt(tiling_internal::Maps&& maps) noexcept;

  CellToWires cellToWires;
  WireToCells wireToCells;
  std::vector<GeomCell> cells;
  PointMap firstWirePoints;
  PointMap secondWirePoints;
  PointMap thirdWirePoints;
  ListLengths lengths;
};

/// Exchanges the results of `a` and `b`, as `a.swap(b)`. Never throws.
inline void swap(Tiling& a, Tiling& b) noexcept { a.swap(b); }

}  // namespace Velmora

#endif  // VELMORA_TILING_H
