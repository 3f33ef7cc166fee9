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
#include <tuple>
#include <utility>

#include "Limits.h"

namespace Velmora::tiling_internal {

namespace {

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

// The first finds in joined order: joined cell n is cell `cell()` of chunk
// `chunk()`, the later finds of each chunk stepped over.
class OwnCells {
 public:
  /// REQUIRES: n < shared.cellCount.
  OwnCells(const SharedCells& shared, std::size_t n) : s_(shared), n_(n) {
    k_ = rangeOf(s_.newBase, n);
    const std::size_t r = n - s_.newBase[k_];
    // Below the r-th own cell lie the q later finds x with laterCells[x] -
    // (x - start) <= r: it is cell r + q.
    const std::int32_t* later = s_.laterCells.data() + s_.laterStart[k_];
    const std::size_t count = s_.laterStart[k_ + 1] - s_.laterStart[k_];
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (static_cast<std::size_t>(later[mid]) - mid <= r) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    c_ = r + lo;
    next_ = s_.laterStart[k_] + lo;
  }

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

// The state the parts of one join share.
class Join {
 public:
  Join(const std::vector<ChunkView>& chunks, const Runner& workers)
      : chunks_(chunks), workers_(workers), firstOffset_(chunks.size() + 1, 0) {
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      firstOffset_[k + 1] = firstOffset_[k] + chunks[k].lists[0].wires();
    }
    shared_ = findShared(chunks, workers_);
    stepPhase(workers_.watch);
  }

  /// The steps of `run`, and one of the constructor, for the phase "join".
  static constexpr std::size_t kSteps = 6;

