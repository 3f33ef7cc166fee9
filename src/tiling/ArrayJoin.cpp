// SPDX-License-Identifier: MIT
#include "ArrayJoin.h"

#include <Velmora/Coordinates.h>
#include <Velmora/TilingColumns.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Velmora::tiling_internal {

namespace {

// The state the parts of one join share.
class Join {
 public:
  Join(const std::vector<ChunkView>& chunks, const Runner& workers, SharedCells&& shared,
       JoinedParts parts = {})
      : chunks_(chunks),
        workers_(workers),
        firstOffset_(chunks.size() + 1, 0),
        shared_(std::move(shared)),
        parts_(parts) {
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      firstOffset_[k + 1] = firstOffset_[k] + chunks[k].lists[0].wires();
    }
  }
  Join(const std::vector<ChunkView>& chunks, const Runner& workers)
      : Join(chunks, workers, findShared(chunks, workers)) {
    stepPhase(workers_.watch);
  }

  /// The steps of `run`, and one of the constructor, for the phase "join".
  static constexpr std::size_t kSteps = 6;

  /// The shared cells, once `run` has returned.
  SharedCells releaseShared() noexcept { return std::move(shared_); }

  /// Once stopped, the output made so far and the shared cells go with the
  /// Cancelled (keptOnStop).
  TilingArrays run() {
    TilingArrays out;
    keptOnStop(
        [&] {
          out.cells = cellPoints();
          stepPhase(workers_.watch);
          for (int l = parts_.firstList ? 0 : 1; l < 3; ++l) {
            out.lists[l] = list(l);
            stepPhase(workers_.watch);
          }
          cellWires(out);
          stepPhase(workers_.watch);
        },
        out, shared_);
    return out;
  }

