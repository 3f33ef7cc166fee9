// SPDX-License-Identifier: MIT
#include "ChunkCheck.h"

#include <Velmora/TilingColumns.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "Limits.h"
#include "Refusal.h"
#include "SharedCells.h"

namespace Velmora::tiling_internal {

namespace {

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

// The checks of one chunk's arrays (see checkChunks), in the order in which
// each makes the next safe to run: shapes and offsets first, then the
// numbers that index other arrays, then what those numbers say.
class ChunkCheck {
 public:
  /// `key` keys the hash of the cell/wire pairs.
  /// `place` is where every refusal is ("join: chunk 2").
  ChunkCheck(const ChunkView& chunk, RefusalPlace place, const Runner& workers, std::uint64_t key)
      : ch_(chunk), place_(std::move(place)), workers_(workers), key_(key) {}

  void run() {
    shapesAndOffsets();
    cellPoints();
    listCellNumbers();
    const std::uint64_t cellSum = cellSide();
    wireSide(cellSum);
  }

 private:
  void offsets(const std::int64_t* o, std::size_t count, std::size_t items,
               std::size_t part) const {
    if (count == 0) {
      refuseAt(place_, part, ArraysRefusal::kNoRow,
               "is empty; it holds one offset more than there are rows");
    }
    if (o[0] != 0) {
      refuseAt(place_, part, 0, "starts at " + std::to_string(o[0]) + ", not at 0");
    }
    forParts(count - 1, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        if (o[i + 1] < o[i]) {
          refuseAt(place_, part, rowNumber(i), "decreases after row " + std::to_string(i));
        }
      }
    });
    if (o[count - 1] != static_cast<std::int64_t>(items)) {
      refuseAt(place_, part, rowNumber(count - 1),
               "ends at " + std::to_string(o[count - 1]) + ", not at the " + std::to_string(items) +
                   " items it spans");
    }
  }

  void shapesAndOffsets() const {
    // Columns of one list's rows, or of the cells' wires, hold as many.
    for (int l = 0; l < 3; ++l) {
      const ListView& v = ch_.lists[l];
      if (v.cellOffsetCount != v.offsetCount) {
        refuseNaming(place_, listColumn(l, ListColumn::CellOffsets), ArraysRefusal::kNoRow,
                     "holds " + std::to_string(v.cellOffsetCount) + " offsets, ",
                     listColumn(l, ListColumn::PointOffsets), " " + std::to_string(v.offsetCount));
      }
    }
    if (ch_.wireOffsetCount != ch_.cellCount + 1) {
      refuseAt(place_, kCellWireOffsetsColumn, ArraysRefusal::kNoRow,
               "holds " + std::to_string(ch_.wireOffsetCount) + " offsets for " +
                   std::to_string(ch_.cellCount) + " cells");
    }
    if (ch_.wirePositionCount != ch_.wireListCount) {
      refuseNaming(place_, kCellWirePositionsColumn, ArraysRefusal::kNoRow,
                   "holds " + std::to_string(ch_.wirePositionCount) + " entries, ",
                   kCellWireListsColumn, " " + std::to_string(ch_.wireListCount));
    }
    // Each column of offsets against the first column it cuts (the others
    // hold as many rows, checked above).
    for (std::size_t c = 0; c < kTilingColumnCount; ++c) {
      const int by = kTilingColumns[c].offsets;
      if (by >= 0 && (c == 0 || kTilingColumns[c - 1].offsets != by)) {
        const auto o = static_cast<std::size_t>(by);
        offsets(offsetsOf(ch_, o), rowsOf(ch_, o), rowsOf(ch_, c), o);
      }
    }
  }