  /// Once stopped, the output made so far and the shared cells go with the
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
          for (std::size_t i = from; i < to; ++i) {
            std::int64_t c = 0;
            forCellsOf(l, i, [&](std::int64_t) { ++c; });
            counts[i - from] = c;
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

  void cellWires(TilingArrays& out) const {
    // Runs visit(k, c, r, seen) over the joined cells of a part: the first
    // find (k, c) of each, and its place r among the shared cells (or -1).
    const auto overPart = [&](std::size_t from, std::size_t to, auto&& visit) {
      if (from == to) {
        return;
      }
      OwnCells own(shared_, from);
      const std::vector<std::int64_t>& shared = shared_.sharedNumbers;
      auto next = static_cast<std::size_t>(
          std::lower_bound(shared.begin(), shared.end(), static_cast<std::int64_t>(from)) -
          shared.begin());
      std::vector<std::pair<std::int8_t, std::int64_t>> seen;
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
    };
    out.cellWireOffsets = buildRows(
        shared_.cellCount, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          overPart(from, to,
                   [&](std::size_t n, std::size_t k, std::size_t c, std::ptrdiff_t r, auto& seen) {
                     std::int64_t count = 0;
                     forWiresOf(k, c, r, seen, [&](std::int8_t, std::int64_t) { ++count; });
                     counts[n - from] = count;
                   });
        },
        [&](std::size_t total) {
          resizeWatched(out.cellWireLists, total, workers_.watch);
          resizeWatched(out.cellWirePositions, total, workers_.watch);
        },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          overPart(from, to,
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
  (void)findShared({arrays}, inOrder, where);  // no cell twice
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

std::int64_t SharedCells::numberOf(std::size_t k, std::int32_t c) const noexcept {
  const std::int32_t* later = laterCells.data() + laterStart[k];
  const std::int32_t* end = laterCells.data() + laterStart[k + 1];
  const std::int32_t* it = std::lower_bound(later, end, c);
  if (it != end && *it == c) {
    return laterNumbers[static_cast<std::size_t>(it - laterCells.data())];
  }
  return static_cast<std::int64_t>(newBase[k]) + c - (it - later);
}

namespace {

// The kinds of line a first-list row shows: along x, y or z, or only a point.
constexpr int kPointKind = 3;

// The line of a first-list position as its cells show it: `kind` 0, 1, 2
// for a row of two cells or more along that axis, (u, v) the two other
// coordinates; kPointKind for a row of one cell, (u, v, w) its point, the
// line through it unknown; -1 for a row of none.
struct LineKey {
  std::int32_t kind = -1;
  std::int32_t u = 0;
  std::int32_t v = 0;
  std::int32_t w = 0;

  [[nodiscard]] bool operator<(const LineKey& o) const noexcept {
    return std::tie(kind, u, v, w) < std::tie(o.kind, o.u, o.v, o.w);
  }
  [[nodiscard]] bool operator==(const LineKey& o) const noexcept {
    return kind == o.kind && u == o.u && v == o.v && w == o.w;
  }
};

// The line of `kind` through p.
LineKey lineThrough(const std::int32_t* p, int kind) noexcept {
  switch (kind) {
    case 0:
      return {0, p[1], p[2], 0};
    case 1:
      return {1, p[0], p[2], 0};
    case 2:
      return {2, p[0], p[1], 0};
    default:
      return {kPointKind, p[0], p[1], p[2]};
  }
}

// Where p lies along a line of `kind` (0 on a point).
std::int32_t alongLine(const std::int32_t* p, int kind) noexcept {
  return kind < kPointKind ? p[kind] : 0;
}

[[noreturn]] void refuseRepeat(const std::string& where, std::int32_t a, std::int32_t b) {
  refuseAt(
      where, partName(kCellsColumn),
      "cell " + std::to_string(std::max(a, b)) + " repeats cell " + std::to_string(std::min(a, b)));
}

// Where a refusal of chunk k is: "join: chunk K", or `single` when given.
std::string whereOf(std::size_t k, const std::string& single) {
  return single.empty() ? "join: chunk " + std::to_string(k) : single;
}

// Scratch space of one task for the rows' checks.
struct RowScratch {
  std::vector<std::uint64_t> bits;
  std::vector<std::pair<std::int32_t, std::int32_t>> sorted;
};

// The line of first-list row i of chunk k, refusing two of its cells at
// one point. Along its line a row's cells differ in one coordinate: most
// often they are in order; else, spanning a few times as many coordinates
// as there are cells (a lattice's lines in any order), each is marked in a
// bit set; else they are sorted.
LineKey rowLine(const std::vector<ChunkView>& chunks, std::size_t k, std::size_t i,
                const std::string& single, RowScratch& scratch) {
  const ChunkView& ch = chunks[k];
  const ListView& v = ch.lists[0];
  const std::int32_t* cells = v.cells + v.cellOffsets[i];
  const auto m = static_cast<std::size_t>(v.cellOffsets[i + 1] - v.cellOffsets[i]);
  const auto point = [&](std::size_t q) {
    return ch.cells + 3 * static_cast<std::size_t>(cells[q]);
  };
  if (m == 0) {
    return {};
  }
  if (m == 1) {
    return lineThrough(point(0), kPointKind);
  }
  const int axis = axisBetween(point(0), point(1));
  if (axis < 0) {  // the cells lie on one line (checked): the same point
    refuseRepeat(whereOf(k, single), cells[0], cells[1]);
  }
  bool rising = true;
  bool falling = true;
  std::int32_t lo = point(0)[axis];
  std::int32_t hi = lo;
  for (std::size_t q = 1; q < m; ++q) {
    const std::int32_t at = point(q)[axis];
    rising = rising && point(q - 1)[axis] < at;
    falling = falling && point(q - 1)[axis] > at;
    lo = std::min(lo, at);
    hi = std::max(hi, at);
  }
  if (rising || falling) {
    return lineThrough(point(0), axis);
  }
  // Coordinates are positive (checked), so the span fits 32 bits.
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  if (span <= 8 * static_cast<std::uint64_t>(m) + 64) {
    scratch.bits.assign(static_cast<std::size_t>(span / 64 + 1), 0);
    for (std::size_t q = 0; q < m; ++q) {
      const auto bit = static_cast<std::size_t>(point(q)[axis] - lo);
      std::uint64_t& word = scratch.bits[bit / 64];
      const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
      if ((word & mask) != 0) {
        std::size_t before = 0;
        while (point(before)[axis] != point(q)[axis]) {
          ++before;
        }
        refuseRepeat(whereOf(k, single), cells[before], cells[q]);
      }
      word |= mask;
    }
    return lineThrough(point(0), axis);
  }
  scratch.sorted.clear();
  for (std::size_t q = 0; q < m; ++q) {
    scratch.sorted.emplace_back(point(q)[axis], cells[q]);
  }
  std::sort(scratch.sorted.begin(), scratch.sorted.end());
  for (std::size_t q = 1; q < m; ++q) {
    if (scratch.sorted[q - 1].first == scratch.sorted[q].first) {
      refuseRepeat(whereOf(k, single), scratch.sorted[q - 1].second, scratch.sorted[q].second);
    }
  }
  return lineThrough(point(0), axis);
}

// A cell on an indexed line: the line's group, where the cell lies along
// it, its chunk and number; `query` for a cell that asks which positions of
// the group found its point, 0 for a cell of a row of the group.
struct LineCell {
  std::uint32_t group;
  std::int32_t along;
  std::uint32_t chunk;
  std::int32_t cell;
  std::uint8_t query;

  [[nodiscard]] bool operator<(const LineCell& o) const noexcept {
    return std::tie(group, along, chunk, cell, query) <
           std::tie(o.group, o.along, o.chunk, o.cell, o.query);
  }
};

// A later find: chunk k's cell c, first found as cell c0 of chunk k0 < k.
struct LaterFind {
  std::uint32_t k;
  std::int32_t c;
  std::uint32_t k0;
  std::int32_t c0;
};

// The parts' vectors appended in part order.
template <class T>
std::vector<T> joined(std::vector<std::vector<T>>& parts) {
  std::size_t total = 0;
  for (const auto& part : parts) {
    total += part.size();
  }
  std::vector<T> out;
  out.reserve(total);
  for (auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
    std::vector<T>().swap(part);
  }
  return out;
}

// The first-list positions of the chunks grouped by line.
class LineIndex {
 public:
  LineIndex(const std::vector<ChunkView>& chunks, const std::vector<std::size_t>& firstBase,
            const Runner& workers, const std::string& single)
      : chunks_(chunks), firstBase_(firstBase), keys_(firstBase.back()) {
    const std::size_t positions = firstBase.back();
    forParts(positions, workers, [&](std::size_t, std::size_t from, std::size_t to) {
      RowScratch scratch;
      RangeWalk chunkOf(firstBase_);
      for (std::size_t g = from; g < to; ++g) {
        pollEvery(workers.watch, g - from, 1023);
        const std::size_t k = chunkOf(g);
        keys_[g] = rowLine(chunks_, k, g - firstBase_[k], single, scratch);
      }
    });
    std::vector<std::uint32_t> order;
    order.reserve(positions);
    for (std::size_t g = 0; g < positions; ++g) {
      if (keys_[g].kind >= 0) {
        order.push_back(static_cast<std::uint32_t>(g));
        kinds_ |= 1U << keys_[g].kind;
      }
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return keys_[a] < keys_[b] || (keys_[a] == keys_[b] && a < b);
    });
    groupOf_ = Buffer<std::uint32_t>(positions);
    for (std::size_t x = 0; x < order.size(); ++x) {
      if (x == 0 || !(keys_[order[x - 1]] == keys_[order[x]])) {
        groupKeys_.push_back(keys_[order[x]]);
        groupStart_.push_back(x);
      }
      groupOf_[order[x]] = static_cast<std::uint32_t>(groupKeys_.size() - 1);
    }
    groupStart_.push_back(order.size());
    positions_ = std::move(order);
  }

  [[nodiscard]] std::size_t groups() const noexcept { return groupKeys_.size(); }
  [[nodiscard]] std::size_t groupSize(std::size_t group) const noexcept {
    return groupStart_[group + 1] - groupStart_[group];
  }
  /// Whether a point can lie on the lines of two groups: when rows show
  /// lines of more than one kind.
  [[nodiscard]] bool crosses() const noexcept { return (kinds_ & (kinds_ - 1)) != 0; }
  [[nodiscard]] bool anyGroupOfTwo() const noexcept {
    for (std::size_t group = 0; group < groups(); ++group) {
      if (groupSize(group) > 1) {
        return true;
      }
    }
    return false;
  }

  /// Calls visit(group, along) for the groups through point p of kinds
  /// other than `kind`.
  template <class Visit>
  void otherLinesThrough(const std::int32_t* p, int kind, Visit&& visit) const {
    for (int other = 0; other <= kPointKind; ++other) {
      if (other == kind || (kinds_ & (1U << other)) == 0) {
        continue;
      }
      const LineKey key = lineThrough(p, other);
      const auto it = std::lower_bound(groupKeys_.begin(), groupKeys_.end(), key);
      if (it != groupKeys_.end() && *it == key) {
        visit(static_cast<std::uint32_t>(it - groupKeys_.begin()), alongLine(p, other));
      }
    }
  }

  /// Calls visit(chunk, row, kind, group) for each first-list position in
  /// [from, to) with cells.
  template <class Visit>
  void forRows(std::size_t from, std::size_t to, Visit&& visit) const {
    RangeWalk chunkOf(firstBase_);
    for (std::size_t g = from; g < to; ++g) {
      if (keys_[g].kind >= 0) {
        const std::size_t k = chunkOf(g);
        visit(k, g - firstBase_[k], keys_[g].kind, groupOf_[g]);
      }
    }
  }

  /// Calls visit(chunk, row) for the positions of `group`, in order.
  template <class Visit>
  void forPositions(std::size_t group, Visit&& visit) const {
    for (std::size_t x = groupStart_[group]; x < groupStart_[group + 1]; ++x) {
      const std::size_t g = positions_[x];
      const std::size_t k = rangeOf(firstBase_, g);
      visit(k, g - firstBase_[k]);
    }
  }

  [[nodiscard]] int kindOf(std::size_t group) const noexcept { return groupKeys_[group].kind; }

 private:
  const std::vector<ChunkView>& chunks_;
  const std::vector<std::size_t>& firstBase_;
  Buffer<LineKey> keys_;  // by first-list position
  Buffer<std::uint32_t> groupOf_;
  unsigned kinds_ = 0;
  std::vector<LineKey> groupKeys_;  // increasing
  std::vector<std::size_t> groupStart_;
  std::vector<std::uint32_t> positions_;  // by group, in position order
};

// Calls visit(c, point) for the cells of first-list row i of chunk `ch`.
template <class Visit>
void forRowCells(const ChunkView& ch, std::size_t i, Visit&& visit) {
  const ListView& v = ch.lists[0];
  for (std::int64_t at = v.cellOffsets[i]; at < v.cellOffsets[i + 1]; ++at) {
    visit(v.cells[at], ch.cells + 3 * static_cast<std::size_t>(v.cells[at]));
  }
}

// Adds to `later` the later finds that the cells on indexed lines show,
// sorted by (group, along, chunk): the cells of one point on one line in a
// run, the positions' rows' cells among them. A query whose chunk shows
// another cell at its point repeats that cell; a query of a chunk after the
// run's first has its first find there.
void resolveRuns(std::vector<LineCell>& cells, const std::string& single,
                 std::vector<LaterFind>& later) {
  std::sort(cells.begin(), cells.end());
  for (std::size_t a = 0; a < cells.size();) {
    std::size_t b = a;
    while (b < cells.size() && cells[b].group == cells[a].group &&
           cells[b].along == cells[a].along) {
      ++b;
    }
    const LineCell* first = nullptr;  // the run's first find
    for (std::size_t s = a; s < b;) {
      std::size_t t = s;
      const LineCell* found = nullptr;  // the chunk's cell at the point
      for (; t < b && cells[t].chunk == cells[s].chunk; ++t) {
        if (cells[t].query == 0) {
          if (found != nullptr && found->cell != cells[t].cell) {
            refuseRepeat(whereOf(cells[t].chunk, single), found->cell, cells[t].cell);
          }
          found = &cells[t];
        }
      }
      first = first == nullptr ? found : first;
      for (std::size_t q = s; q < t; ++q) {
        if (cells[q].query == 0) {
          continue;
        }
        if (found != nullptr && found->cell != cells[q].cell) {
          refuseRepeat(whereOf(cells[q].chunk, single), found->cell, cells[q].cell);
        }
        if (first != nullptr && first->chunk < cells[q].chunk) {
          later.push_back({cells[q].chunk, cells[q].cell, first->chunk, first->cell});
        }
      }
      s = t;
    }
    a = b;
  }
  std::vector<LineCell>().swap(cells);
}

// Each later find once, by (k, c), with its first chunk's find.
void uniqueLater(std::vector<LaterFind>& later) {
  std::sort(later.begin(), later.end(), [](const LaterFind& x, const LaterFind& y) {
    return std::tie(x.k, x.c, x.k0) < std::tie(y.k, y.c, y.k0);
  });
  later.erase(
      std::unique(later.begin(), later.end(),
                  [](const LaterFind& x, const LaterFind& y) { return x.k == y.k && x.c == y.c; }),
      later.end());
}

// The later finds, by (k, c): the cells on the lines of other positions
// than those that found them are queries, cut by group into buckets; each
// bucket, with the cells of the rows of every line queried in it, is sorted
// and resolved by a task of its own.
std::vector<LaterFind> laterFinds(const std::vector<ChunkView>& chunks, const LineIndex& index,
                                  std::size_t positions, const Runner& workers,
                                  const std::string& single) {
  const bool crosses = index.crosses();
  const std::size_t groups = index.groups();
  const std::size_t buckets = std::max<std::size_t>(1, partsFor(groups, workers));
  const auto bucketOf = [&](std::uint32_t group) {
    return static_cast<std::size_t>(std::uint64_t{group} * buckets / groups);
  };
  const auto firstGroupOf = [&](std::size_t b) { return (b * groups + buckets - 1) / buckets; };
  // 1. Each part's queries, in bucket order: counts[r][b] is where bucket b
  //    starts in part r.
  std::vector<std::vector<LineCell>> parts(partsFor(positions, workers));
  std::vector<std::vector<std::size_t>> counts(parts.size());
  forParts(positions, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    std::vector<LineCell> out;
    index.forRows(from, to, [&](std::size_t k, std::size_t i, int kind, std::uint32_t group) {
      const bool several = index.groupSize(group) > 1;
      forRowCells(chunks[k], i, [&](std::int32_t c, const std::int32_t* p) {
        const auto chunk = static_cast<std::uint32_t>(k);
        if (several) {
          out.push_back({group, alongLine(p, kind), chunk, c, 1});
        }
        if (crosses) {
          index.otherLinesThrough(p, kind, [&](std::uint32_t other, std::int32_t along) {
            out.push_back({other, along, chunk, c, 1});
          });
        }
      });
    });
    std::vector<std::size_t>& at = counts[r];
    at.assign(buckets + 1, 0);
    for (const LineCell& q : out) {
      ++at[bucketOf(q.group) + 1];
    }
    for (std::size_t b = 0; b < buckets; ++b) {
      at[b + 1] += at[b];
    }
    std::vector<LineCell> ordered(out.size());
    std::vector<std::size_t> next(at.begin(), at.end() - 1);
    for (const LineCell& q : out) {
      ordered[next[bucketOf(q.group)]++] = q;
    }
    parts[r].swap(ordered);
  });
  // 2. Each bucket's queries and the rows of its groups queried, resolved.
  std::vector<std::vector<LaterFind>> found(buckets);
  forParts(buckets, workers, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t b = from; b < to; ++b) {
      std::vector<LineCell> cells;
      for (std::size_t r = 0; r < parts.size(); ++r) {
        cells.insert(cells.end(), parts[r].begin() + static_cast<std::ptrdiff_t>(counts[r][b]),
                     parts[r].begin() + static_cast<std::ptrdiff_t>(counts[r][b + 1]));
      }
      if (cells.empty()) {
        continue;
      }
      const std::size_t lo = firstGroupOf(b);
      std::vector<std::uint8_t> queried(firstGroupOf(b + 1) - lo, 0);
      for (const LineCell& q : cells) {
        queried[q.group - lo] = 1;
      }
      for (std::size_t group = lo; group < lo + queried.size(); ++group) {
        if (queried[group - lo] == 0) {
          continue;
        }
        const int kind = index.kindOf(group);
        index.forPositions(group, [&](std::size_t k, std::size_t i) {
          forRowCells(chunks[k], i, [&](std::int32_t c, const std::int32_t* p) {
            cells.push_back({static_cast<std::uint32_t>(group), alongLine(p, kind),
                             static_cast<std::uint32_t>(k), c, 0});
          });
        });
      }
      resolveRuns(cells, single, found[b]);
    }
  });
  std::vector<LaterFind> later = joined(found);
  uniqueLater(later);
  return later;
}

}  // namespace

SharedCells findShared(const std::vector<ChunkView>& chunks, const Runner& workers,
                       const std::string& single) {
  const std::size_t count = chunks.size();
  std::vector<std::size_t> firstBase(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k) {
    firstBase[k + 1] = firstBase[k] + chunks[k].lists[0].wires();
  }
  std::vector<LaterFind> later;
  {
    const LineIndex index(chunks, firstBase, workers, single);
    if (index.crosses() || index.anyGroupOfTwo()) {
      later = laterFinds(chunks, index, firstBase.back(), workers, single);
    }
  }
  SharedCells out;
  out.laterStart.assign(count + 1, 0);
  for (const LaterFind& f : later) {
    ++out.laterStart[f.k + 1];
  }
  out.newBase.assign(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k) {
    out.laterStart[k + 1] += out.laterStart[k];
    out.newBase[k + 1] =
        out.newBase[k] + chunks[k].cellCount - (out.laterStart[k + 1] - out.laterStart[k]);
  }
  out.cellCount = out.newBase[count];
  if (out.cellCount > kMaxItems) {
    throw std::bad_alloc();  // cell numbers must fit an int
  }
  out.laterCells.reserve(later.size());
  for (const LaterFind& f : later) {
    out.laterCells.push_back(f.c);
  }
  // A first find is no later find (its chunk is the first to find the
  // point); were it one, of an earlier chunk, its number is set already.
  out.laterNumbers.reserve(later.size());
  for (const LaterFind& f : later) {
    out.laterNumbers.push_back(out.numberOf(f.k0, f.c0));
  }
  // The finds of each shared cell, in chunk order.
  std::vector<std::size_t> byNumber(later.size());
  for (std::size_t x = 0; x < later.size(); ++x) {
    byNumber[x] = x;
  }
  std::sort(byNumber.begin(), byNumber.end(), [&](std::size_t x, std::size_t y) {
    return std::tie(out.laterNumbers[x], later[x].k) < std::tie(out.laterNumbers[y], later[y].k);
  });
  out.laterShared.resize(later.size());
  for (const std::size_t x : byNumber) {
    const std::int64_t n = out.laterNumbers[x];
    if (out.sharedNumbers.empty() || out.sharedNumbers.back() != n) {
      out.sharedNumbers.push_back(n);
      out.firstChunks.push_back(later[x].k0);
      out.firstCells.push_back(later[x].c0);
      out.findStart.push_back(out.findChunks.size());
    }
    out.laterShared[x] = out.sharedNumbers.size() - 1;
    out.findChunks.push_back(later[x].k);
    out.findCells.push_back(later[x].c);
  }
  out.findStart.push_back(out.findChunks.size());
  return out;
}

TilingArrays joinChunks(const std::vector<ChunkView>& chunks, const Runner& workers) {
  beginPhase(workers.watch, "join", chunks.size() + Join::kSteps);
  checkChunks(chunks, workers);
  return Join(chunks, workers).run();
}

TilingArrays joinTrusted(const std::vector<ChunkView>& chunks, const Runner& workers) {
  return Join(chunks, workers).run();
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
