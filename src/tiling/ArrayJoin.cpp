// SPDX-License-Identifier: MIT
#include "ArrayJoin.h"

#include <Velmora/Coordinates.h>
#include <Velmora/TaskExecutor.h>
#include <Velmora/TilingColumns.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "Limits.h"
#include "Numbering.h"

namespace Velmora::tiling_internal {

namespace {

// The most shards the numbering uses: shards are numbered in a byte.
constexpr unsigned kMaxShards = 64;

unsigned shardOf(const Coordinates& p, unsigned shards) noexcept {
  // The high half of the hash: the tables index buckets by its low bits.
  const std::uint64_t high = static_cast<std::uint64_t>(std::hash<Coordinates>()(p)) >> 32;
  return static_cast<unsigned>((high * shards) >> 32);
}

Coordinates pointOf(const std::int32_t* p) noexcept { return Coordinates{p[0], p[1], p[2]}; }

// The C++ name of column `c` of list l ("lists[1].cellOffsets"), or of the
// whole result's column `column`, for refusals.
const char* partName(int l, ListColumn c) noexcept { return kTilingColumns[listColumn(l, c)].name; }
const char* partName(std::size_t column) noexcept { return kTilingColumns[column].name; }

// Column `column` of a chunk: its rows (of `width` values each), and for a
// column of offsets, the offsets.
std::size_t rowsOf(const ChunkView& ch, std::size_t column) noexcept {
  if (column == kCellsColumn) {
    return ch.cellCount;
  }
  if (column == kCellWireOffsetsColumn) {
    return ch.wireOffsetCount;
  }
  if (column == kCellWireListsColumn) {
    return ch.wireListCount;
  }
  if (column == kCellWirePositionsColumn) {
    return ch.wirePositionCount;
  }
  const ListView& v = ch.lists[(column - 1) / 4];
  const std::size_t counts[4] = {v.offsetCount, v.pointCount, v.cellOffsetCount, v.cellEntryCount};
  return counts[(column - 1) % 4];
}

const std::int64_t* offsetsOf(const ChunkView& ch, std::size_t column) noexcept {
  if (column == kCellWireOffsetsColumn) {
    return ch.wireOffsets;
  }
  const ListView& v = ch.lists[(column - 1) / 4];
  return (column - 1) % 4 == 0 ? v.offsets : v.cellOffsets;
}

// Where two points on one line differ: the axis (0, 1, 2), -1 when equal,
// -2 when they differ in more than one component.
int axisBetween(const std::int32_t* a, const std::int32_t* b) noexcept {
  int axis = -1;
  for (int d = 0; d < 3; ++d) {
    if (a[d] != b[d]) {
      axis = axis == -1 ? d : -2;
    }
  }
  return axis;
}

// Follows the points of one wire: each must lie on the line through the
// first, and all along one axis. False when one does not.
class OneLine {
 public:
  bool take(const std::int32_t* p) noexcept {
    if (first_ == nullptr) {
      first_ = p;
      return true;
    }
    const int a = axisBetween(first_, p);
    if (a == -2 || (a >= 0 && axis_ >= 0 && a != axis_)) {
      return false;
    }
    axis_ = a >= 0 ? a : axis_;
    return true;
  }

 private:
  const std::int32_t* first_ = nullptr;
  int axis_ = -1;
};

// The range r with starts[r] <= i < starts[r + 1] (the last such r when
// empty ranges share a start). REQUIRES: starts[0] <= i < starts.back().
std::size_t rangeOf(const std::vector<std::size_t>& starts, std::size_t i) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), i) -
                                  starts.begin() - 1);
}

// The ranges of increasing indices: searched for the first index, then
// stepped forward.
class RangeWalk {
 public:
  explicit RangeWalk(const std::vector<std::size_t>& starts) : starts_(starts) {}

  std::size_t operator()(std::size_t i) {
    if (!started_) {
      r_ = rangeOf(starts_, i);
      started_ = true;
    }
    while (starts_[r_ + 1] <= i) {
      ++r_;
    }
    return r_;
  }

 private:
  const std::vector<std::size_t>& starts_;
  std::size_t r_ = 0;
  bool started_ = false;
};

// Order-keeping removal of repeats among cells found by more than one
// chunk: true the first time row `row` offers `cell`.
class RowRepeats {
 public:
  bool first(std::int64_t cell, std::size_t row) {
    const auto [it, added] = lastRow_.try_emplace(cell, row);
    if (added) {
      return true;
    }
    if (it->second == row) {
      return false;
    }
    it->second = row;
    return true;
  }

 private:
  std::unordered_map<std::int64_t, std::size_t> lastRow_;
};