 private:
  // Row n of the joined cells: the point of its first find.
  Column<Coordinates> cellPoints() const {
    Column<Coordinates> points;
    keptOnStop(
        [&] {
          resizeWatched(points, shared_.cellCount, workers_.watch);
          forParts(shared_.cellCount, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
            if (from == to) {
              return;
            }
            OwnCells own(shared_, from);
            for (std::size_t n = from; n < to; ++n) {
              points[n] = pointOf(chunks_[own.chunk()].cells + 3 * own.cell());
              if (n + 1 < to) {
                own.step();
              }
            }
          });
        },
        points);
    return points;
  }

  // Calls visit(chunk, wire of the chunk) for the pieces of joined wire i of
  // list l in order: one piece for a first-list wire, one per chunk else.
  template <class Visit>
  void forPieces(int l, std::size_t i, Visit&& visit) const {
    if (l == 0) {
      const std::size_t k = rangeOf(firstOffset_, i);
      visit(chunks_[k].lists[0], k, i - firstOffset_[k]);
    } else {
      for (std::size_t k = 0; k < chunks_.size(); ++k) {
        visit(chunks_[k].lists[l], k, i);
      }
    }
  }

  // Whether chunk k's cell c names wire (l, position) of a partner list.
  [[nodiscard]] bool names(std::size_t k, std::int32_t c, int l, std::size_t position) const {
    const ChunkView& ch = chunks_[k];
    const auto cell = static_cast<std::size_t>(c);
    for (std::int64_t at = ch.wireOffsets[cell]; at < ch.wireOffsets[cell + 1]; ++at) {
      if (ch.wireLists[at] == l && static_cast<std::size_t>(ch.wirePositions[at]) == position) {
        return true;
      }
    }
    return false;
  }

  // Whether a find of shared cell r (its place in sharedNumbers) in a chunk
  // before k lies on wire (l, position) of a partner list: its row holds
  // the cell already.
  [[nodiscard]] bool foundBefore(std::size_t r, std::size_t k, int l, std::size_t position) const {
    if (names(shared_.firstChunks[r], shared_.firstCells[r], l, position)) {
      return true;
    }
    for (std::size_t x = shared_.findStart[r];
         x < shared_.findStart[r + 1] && shared_.findChunks[x] < k; ++x) {
      if (names(shared_.findChunks[x], shared_.findCells[x], l, position)) {
        return true;
      }
    }
    return false;
  }

  // Calls emit(n) for the distinct joined cells of wire i of list l, in
  // order: a partner's pieces, each chunk's row renumbered, with the cells
  // that an earlier piece holds already left out.
  template <class Emit>
  void forCellsOf(int l, std::size_t i, Emit&& emit) const {
    forPieces(l, i, [&](const ListView& v, std::size_t k, std::size_t j) {
      const std::int32_t* later = shared_.laterCells.data() + shared_.laterStart[k];
      const std::int32_t* laterEnd = shared_.laterCells.data() + shared_.laterStart[k + 1];
      const auto base = static_cast<std::int64_t>(shared_.newBase[k]);
      for (std::int64_t at = v.cellOffsets[j]; at < v.cellOffsets[j + 1]; ++at) {
        const std::int32_t c = v.cells[at];
        if (later == laterEnd) {
          emit(base + c);
          continue;
        }
        const std::int32_t* it = std::lower_bound(later, laterEnd, c);
        if (it == laterEnd || *it != c) {
          emit(base + c - (it - later));
          continue;
        }
        const auto x = static_cast<std::size_t>(it - shared_.laterCells.data());
        if (l == 0 || !foundBefore(shared_.laterShared[x], k, l, i)) {
          emit(shared_.laterNumbers[x]);
        }
      }
    });
  }

  // Once stopped, what a list or the cells' points hold so far goes with
  // the Cancelled (keptOnStop), as the output does.
  TilingArrays::List list(int l) const {
    TilingArrays::List a;
    keptOnStop([&] { fillList(l, a); }, a);
    return a;
  }

  void fillList(int l, TilingArrays::List& a) const {
    const std::size_t rows =
        l == 0 ? firstOffset_.back() : (chunks_.empty() ? 0 : chunks_[0].lists[l].wires());
    fillPoints(l, rows, a);
    fillCells(l, rows, a);
  }

  // Joined wire i's points: its pieces' in order. A partner's points in
  // every chunk lie on its line (a first-list wire has one chunk, checked
  // before).
  void writePoints(int l, std::size_t i, Coordinates* o) const {
    OneLine line;
    forPieces(l, i, [&](const ListView& v, std::size_t k, std::size_t j) {
      const auto c = static_cast<std::size_t>(v.offsets[j + 1] - v.offsets[j]);
      const std::int32_t* p = v.points + 3 * v.offsets[j];
      if (l != 0) {
        for (std::size_t e = 0; e < c; ++e) {
          if (!line.take(p + 3 * e)) {
            refuse(k, listColumn(l, ListColumn::Points), rowNumber(i),
                   "wire " + std::to_string(i) + " lies on another line than in the chunks before");
          }
        }
      }
      for (std::size_t e = 0; e < c; ++e) {
        *o++ = pointOf(p + 3 * e);
      }
    });
  }

  void fillPoints(int l, std::size_t rows, TilingArrays::List& a) const {
    a.pointOffsets = buildRows(
        rows, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          for (std::size_t i = from; i < to; ++i) {
            std::int64_t c = 0;
            forPieces(l, i, [&](const ListView& v, std::size_t, std::size_t j) {
              c += v.offsets[j + 1] - v.offsets[j];
            });
            counts[i - from] = c;
          }
        },
        [&](std::size_t total) { resizeWatched(a.points, total, workers_.watch); },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          for (std::size_t i = from; i < to; ++i) {
            writePoints(l, i, a.points.data() + offsets[i]);
          }
        });
  }

  // How many cells forCellsOf(l, i) emits: each piece's row whole when no
  // piece's chunk has later finds, which is the most common case.
  [[nodiscard]] std::int64_t cellCountOf(int l, std::size_t i) const {
    std::int64_t c = 0;
    bool whole = true;
    forPieces(l, i, [&](const ListView& v, std::size_t k, std::size_t j) {
      whole = whole && shared_.laterStart[k] == shared_.laterStart[k + 1];
      c += v.cellOffsets[j + 1] - v.cellOffsets[j];
    });
    if (!whole) {
      c = 0;
      forCellsOf(l, i, [&](std::int64_t) { ++c; });
    }
    return c;
  }

  void fillCells(int l, std::size_t rows, TilingArrays::List& a) const {
    a.cellOffsets = buildRows(
        rows, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          for (std::size_t i = from; i < to; ++i) {
            counts[i - from] = cellCountOf(l, i);
          }
        },
        [&](std::size_t total) { resizeWatched(a.cells, total, workers_.watch); },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          for (std::size_t i = from; i < to; ++i) {
            std::int32_t* o = a.cells.data() + offsets[i];
            forCellsOf(l, i, [&](std::int64_t n) { *o++ = static_cast<std::int32_t>(n); });
          }
        });
  }

  // Calls emit(list, position) for the distinct wires of the joined cell
  // whose first find is cell c of chunk k, in order: those of its first
  // find, then, for a shared cell (`r` its place in sharedNumbers, or -1),
  // those of each later find that are not listed yet; first-list positions
  // offset by the chunks before. First-list wires of different chunks are
  // different wires.
  template <class Emit>
  void forWiresOf(std::size_t k, std::size_t c, std::ptrdiff_t r,
                  std::vector<std::pair<std::int8_t, std::int64_t>>& seen, Emit&& emit) const {
    const auto find = [&](std::size_t chunk, std::size_t cell, bool check) {
      const ChunkView& ch = chunks_[chunk];
      for (std::int64_t at = ch.wireOffsets[cell]; at < ch.wireOffsets[cell + 1]; ++at) {
        const std::int8_t l = ch.wireLists[at];
        const std::int64_t position =
            ch.wirePositions[at] + (l == 0 ? static_cast<std::int64_t>(firstOffset_[chunk]) : 0);
        if (check && l != 0) {
          const std::pair<std::int8_t, std::int64_t> wire{l, position};
          if (std::find(seen.begin(), seen.end(), wire) != seen.end()) {
            continue;
          }
          seen.push_back(wire);
        }
        emit(l, position);
      }
    };
    if (r < 0) {
      find(k, c, false);
      return;
    }
    seen.clear();
    find(k, c, true);
    const auto s = static_cast<std::size_t>(r);
    for (std::size_t x = shared_.findStart[s]; x < shared_.findStart[s + 1]; ++x) {
      find(shared_.findChunks[x], static_cast<std::size_t>(shared_.findCells[x]), true);
    }
  }

  // Calls visit(n, k, c, r, seen) for the rows n in [from, to) of the
  // cells' wires: the first find (k, c) of joined cell n and its place r
  // among the shared cells (or -1), or without every cell's wires, those of
  // shared cell n.
  template <class Visit>
  void forCellRows(std::size_t from, std::size_t to, Visit&& visit) const {
    std::vector<std::pair<std::int8_t, std::int64_t>> seen;
    if (!parts_.everyCellWires) {
      for (std::size_t r = from; r < to; ++r) {
        visit(r, shared_.firstChunks[r], static_cast<std::size_t>(shared_.firstCells[r]),
              static_cast<std::ptrdiff_t>(r), seen);
      }
      return;
    }
    if (from == to) {
      return;
    }
    OwnCells own(shared_, from);
    const std::vector<std::int64_t>& shared = shared_.sharedNumbers;
    auto next = static_cast<std::size_t>(
        std::lower_bound(shared.begin(), shared.end(), static_cast<std::int64_t>(from)) -
        shared.begin());
    for (std::size_t n = from; n < to; ++n) {
      std::ptrdiff_t r = -1;
      if (next < shared.size() && shared[next] == static_cast<std::int64_t>(n)) {
        r = static_cast<std::ptrdiff_t>(next++);
      }
      visit(n, own.chunk(), own.cell(), r, seen);
      if (n + 1 < to) {
        own.step();
      }
    }
  }

  void cellWires(TilingArrays& out) const {
    out.cellWireOffsets = buildRows(
        parts_.everyCellWires ? shared_.cellCount : shared_.sharedNumbers.size(), workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          forCellRows(
              from, to,
              [&](std::size_t n, std::size_t k, std::size_t c, std::ptrdiff_t r, auto& seen) {
                // A cell of one find has the wires of its row.
                std::int64_t count = 0;
                if (r < 0) {
                  count = chunks_[k].wireOffsets[c + 1] - chunks_[k].wireOffsets[c];
                } else {
                  forWiresOf(k, c, r, seen, [&](std::int8_t, std::int64_t) { ++count; });
                }
                counts[n - from] = count;
              });
        },
        [&](std::size_t total) {
          resizeWatched(out.cellWireLists, total, workers_.watch);
          resizeWatched(out.cellWirePositions, total, workers_.watch);
        },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          forCellRows(
              from, to,
              [&](std::size_t n, std::size_t k, std::size_t c, std::ptrdiff_t r, auto& seen) {
                auto at = static_cast<std::size_t>(offsets[n]);
                forWiresOf(k, c, r, seen, [&](std::int8_t l, std::int64_t position) {
                  out.cellWireLists[at] = l;
                  out.cellWirePositions[at] = static_cast<std::int32_t>(position);
                  ++at;
                });
              });
        });
  }

  const std::vector<ChunkView>& chunks_;
  const Runner& workers_;
  std::vector<std::size_t> firstOffset_;
  SharedCells shared_;
  JoinedParts parts_;
};

}  // namespace

TilingArrays joinChunks(const std::vector<ChunkView>& chunks, const Runner& workers) {
  beginPhase(workers.watch, "join", chunks.size() + Join::kSteps);
  checkChunks(chunks, workers);
  return Join(chunks, workers).run();
}

TilingArrays joinTrusted(const std::vector<ChunkView>& chunks, const Runner& workers,
                         SharedCells& shared, JoinedParts parts) {
  Join join(chunks, workers, std::move(shared), parts);
  TilingArrays out = join.run();
  shared = join.releaseShared();
  return out;
}

TilingArrays joinArrayForms(const std::vector<const TilingArrays*>& chunks, const Runner& workers) {
  std::vector<ChunkView> views;
  views.reserve(chunks.size());
  for (const TilingArrays* chunk : chunks) {
    views.push_back(viewOf(*chunk));
  }
  return joinChunks(views, workers);
}

std::vector<const TilingArrays*> pointersTo(const std::vector<TilingArrays>& chunks) {
  std::vector<const TilingArrays*> out;
  out.reserve(chunks.size());
  for (const TilingArrays& chunk : chunks) {
    out.push_back(&chunk);
  }
  return out;
}

}  // namespace Velmora::tiling_internal