  void cellPoints() const {
    forParts(ch_.cellCount, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t c = from; c < to; ++c) {
        const std::int32_t* p = ch_.cells + 3 * c;
        if (p[0] <= 0 || p[1] <= 0 || p[2] <= 0) {
          refuseAt(place_, kCellsColumn, rowNumber(c),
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
            refuseAt(place_, listColumn(l, ListColumn::Cells), rowNumber(e),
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
            refuseAt(place_, kCellWireListsColumn, rowNumber(e),
                     "entry " + std::to_string(e) + " names list " + std::to_string(l));
          }
          const std::int64_t at = ch_.wirePositions[e];
          if (at < 0 || static_cast<std::uint64_t>(at) >= ch_.lists[l].wires()) {
            refuseAt(place_, kCellWirePositionsColumn, rowNumber(e),
                     "entry " + std::to_string(e) + " names position " + std::to_string(at) +
                         " of the " + std::to_string(ch_.lists[l].wires()) + " wires of " +
                         kTilingListNames[l]);
          }
          (l == 0 ? first : partner) = true;
          keys.push_back(wireKey(l, at));
          part += pairHash(c, keys.back());
        }
        if (!first || !partner) {
          refuseAt(place_, kCellWireListsColumn, rowNumber(c),
                   "cell " + std::to_string(c) + " has no " +
                       (first ? "second- or third" : "first") + "-list wire");
        }
        if (repeats(keys)) {
          refuseAt(place_, kCellWirePositionsColumn, rowNumber(c),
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
              refuseAt(place_, listColumn(l, ListColumn::Cells), rowNumber(i),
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
      refuseAt(place_, kCellWireListsColumn, ArraysRefusal::kNoRow,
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
        refuseAt(place_, listColumn(l, ListColumn::Points), rowNumber(e),
                 "point " + std::to_string(e) + " of wire " + std::to_string(i) +
                     " is none of its cells, or out of their order");
      }
    }
    if (next != m) {
      refuseAt(place_, listColumn(l, ListColumn::Cells), rowNumber(i),
               "wire " + std::to_string(i) + " names " + std::to_string(m - next) +
                   " cells none of its points lies in");
    }
  }

  const ChunkView& ch_;
  RefusalPlace place_;
  const Runner& workers_;
  std::uint64_t key_;
};

// A key for the pair hashes of one check, drawn anew for every call so that
// no input can be made to fool it.
std::uint64_t freshKey() {
  std::random_device random;
  return static_cast<std::uint64_t>(random()) << 32 | random();
}

}  // namespace

void checkChunks(const std::vector<ChunkView>& chunks, const Runner& workers) {
  std::size_t firstTotal = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    for (int l = 1; l < 3 && k > 0; ++l) {
      const std::size_t wires = chunks[k].lists[l].wires();
      const std::size_t lead = chunks[0].lists[l].wires();
      if (wires != lead) {
        refuse(k, listColumn(l, ListColumn::PointOffsets), ArraysRefusal::kNoRow,
               "the chunk was tiled with " + std::to_string(wires) + " " + kTilingListNames[l] +
                   "-list wires, chunk 0 with " + std::to_string(lead));
      }
    }
    firstTotal += chunks[k].lists[0].wires();
    if (firstTotal > tiling_internal::kMaxItems) {
      refuse(k, listColumn(0, ListColumn::PointOffsets), ArraysRefusal::kNoRow,
             "with this chunk the first lists hold more than " +
                 std::to_string(tiling_internal::kMaxItems) + " wires");
    }
  }
  const std::uint64_t key = freshKey();
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    ChunkCheck(chunks[k], RefusalPlace::ofChunk(k), workers, key).run();
    stepPhase(workers.watch);
  }
}

void checkOne(const ChunkView& arrays, const std::string& where, Watch* watch) {
  const Runner inOrder{runInOrder, 1, watch};
  beginPhase(watch, "check", 2);
  ChunkCheck(arrays, RefusalPlace{where}, inOrder, freshKey()).run();
  stepPhase(watch);
  (void)findShared({arrays}, inOrder, where);  // no cell twice
  stepPhase(watch);
}

}  // namespace Velmora::tiling_internal