// The checks of one chunk's arrays (see checkChunks), in the order in which
// each makes the next safe to run: shapes and offsets first, then the
// numbers that index other arrays, then what those numbers say.
class ChunkCheck {
 public:
  /// `key` keys the hash of the cell/wire pairs.
  /// `where` starts every refusal ("join: chunk 2").
  ChunkCheck(const ChunkView& chunk, std::string where, const Runner& workers, std::uint64_t key)
      : ch_(chunk), where_(std::move(where)), workers_(workers), key_(key) {}

  void run() {
    shapesAndOffsets();
    cellPoints();
    listCellNumbers();
    const std::uint64_t cellSum = cellSide();
    wireSide(cellSum);
  }

 private:
  void offsets(const std::int64_t* o, std::size_t count, std::size_t items,
               const std::string& part) const {
    if (count == 0) {
      refuseAt(where_, part, "is empty; it holds one offset more than there are rows");
    }
    if (o[0] != 0) {
      refuseAt(where_, part, "starts at " + std::to_string(o[0]) + ", not at 0");
    }
    forParts(count - 1, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        if (o[i + 1] < o[i]) {
          refuseAt(where_, part, "decreases after row " + std::to_string(i));
        }
      }
    });
    if (o[count - 1] != static_cast<std::int64_t>(items)) {
      refuseAt(where_, part,
               "ends at " + std::to_string(o[count - 1]) + ", not at the " + std::to_string(items) +
                   " items it spans");
    }
  }

  void shapesAndOffsets() const {
    // Columns of one list's rows, or of the cells' wires, hold as many.
    for (int l = 0; l < 3; ++l) {
      const ListView& v = ch_.lists[l];
      if (v.cellOffsetCount != v.offsetCount) {
        refuseAt(where_, partName(l, ListColumn::CellOffsets),
                 "holds " + std::to_string(v.cellOffsetCount) + " offsets, " +
                     partName(l, ListColumn::PointOffsets) + " " + std::to_string(v.offsetCount));
      }
    }
    if (ch_.wireOffsetCount != ch_.cellCount + 1) {
      refuseAt(where_, partName(kCellWireOffsetsColumn),
               "holds " + std::to_string(ch_.wireOffsetCount) + " offsets for " +
                   std::to_string(ch_.cellCount) + " cells");
    }
    if (ch_.wirePositionCount != ch_.wireListCount) {
      refuseAt(where_, partName(kCellWirePositionsColumn),
               "holds " + std::to_string(ch_.wirePositionCount) + " entries, " +
                   partName(kCellWireListsColumn) + " " + std::to_string(ch_.wireListCount));
    }
    // Each column of offsets against the first column it cuts (the others
    // hold as many rows, checked above).
    for (std::size_t c = 0; c < kTilingColumnCount; ++c) {
      const int by = kTilingColumns[c].offsets;
      if (by >= 0 && (c == 0 || kTilingColumns[c - 1].offsets != by)) {
        const auto o = static_cast<std::size_t>(by);
        offsets(offsetsOf(ch_, o), rowsOf(ch_, o), rowsOf(ch_, c), partName(o));
      }
    }
  }

  void cellPoints() const {
    forParts(ch_.cellCount, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t c = from; c < to; ++c) {
        const std::int32_t* p = ch_.cells + 3 * c;
        if (p[0] <= 0 || p[1] <= 0 || p[2] <= 0) {
          refuseAt(where_, partName(kCellsColumn),
                   "cell " + std::to_string(c) + " is no crossing point");
        }
      }
    });
  }

  // Every cell number of a wire names a cell that exists.
  void listCellNumbers() const {
    for (int l = 0; l < 3; ++l) {
      const ListView& v = ch_.lists[l];
      forParts(v.cellEntryCount, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t e = from; e < to; ++e) {
          if (v.cells[e] < 0 || static_cast<std::uint64_t>(v.cells[e]) >= ch_.cellCount) {
            refuseAt(where_, partName(l, ListColumn::Cells),
                     "entry " + std::to_string(e) + " names cell " + std::to_string(v.cells[e]) +
                         " of " + std::to_string(ch_.cellCount));
          }
        }
      });
    }
  }

  // A wire as one number: its position and list, i * 4 + l (< 2^33 for
  // positions below 2^31).
  [[nodiscard]] static std::uint64_t wireKey(std::int8_t l, std::int64_t i) noexcept {
    return static_cast<std::uint64_t>(i) * 4 + static_cast<std::uint64_t>(l);
  }

  // A pair of a cell and a wire, hashed with the call's key: the pair is
  // packed into one word (one-to-one for cells below 2^31, as every join
  // holds), and splitmix64's finaliser, a bijection, mixes it with the key.
  // The sums over each side's pairs agree when both sides name the same
  // pairs, and otherwise agree with probability about 2^-64.
  [[nodiscard]] std::uint64_t pairHash(std::uint64_t cell, std::uint64_t wire) const noexcept {
    std::uint64_t x = (cell << 33 | wire) ^ key_;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  // The cells' side: every list and position a cell names exists, each
  // cell names each wire once, one of them in the first list and one in
  // another. Returns the sum of the cells' pairs.
  std::uint64_t cellSide() const {
    std::atomic<std::uint64_t> sum{0};
    forParts(ch_.cellCount, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
      std::uint64_t part = 0;
      std::vector<std::uint64_t> keys;
      for (std::size_t c = from; c < to; ++c) {
        keys.clear();
        bool first = false;
        bool partner = false;
        for (auto e = static_cast<std::size_t>(ch_.wireOffsets[c]);
             e < static_cast<std::size_t>(ch_.wireOffsets[c + 1]); ++e) {
          const std::int8_t l = ch_.wireLists[e];
          if (l < 0 || l > 2) {
            refuseAt(where_, partName(kCellWireListsColumn),
                     "entry " + std::to_string(e) + " names list " + std::to_string(l));
          }
          const std::int64_t at = ch_.wirePositions[e];
          if (at < 0 || static_cast<std::uint64_t>(at) >= ch_.lists[l].wires()) {
            refuseAt(where_, partName(kCellWirePositionsColumn),
                     "entry " + std::to_string(e) + " names position " + std::to_string(at) +
                         " of the " + std::to_string(ch_.lists[l].wires()) + " wires of " +
                         kListNames[l]);
          }
          (l == 0 ? first : partner) = true;
          keys.push_back(wireKey(l, at));
          part += pairHash(c, keys.back());
        }
        if (!first || !partner) {
          refuseAt(where_, partName(kCellWireListsColumn),
                   "cell " + std::to_string(c) + " has no " +
                       (first ? "second- or third" : "first") + "-list wire");
        }
        if (repeats(keys)) {
          refuseAt(where_, partName(kCellWirePositionsColumn),
                   "cell " + std::to_string(c) + " names a wire twice");
        }
      }
      sum += part;
    });
    return sum.load();
  }

  // Whether `keys` holds a value twice. Most cells have three wires:
  // compared pairwise, sorted beyond eight.
  static bool repeats(std::vector<std::uint64_t>& keys) {
    if (keys.size() > 8) {
      std::sort(keys.begin(), keys.end());
      return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }
    for (std::size_t x = 0; x < keys.size(); ++x) {
      for (std::size_t y = x + 1; y < keys.size(); ++y) {
        if (keys[x] == keys[y]) {
          return true;
        }
      }
    }
    return false;
  }

  // The wires' side: each wire's cells lie on one line, its points, repeats
  // left out, are its cells' points, and its pairs sum as the cells' do
  // (then it names each cell once, as the cells name each wire once).
  void wireSide(std::uint64_t cellSum) const {
    std::atomic<std::uint64_t> sum{0};
    std::atomic<std::size_t> pairs{0};
    for (int l = 0; l < 3; ++l) {
      const ListView& v = ch_.lists[l];
      forParts(v.wires(), workers_, [&](std::size_t, std::size_t from, std::size_t to) {
        std::uint64_t part = 0;
        std::size_t found = 0;
        for (std::size_t i = from; i < to; ++i) {
          pollEvery(workers_.watch, i - from, 255);  // rows of hundreds of cells each
          const std::int32_t* cells = v.cells + v.cellOffsets[i];
          const auto m = static_cast<std::size_t>(v.cellOffsets[i + 1] - v.cellOffsets[i]);
          const std::uint64_t wire =
              wireKey(static_cast<std::int8_t>(l), static_cast<std::int64_t>(i));
          OneLine line;
          for (std::size_t q = 0; q < m; ++q) {
            const auto c = static_cast<std::size_t>(cells[q]);
            part += pairHash(c, wire);
            if (!line.take(ch_.cells + 3 * c)) {
              refuseAt(where_, partName(l, ListColumn::Cells),
                       "the cells of wire " + std::to_string(i) + " lie on no line");
            }
          }
          found += m;
          wirePoints(l, i, cells, m);
        }
        sum += part;
        pairs += found;
      });
    }
    if (pairs.load() != ch_.wireListCount || sum.load() != cellSum) {
      refuseAt(where_, partName(kCellWireListsColumn),
               "the cells' wires and the wires' cells do not name each other, pair for pair");
    }
  }

  // The points of wire i of list l, repeats left out, are its m cells'
  // points in order: a point equal to the next cell's is that cell's first
  // find, any other must equal an earlier cell's. (Were a cell named twice,
  // the pair sums would tell.)
  void wirePoints(int l, std::size_t i, const std::int32_t* cells, std::size_t m) const {
    const ListView& v = ch_.lists[l];
    const auto same = [](const std::int32_t* a, const std::int32_t* b) {
      return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    };
    const auto cellPoint = [&](std::size_t q) {
      return ch_.cells + 3 * static_cast<std::size_t>(cells[q]);
    };
    std::size_t next = 0;
    for (auto e = static_cast<std::size_t>(v.offsets[i]);
         e < static_cast<std::size_t>(v.offsets[i + 1]); ++e) {
      const std::int32_t* p = v.points + 3 * e;
      if (next < m && same(p, cellPoint(next))) {
        ++next;
        continue;
      }
      bool repeat = false;
      for (std::size_t q = next; q-- > 0 && !repeat;) {
        repeat = same(p, cellPoint(q));
      }
      if (!repeat) {
        refuseAt(where_, partName(l, ListColumn::Points),
                 "point " + std::to_string(e) + " of wire " + std::to_string(i) +
                     " is none of its cells, or out of their order");
      }
    }
    if (next != m) {
      refuseAt(where_, partName(l, ListColumn::Cells),
               "wire " + std::to_string(i) + " names " + std::to_string(m - next) +
                   " cells none of its points lies in");
    }
  }

  const ChunkView& ch_;
  std::string where_;
  const Runner& workers_;
  std::uint64_t key_;
};

