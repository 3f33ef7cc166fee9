// SPDX-License-Identifier: MIT
// The parts of the Python package's array join; the join as a whole is
// compared with one tiling by the Python tests.
#include "ArrayJoin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using namespace Velmora::array_join;

// Checks three building blocks of the join, each over several worker counts: runTasks, which
// spreads numbered tasks over threads; buildRows, which counts, allocates and then fills
// variable-length rows; and numberCells, which gives equal points from different chunks one
// number. The expected results come from plain sequential code in the tests, so a result that
// depends on the number of workers shows up as a mismatch. The random inputs use fixed seeds and
// repeat from run to run.
TEST(RunTasksTest, RunsEveryTaskOnceOnAnyNumberOfThreads) {
  for (const unsigned workers : {0U, 1U, 3U, 64U}) {
    for (const std::size_t tasks :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{200}}) {
      std::vector<std::atomic<int>> runs(tasks);
      runTasks(tasks, workers, [&](std::size_t t) { ++runs[t]; });
      for (std::size_t t = 0; t < tasks; ++t) {
        EXPECT_EQ(runs[t].load(), 1) << workers << " workers, task " << t;
      }
    }
  }
}

TEST(RunTasksTest, RethrowsATaskErrorAfterEveryThreadHasFinished) {
  std::atomic<int> running{0};
  EXPECT_THROW(runTasks(100, 8,
                        [&](std::size_t t) {
                          ++running;
                          if (t == 13) {
                            // The throw skips the decrement below, so this path needs its own for
                            // the count to return to zero.
                            --running;
                            throw std::length_error("task 13");
                          }
                          --running;
                        }),
               std::length_error);
  // A value above zero would mean that runTasks returned while a task was still running on some
  // thread.
  EXPECT_EQ(running.load(), 0);
}

// Row i holds counts[i] copies of i, so a misplaced value reveals its row. Counts 2, 0, 3 give
// offsets 0, 2, 2, 5 and values 0, 0, 2, 2, 2.
TEST(BuildRowsTest, OffsetsArePrefixSumsAndFillSeesThem) {
  std::mt19937 rng(5);
  for (const unsigned workers : {1U, 2U, 7U, 32U}) {
    for (const std::size_t rows :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      std::vector<std::int64_t> counts(rows);
      for (auto& c : counts) {
        // About a third of the rows come out empty, which gives runs of equal offsets.
        c = static_cast<std::int64_t>(rng() % 4 == 0 ? 0 : rng() % 9);
      }
      Buffer<std::int64_t> values;
      const Buffer<std::int64_t> offsets = buildRows(
          rows, workers,
          [&](std::size_t from, std::size_t to, std::int64_t* out) {
            for (std::size_t i = from; i < to; ++i) {
              // The output of the counting step is indexed from the start of its range, whereas
              // the filling step below indexes its offsets by absolute row.
              out[i - from] = counts[i];
            }
          },
          [&](std::size_t total) { values = Buffer<std::int64_t>(total); },
          [&](std::size_t from, std::size_t to, const std::int64_t* at) {
            for (std::size_t i = from; i < to; ++i) {
              for (std::int64_t v = at[i]; v < at[i + 1]; ++v) {
                values[static_cast<std::size_t>(v)] = static_cast<std::int64_t>(i);
              }
            }
          });
      ASSERT_EQ(offsets.size(), rows + 1);
      std::int64_t sum = 0;
      // Runs on across rows without a reset, so the values must lie in row order with no gaps.
      std::size_t at = 0;
      EXPECT_EQ(offsets[0], 0);
      for (std::size_t i = 0; i < rows; ++i) {
        sum += counts[i];
        EXPECT_EQ(offsets[i + 1], sum) << "row " << i;
        for (std::int64_t k = 0; k < counts[i]; ++k) {
          EXPECT_EQ(values[at++], static_cast<std::int64_t>(i));
        }
      }
      EXPECT_EQ(values.size(), static_cast<std::size_t>(sum));
    }
  }
}