// A key for the pair hashes of one check, drawn anew for every call so that
// no input can be made to fool it.
std::uint64_t freshKey() {
  std::random_device random;
  return static_cast<std::uint64_t>(random()) << 32 | random();
}

// The state the parts of one join share.
class Join {
 public:
  Join(const std::vector<ChunkView>& chunks, const Runner& workers)
      : chunks_(chunks), workers_(workers), firstOffset_(chunks.size() + 1, 0) {
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      firstOffset_[k + 1] = firstOffset_[k] + chunks[k].lists[0].wires();
    }
    numbering_ = numberCells(chunks, workers_);
    stepPhase(workers_.watch);
  }

  /// The steps of `run`, and one of the constructor, for the phase "join".
  static constexpr std::size_t kSteps = 6;

  /// Once stopped, the output made so far and the numbering go with the
  /// Cancelled (keptOnStop).
  TilingArrays run() {
    TilingArrays out;
    keptOnStop(
        [&] {
          out.cells = cellPoints();
          stepPhase(workers_.watch);
          for (int l = 0; l < 3; ++l) {
            out.lists[l] = list(l);
            stepPhase(workers_.watch);
          }
          cellWires(out);
          stepPhase(workers_.watch);
        },
        out, numbering_);
    return out;
  }

 private:
  // Row k of the joined cells: the point of its first find.
  Column<Coordinates> cellPoints() const {
    Column<Coordinates> points;
    keptOnStop(
        [&] {
          resizeWatched(points, numbering_.cellCount, workers_.watch);
          forParts(numbering_.cellCount, workers_,
                   [&](std::size_t, std::size_t from, std::size_t to) {
                     RangeWalk chunkOf(numbering_.base);
                     for (std::size_t n = from; n < to; ++n) {
                       const std::size_t f = ownerFlat(n);
                       const std::size_t k = chunkOf(f);
                       points[n] = pointOf(chunks_[k].cells + 3 * (f - numbering_.base[k]));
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

  // Calls emit(n) for the distinct joined cells of wire i of list l, in order.
  template <class Emit>
  void forCellsOf(int l, std::size_t i, RowRepeats& repeats, Emit&& emit) const {
    forPieces(l, i, [&](const ListView& v, std::size_t k, std::size_t j) {
      const std::int64_t* number = numbering_.number.at(numbering_.base[k]);
      for (std::int64_t at = v.cellOffsets[j]; at < v.cellOffsets[j + 1]; ++at) {
        const std::int64_t n = number[v.cells[at]];
        if (n >= 0) {
          emit(n);
        } else if (repeats.first(~n, i)) {
          emit(~n);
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
            Coordinates* o = a.points.data() + offsets[i];
            // A partner's points in every chunk lie on its line (a
            // first-list wire has one chunk, checked before).
            OneLine line;
            forPieces(l, i, [&](const ListView& v, std::size_t k, std::size_t j) {
              const auto c = static_cast<std::size_t>(v.offsets[j + 1] - v.offsets[j]);
              const std::int32_t* p = v.points + 3 * v.offsets[j];
              if (l != 0) {
                for (std::size_t e = 0; e < c; ++e) {
                  if (!line.take(p + 3 * e)) {
                    refuse(k, partName(l, ListColumn::Points),
                           "wire " + std::to_string(i) +
                               " lies on another line than in the chunks before");
                  }
                }
              }
              for (std::size_t e = 0; e < c; ++e) {
                *o++ = pointOf(p + 3 * e);
              }
            });
          }
        });
    a.cellOffsets = buildRows(
        rows, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          RowRepeats repeats;
          for (std::size_t i = from; i < to; ++i) {
            std::int64_t c = 0;
            forCellsOf(l, i, repeats, [&](std::int64_t) { ++c; });
            counts[i - from] = c;
          }
        },
        [&](std::size_t total) { resizeWatched(a.cells, total, workers_.watch); },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          RowRepeats repeats;
          for (std::size_t i = from; i < to; ++i) {
            std::int32_t* o = a.cells.data() + offsets[i];
            forCellsOf(l, i, repeats, [&](std::int64_t n) { *o++ = static_cast<std::int32_t>(n); });
          }
        });
  }

  // Calls emit(list, position) for the distinct wires of joined cell n in
  // order: those of its first find, then those of each later find that are
  // not listed yet; first-list positions offset by the chunks before.
  template <class Emit>
  void forWiresOf(std::size_t n, std::size_t k0,
                  std::vector<std::pair<std::int8_t, std::int64_t>>& seen, Emit&& emit) const {
    const auto find = [&](std::size_t k, std::size_t f, bool check) {
      const ChunkView& ch = chunks_[k];
      const std::size_t c = f - numbering_.base[k];
      for (std::int64_t at = ch.wireOffsets[c]; at < ch.wireOffsets[c + 1]; ++at) {
        const std::int8_t l = ch.wireLists[at];
        const std::int64_t position =
            ch.wirePositions[at] + (l == 0 ? static_cast<std::int64_t>(firstOffset_[k]) : 0);
        // First-list wires of different chunks are different wires.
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
    const std::size_t f0 = ownerFlat(n);
    if (numbering_.number[f0] >= 0) {
      find(k0, f0, false);
      return;
    }
    seen.clear();
    find(k0, f0, true);
    const auto r = static_cast<std::size_t>(std::lower_bound(numbering_.repeatedCells.begin(),
                                                             numbering_.repeatedCells.end(),
                                                             static_cast<std::int64_t>(n)) -
                                            numbering_.repeatedCells.begin());
    for (auto at = numbering_.repeatOffsets[r]; at < numbering_.repeatOffsets[r + 1]; ++at) {
      const auto f = static_cast<std::size_t>(numbering_.repeatFlats[static_cast<std::size_t>(at)]);
      find(numbering_.chunkOf(f), f, true);
    }
  }

  void cellWires(TilingArrays& out) const {
    // Runs visit(n, k0, emit) over the cells of a part, k0 the chunk of n's
    // first find (first finds increase with n).
    const auto overPart = [&](std::size_t from, std::size_t to, auto&& visit) {
      RangeWalk chunkOf(numbering_.base);
      std::vector<std::pair<std::int8_t, std::int64_t>> seen;
      for (std::size_t n = from; n < to; ++n) {
        visit(n, chunkOf(ownerFlat(n)), seen);
      }
    };
    out.cellWireOffsets = buildRows(
        numbering_.cellCount, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          overPart(from, to, [&](std::size_t n, std::size_t k0, auto& seen) {
            std::int64_t c = 0;
            forWiresOf(n, k0, seen, [&](std::int8_t, std::int64_t) { ++c; });
            counts[n - from] = c;
          });
        },
        [&](std::size_t total) {
          resizeWatched(out.cellWireLists, total, workers_.watch);
          resizeWatched(out.cellWirePositions, total, workers_.watch);
        },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          overPart(from, to, [&](std::size_t n, std::size_t k0, auto& seen) {
            auto at = static_cast<std::size_t>(offsets[n]);
            forWiresOf(n, k0, seen, [&](std::int8_t l, std::int64_t position) {
              out.cellWireLists[at] = l;
              out.cellWirePositions[at] = static_cast<std::int32_t>(position);
              ++at;
            });
          });
        });
  }

  [[nodiscard]] std::size_t ownerFlat(std::size_t n) const {
    return static_cast<std::size_t>(numbering_.ownerFlat[n]);
  }

  const std::vector<ChunkView>& chunks_;
  const Runner& workers_;
  std::vector<std::size_t> firstOffset_;
  Numbering numbering_;
};

}  // namespace

void refuseAt(const std::string& where, const std::string& part, const std::string& what) {
  throw std::invalid_argument(where + ": " + part + ": " + what);
}

void refuse(std::size_t chunk, const std::string& part, const std::string& what) {
  refuseAt("join: chunk " + std::to_string(chunk), part, what);
}

ChunkView viewOf(const TilingArrays& a) noexcept {
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t),
                "points are read as three int32 values each");
  const auto points = [](const Column<Coordinates>& p) {
    return reinterpret_cast<const std::int32_t*>(p.data());
  };
  ChunkView v;
  v.cells = points(a.cells);
  v.cellCount = a.cells.size();
  for (int l = 0; l < 3; ++l) {
    const TilingArrays::List& la = a.lists[l];
    v.lists[l] = ListView{la.pointOffsets.data(), la.pointOffsets.size(), points(la.points),
                          la.points.size(),       la.cellOffsets.data(),  la.cellOffsets.size(),
                          la.cells.data(),        la.cells.size()};
  }
  v.wireOffsets = a.cellWireOffsets.data();
  v.wireOffsetCount = a.cellWireOffsets.size();
  v.wireLists = a.cellWireLists.data();
  v.wireListCount = a.cellWireLists.size();
  v.wirePositions = a.cellWirePositions.data();
  v.wirePositionCount = a.cellWirePositions.size();
  return v;
}

void checkChunks(const std::vector<ChunkView>& chunks, const Runner& workers) {
  std::size_t firstTotal = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    for (int l = 1; l < 3 && k > 0; ++l) {
      const std::size_t wires = chunks[k].lists[l].wires();
      const std::size_t lead = chunks[0].lists[l].wires();
      if (wires != lead) {
        refuse(k, partName(l, ListColumn::PointOffsets),
               "the chunk was tiled with " + std::to_string(wires) + " " + kListNames[l] +
                   "-list wires, chunk 0 with " + std::to_string(lead));
      }
    }
    firstTotal += chunks[k].lists[0].wires();
    if (firstTotal > tiling_internal::kMaxItems) {
      refuse(k, partName(0, ListColumn::PointOffsets),
             "with this chunk the first lists hold more than " +
                 std::to_string(tiling_internal::kMaxItems) + " wires");
    }
  }
  const std::uint64_t key = freshKey();
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    ChunkCheck(chunks[k], "join: chunk " + std::to_string(k), workers, key).run();
    stepPhase(workers.watch);
  }
}

void checkOne(const ChunkView& arrays, const std::string& where, Watch* watch) {
  const Runner inOrder{runInOrder, 1, watch};
  beginPhase(watch, "check", 2);
  ChunkCheck(arrays, where, inOrder, freshKey()).run();
  stepPhase(watch);
  (void)numberCells({arrays}, inOrder, where);  // no cell twice
  stepPhase(watch);
}

Column<std::int64_t> buildRows(
    std::size_t rows, const Runner& workers,
    const std::function<void(std::size_t, std::size_t, std::int64_t*)>& count,
    const std::function<void(std::size_t)>& allocate,
    const std::function<void(std::size_t, std::size_t, const std::int64_t*)>& fill) {
  Column<std::int64_t> offsets;
  keptOnStop(  // once stopped, the offsets go with the Cancelled
      [&] {
        resizeWatched(offsets, rows + 1, workers.watch);  // written below, but the first
        offsets[0] = 0;
        const std::size_t parts = partsFor(rows, workers);
        std::vector<std::int64_t> partStart(parts + 1, 0);
        forParts(rows, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
          count(from, to, offsets.data() + from + 1);
          std::int64_t sum = 0;
          for (std::size_t i = from; i < to; ++i) {
            sum += offsets[i + 1];
          }
          partStart[r + 1] = sum;
        });
        for (std::size_t r = 0; r < parts; ++r) {
          partStart[r + 1] += partStart[r];
        }
        allocate(static_cast<std::size_t>(partStart[parts]));
        // Every offset is final before any part is filled: a part reads the
        // offset that ends the part before it.
        forParts(rows, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
          std::int64_t at = partStart[r];
          for (std::size_t i = from; i < to; ++i) {
            at += offsets[i + 1];
            offsets[i + 1] = at;
          }
        });
        forParts(rows, workers, [&](std::size_t, std::size_t from, std::size_t to) {
          fill(from, to, offsets.data());
        });
      },
      offsets);
  return offsets;
}