// Chunks of points from a small range, so that many are found by several
// chunks (and never twice by one, as a chunk's cells are distinct).
std::vector<std::vector<std::int32_t>> randomChunks(std::mt19937& rng) {
  // There may be no chunks at all, and a chunk may be empty.
  std::vector<std::vector<std::int32_t>> chunks(rng() % 7);
  for (auto& chunk : chunks) {
    std::map<std::tuple<int, int, int>, bool> seen;  // distinct within a chunk
    // Up to 39 draws from only 4 * 4 * 3 = 48 points make repeats between chunks likely.
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      const auto coordinate = [&](unsigned range) { return static_cast<int>(1 + rng() % range); };
      const auto p = std::make_tuple(coordinate(4), coordinate(4), coordinate(3));
      if (seen.emplace(p, true).second) {
        chunk.insert(chunk.end(), {std::get<0>(p), std::get<1>(p), std::get<2>(p)});
      }
    }
  }
  return chunks;
}

// The model walks the cells of all chunks in order, and a cell's place in that walk is its flat
// index. For chunks [A, B] and [B, C] the numbers are 0, 1, 1, 2, the first finds are at 0, 1, 3,
// and later maps 1 to [2].
TEST(NumberCellsTest, MatchesFirstFoundNumberingForEveryWorkerCount) {
  std::mt19937 rng(9);
  for (int round = 0; round < 60; ++round) {
    const auto points = randomChunks(rng);
    std::vector<ChunkView> chunks(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      // The view points into points, which must stay alive and unchanged while chunks is in use.
      chunks[k].cells = points[k].data();
      chunks[k].cellCount = points[k].size() / 3;
    }
    // The model: a map from point to its number, flat index by flat index.
    std::map<std::tuple<int, int, int>, std::int64_t> numberOf;
    std::vector<std::int64_t> number, ownerFlat;
    std::map<std::int64_t, std::vector<std::int64_t>> later;
    for (const auto& chunk : points) {
      for (std::size_t c = 0; c < chunk.size(); c += 3) {
        const auto p = std::make_tuple(chunk[c], chunk[c + 1], chunk[c + 2]);
        const auto flat = static_cast<std::int64_t>(number.size());
        // The count of distinct points so far is the next free number; emplace ignores it when the
        // point is already known.
        const auto [it, added] = numberOf.emplace(p, static_cast<std::int64_t>(ownerFlat.size()));
        if (added) {
          ownerFlat.push_back(flat);
        } else {
          later[it->second].push_back(flat);
        }
        number.push_back(it->second);
      }
    }
    for (const unsigned workers : {1U, 2U, 5U, 16U}) {
      const Numbering got = numberCells(chunks, workers);
      ASSERT_EQ(got.cellCount, ownerFlat.size());
      for (std::size_t n = 0; n < ownerFlat.size(); ++n) {
        EXPECT_EQ(got.ownerFlat[n], ownerFlat[n]);
      }
      for (std::size_t f = 0; f < number.size(); ++f) {
        const std::int64_t n = number[f];
        // A point found more than once has its number complemented at every place, the first
        // included. In the example above this gives 0, -2, -2, 2. Complement rather than negation
        // lets number 0 be marked too, as -1.
        EXPECT_EQ(got.number[f], later.count(n) != 0 ? ~n : n) << "flat " << f;
        // The chunk of f must satisfy base[k] <= f < base[k + 1], which an empty chunk cannot.
        EXPECT_EQ(got.base[got.chunkOf(f) + 1] > f && got.base[got.chunkOf(f)] <= f, true);
      }
      ASSERT_EQ(got.repeatedCells.size(), later.size());
      std::size_t r = 0;
      // The map iterates by ascending number, so repeatedCells must be sorted, and each cell's
      // flat indices must keep the order in which they were found.
      for (const auto& [n, flats] : later) {
        EXPECT_EQ(got.repeatedCells[r], n);
        const std::vector<std::int64_t> gotFlats(
            got.repeatFlats.begin() + got.repeatOffsets[r],
            got.repeatFlats.begin() + got.repeatOffsets[r + 1]);
        EXPECT_EQ(gotFlats, flats) << "cell " << n;
        ++r;
      }
    }
  }
}

}  // namespace