std::size_t Numbering::chunkOf(std::size_t flat) const { return rangeOf(base, flat); }

namespace {

// The chunks' cells as one flat sequence: chunk k's cell c at base[k] + c.
class FlatCells {
 public:
  FlatCells(const std::vector<ChunkView>& chunks, const std::vector<std::size_t>& base)
      : chunks_(chunks), base_(base) {}

  [[nodiscard]] std::size_t size() const noexcept { return base_.back(); }

  // Calls visit(flat, point) for flat indices [from, to).
  template <class Visit>
  void forEach(std::size_t from, std::size_t to, Visit&& visit) const {
    RangeWalk chunkOf(base_);
    for (std::size_t f = from; f < to; ++f) {
      const std::size_t k = chunkOf(f);
      visit(f, chunks_[k].cells + 3 * (f - base_[k]));
    }
  }

 private:
  const std::vector<ChunkView>& chunks_;
  const std::vector<std::size_t>& base_;
};

// The box of all the cells, through `workers`.
Box boxOf(const FlatCells& cells, const Runner& workers) {
  std::vector<Box> parts(partsFor(cells.size(), workers));
  std::vector<std::uint8_t> found(parts.size(), 0);
  forParts(cells.size(), workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    cells.forEach(from, to,
                  [&](std::size_t, const std::int32_t* p) { parts[r].cover(pointOf(p)); });
    found[r] = from < to ? 1 : 0;
  });
  Box box;
  for (std::size_t r = 0; r < parts.size(); ++r) {
    if (found[r] != 0) {
      box.cover(parts[r].lo);
      box.cover(parts[r].hi);
    }
  }
  return box;
}

// first[f], the flat index that found f's point first, from a table over
// the cells' box: each entry takes the least flat index of its point (an
// atomic minimum, so that the parts run at once and the result is the same
// for every order), then every cell reads its entry.
Buffer<std::int64_t> firstFindsDense(const FlatCells& cells, const Box& box, std::size_t entries,
                                     const Runner& workers) {
  const BoxIndex index(box);
  const auto entryOf = [&](const std::int32_t* p) { return index(pointOf(p)); };
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  const std::unique_ptr<std::atomic<std::uint64_t>[]> least(
      new std::atomic<std::uint64_t>[entries]);
  forParts(entries, workers, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t e = from; e < to; ++e) {
      least[e].store(kNone, std::memory_order_relaxed);
    }
  });
  forParts(cells.size(), workers, [&](std::size_t, std::size_t from, std::size_t to) {
    cells.forEach(from, to, [&](std::size_t f, const std::int32_t* p) {
      std::atomic<std::uint64_t>& entry = least[entryOf(p)];
      std::uint64_t seen = entry.load(std::memory_order_relaxed);
      while (f < seen && !entry.compare_exchange_weak(seen, f, std::memory_order_relaxed)) {
      }
    });
  });
  Buffer<std::int64_t> first(cells.size());
  forParts(cells.size(), workers, [&](std::size_t, std::size_t from, std::size_t to) {
    cells.forEach(from, to, [&](std::size_t f, const std::int32_t* p) {
      first[f] = static_cast<std::int64_t>(least[entryOf(p)].load(std::memory_order_relaxed));
    });
  });
  return first;
}

// first[f] from hashed tables: the points are split in shards by hash, and
// each shard finds its first finds in a table of its own.
Buffer<std::int64_t> firstFindsHashed(const FlatCells& cells, const Runner& workers) {
  const unsigned shards = std::min(std::max(1U, workers.parallel), kMaxShards);
  Buffer<std::uint8_t> shard(cells.size());
  forParts(cells.size(), workers, [&](std::size_t, std::size_t from, std::size_t to) {
    cells.forEach(from, to, [&](std::size_t f, const std::int32_t* p) {
      shard[f] = static_cast<std::uint8_t>(shardOf(pointOf(p), shards));
    });
  });
  Buffer<std::int64_t> first(cells.size());
  runTasks(shards, workers, [&](std::size_t s) {
    // Set up and reserved with checks between steps: at a million cells
    // and more, each is a long serial pass.
    const std::size_t expected = cells.size() / shards + 1;
    HashedCells table;
    std::vector<std::int64_t> firstFind;  // by the table's number
    keptOnStop(                           // once stopped, the table goes with the Cancelled
        [&] {
          table.expect(expected, [&] { stepPhase(workers.watch, 0); });
          firstFind.reserve(expected);
          cells.forEach(0, cells.size(), [&](std::size_t f, const std::int32_t* p) {
            if (workers.watch != nullptr && f % kRowsPerPiece == kRowsPerPiece - 1) {
              workers.watch->step(0);  // a shard scans every cell: checks between pieces of them
            }
            if (shard[f] != s) {
              return;
            }
            const std::uint32_t local = table.find_or_add(pointOf(p));
            if (local == firstFind.size()) {
              firstFind.push_back(static_cast<std::int64_t>(f));
            }
            first[f] = firstFind[local];
          });
        },
        table, firstFind);
  });
  return first;
}

// Numbers the first finds in flat order (out.cellCount, out.ownerFlat and
// their out.number).
void rankFirstFinds(const Buffer<std::int64_t>& first, const Runner& workers, Numbering& out) {
  const std::size_t cells = first.size();
  const std::size_t parts = partsFor(cells, workers);
  std::vector<std::size_t> partStart(parts + 1, 0);
  forParts(cells, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    std::size_t owners = 0;
    for (std::size_t f = from; f < to; ++f) {
      owners += first[f] == static_cast<std::int64_t>(f) ? std::size_t{1} : std::size_t{0};
    }
    partStart[r + 1] = owners;
  });
  for (std::size_t r = 0; r < parts; ++r) {
    partStart[r + 1] += partStart[r];
  }
  out.cellCount = partStart[parts];
  if (out.cellCount > kMaxItems) {
    throw std::bad_alloc();  // cell numbers must fit an int
  }
  out.number = Buffer<std::int64_t>(cells);
  out.ownerFlat = Buffer<std::int64_t>(out.cellCount);
  forParts(cells, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    auto n = static_cast<std::int64_t>(partStart[r]);
    for (std::size_t f = from; f < to; ++f) {
      if (first[f] == static_cast<std::int64_t>(f)) {
        out.ownerFlat[static_cast<std::size_t>(n)] = static_cast<std::int64_t>(f);
        out.number[f] = n++;
      }
    }
  });
}

// Gives the later finds their number, refusing a point found twice in one
// chunk, and returns them as (number, flat index) in flat order.
std::vector<std::pair<std::int64_t, std::int64_t>> numberLaterFinds(
    const Buffer<std::int64_t>& first, const Runner& workers, const std::string& single,
    Numbering& out) {
  const std::size_t cells = first.size();
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> later(partsFor(cells, workers));
  forParts(cells, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    RangeWalk chunkOf(out.base);
    for (std::size_t f = from; f < to; ++f) {
      if (first[f] != static_cast<std::int64_t>(f)) {
        const std::size_t k = chunkOf(f);
        if (static_cast<std::size_t>(first[f]) >= out.base[k]) {
          refuseAt(single.empty() ? "join: chunk " + std::to_string(k) : single,
                   partName(kCellsColumn),
                   "cell " + std::to_string(f - out.base[k]) + " repeats cell " +
                       std::to_string(static_cast<std::size_t>(first[f]) - out.base[k]));
        }
        out.number[f] = out.number[static_cast<std::size_t>(first[f])];
        later[r].emplace_back(out.number[f], static_cast<std::int64_t>(f));
      }
    }
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> repeats;
  for (auto& part : later) {
    repeats.insert(repeats.end(), part.begin(), part.end());
    std::vector<std::pair<std::int64_t, std::int64_t>>().swap(part);
  }
  return repeats;
}

// The cells found more than once, their later finds in flat order, and
// their numbers marked (~n).
void recordRepeats(std::vector<std::pair<std::int64_t, std::int64_t>>& repeats,
                   const Runner& workers, Numbering& out) {
  std::stable_sort(repeats.begin(), repeats.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> repeated(out.cellCount, 0);
  out.repeatFlats.reserve(repeats.size());
  for (const auto& [n, f] : repeats) {
    if (out.repeatedCells.empty() || out.repeatedCells.back() != n) {
      out.repeatedCells.push_back(n);
      out.repeatOffsets.push_back(static_cast<std::int64_t>(out.repeatFlats.size()));
      repeated[static_cast<std::size_t>(n)] = 1;
    }
    out.repeatFlats.push_back(f);
  }
  out.repeatOffsets.push_back(static_cast<std::int64_t>(out.repeatFlats.size()));
  forParts(out.number.size(), workers, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t f = from; f < to; ++f) {
      if (repeated[static_cast<std::size_t>(out.number[f])] != 0) {
        out.number[f] = ~out.number[f];
      }
    }
  });
}

}  // namespace

Numbering numberCells(const std::vector<ChunkView>& chunks, const Runner& workers,
                      const std::string& single) {
  Numbering out;
  out.base.assign(chunks.size() + 1, 0);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    out.base[k + 1] = out.base[k] + chunks[k].cellCount;
  }
  const FlatCells cells(chunks, out.base);
  // 1. Each cell's first find: in a table over the box when it holds no
  //    more than a few entries per cell, else in hashed shards.
  const Box box = boxOf(cells, workers);
  const std::size_t entries = denseEntries(box, 4 * static_cast<std::uint64_t>(cells.size()));
  Buffer<std::int64_t> first;
  keptOnStop(  // once stopped, what is made goes with the Cancelled
      [&] {
        first = entries != 0 ? firstFindsDense(cells, box, entries, workers)
                             : firstFindsHashed(cells, workers);
        // 2. The first finds numbered in flat order, then the later finds.
        rankFirstFinds(first, workers, out);
        std::vector<std::pair<std::int64_t, std::int64_t>> repeats =
            numberLaterFinds(first, workers, single, out);
        // 3. The cells that several chunks found.
        if (!repeats.empty()) {
          recordRepeats(repeats, workers, out);
        }
      },
      out, first);
  return out;
}

TilingArrays joinChunks(const std::vector<ChunkView>& chunks, const Runner& workers) {
  beginPhase(workers.watch, "join", chunks.size() + Join::kSteps);
  checkChunks(chunks, workers);
  return Join(chunks, workers).run();
}

TilingArrays joinTiled(const std::vector<ChunkView>& chunks, const Runner& workers) {
  beginPhase(workers.watch, "join", Join::kSteps);
  return Join(chunks, workers).run();
}

TilingArrays joinArrayForms(const std::vector<const TilingArrays*>& chunks, const Runner& workers,
                            bool checked) {
  std::vector<ChunkView> views;
  views.reserve(chunks.size());
  for (const TilingArrays* chunk : chunks) {
    views.push_back(viewOf(*chunk));
  }
  return checked ? joinChunks(views, workers) : joinTiled(views, workers);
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
