// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingParts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArrayChunks.h"
#include "HookLog.h"
#include "Lattice.h"
#include "RandomLists.h"
#include "ThreadExecutor.h"
#include "TilingModel.h"

namespace Velmora {
namespace {

using WireList = std::vector<const GeomWire*>;

constexpr std::size_t kPartCounts[] = {1, 2, 3, 7};

// An executor of `threads` threads (the calling one among them) taking the
// tasks in turn.
TaskExecutor onThreadsOf(std::size_t threads) {
  return [threads](std::size_t n, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t k = next++; k < n; k = next++) {
        task(k);
      }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
      pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
      t.join();
    }
  };
}

// Each written part's local offsets cut its segments as the result `out`
// of all parts, numbered by `numbers`, holds them.
void expectLocalOffsetsCut(const std::vector<WrittenPart>& kept, const PartNumbers& numbers,
                           const TilingArrays& out) {
  for (const WrittenPart& w : kept) {
    const std::size_t k = w.part;
    EXPECT_EQ(w.firstCell, numbers.firstCell[k]);
    EXPECT_EQ(w.firstCellWire, numbers.firstCellWire[k]);
    for (int l = 0; l < 3; ++l) {
      const std::size_t n = out.lists[l].pointOffsets.size() - 1;
      ASSERT_EQ(w.pointOffsets[l].size(), n + 1);
      ASSERT_EQ(w.cellOffsets[l].size(), n + 1);
      EXPECT_EQ(w.pointOffsets[l].front(), 0);
      EXPECT_EQ(w.cellOffsets[l].front(), 0);
      EXPECT_EQ(static_cast<std::size_t>(w.pointOffsets[l].back()), w.points[l].size());
      EXPECT_EQ(static_cast<std::size_t>(w.cellOffsets[l].back()), w.cellNumbers[l].size());
      for (std::size_t q = 0; q < n; ++q) {
        const auto from = [q](const std::vector<std::int64_t>& o) { return o[q]; };
        const auto size = [q](const std::vector<std::int64_t>& o) { return o[q + 1] - o[q]; };
        const std::int64_t p = numbers.pointStarts[l][k * n + q];
        const std::int64_t c = numbers.cellStarts[l][k * n + q];
        for (std::int64_t e = 0; e < size(w.pointOffsets[l]); ++e) {
          const Coordinates& mine =
              w.points[l][static_cast<std::size_t>(from(w.pointOffsets[l]) + e)];
          const Coordinates& theirs = out.lists[l].points[static_cast<std::size_t>(p + e)];
          EXPECT_TRUE(mine.x == theirs.x && mine.y == theirs.y && mine.z == theirs.z);
        }
        for (std::int64_t e = 0; e < size(w.cellOffsets[l]); ++e) {
          EXPECT_EQ(w.cellNumbers[l][static_cast<std::size_t>(from(w.cellOffsets[l]) + e)],
                    out.lists[l].cells[static_cast<std::size_t>(c + e)]);
        }
      }
    }
  }
}

// The steps of TilingParts.h run by hand, the parts in reverse order where
// order is free, as a host spreading them would.
TilingArrays byHand(const WireList& first, const WireList& second, const WireList& third,
                    std::size_t parts) {
  const GeomDataSource source;
  const TilingPlan plan(first, second, third, parts);
  std::vector<CountedPart> counted;
  for (std::size_t k = 0; k < plan.parts(); ++k) {
    counted.push_back(countPart(source, plan, k));
  }
  std::vector<PartCounts> counts;
  for (const CountedPart& part : counted) {
    counts.push_back(part.counts());
  }
  const PartNumbers numbers = numberParts(plan, counts);
  // A writer reads only the parts' first numbers and the shared cells:
  // every other part is written from the writers' numbering, made from the
  // counts' totals and shared cells alone.
  std::vector<PartCounts> brief = counts;
  for (PartCounts& c : brief) {
    for (int l = 0; l < 3; ++l) {
      c.points[l].clear();
      c.wireCells[l].clear();
    }
  }
  const PartNumbers forWriters = numberPartsForWriters(plan, brief);
  EXPECT_EQ(forWriters.firstCell, numbers.firstCell);
  EXPECT_EQ(forWriters.firstCellWire, numbers.firstCellWire);
  EXPECT_EQ(forWriters.shared.size(), numbers.shared.size());
  EXPECT_TRUE(forWriters.pointOffsets[0].empty() && forWriters.pointStarts[2].empty());
  std::vector<WrittenPart> written(plan.parts());
  for (std::size_t k = plan.parts(); k-- > 0;) {
    written[k] = writePart(plan, std::move(counted[k]), k % 2 == 0 ? forWriters : numbers);
  }
  const std::vector<WrittenPart> kept = written;
  TilingArrays out = concatenateParts(plan, numbers, std::move(written));
  expectLocalOffsetsCut(kept, numbers, out);
  return out;
}

// Every way of tiling in parts against one tileArrays call.
void expectPartsEqualOneCall(const WireList& first, const WireList& second, const WireList& third) {
  const TilingArrays one = tileArrays(GeomDataSource(), first, second, third);
  for (const std::size_t parts : kPartCounts) {
    SCOPED_TRACE(parts);
    // As many threads as parts, and four threads for any number of parts.
    EXPECT_EQ(
        support::difference(
            tileArrays(GeomDataSource(), first, second, third, parts, onThreadsOf(parts)), one),
        "");
    EXPECT_EQ(
        support::difference(
            tileArrays(GeomDataSource(), first, second, third, parts, support::onThreads), one),
        "");
    EXPECT_EQ(support::difference(
                  tileArrays(GeomDataSource(), first, second, third, parts, runInOrder), one),
              "");
    EXPECT_EQ(support::difference(byHand(first, second, third, parts), one), "");
  }
}

TEST(TilingPartsTest, EqualOneCallOnRandomLists) {
  // Repeats within and across lists (a first-list wire at several
  // positions), mixed axes, ill-formed and same-axis wires, zeros,
  // negatives and the 32-bit extremes.
  model::WireGenerator gen(2028);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    expectPartsEqualOneCall(lists.first, lists.second, lists.third);
  }
}

TEST(TilingPartsTest, TheExecutorRunsAtMostParallelTasksAtOnce) {
  // Parts go to whichever task frees up: the executor is never asked for
  // more tasks than `parallel`, whatever the number of parts cut.
  const support::Lattice lattice(12, true);
  const TilingArrays one =
      tileArrays(GeomDataSource(), lattice.first, lattice.second, lattice.third);
  for (const std::size_t parallel : {std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
    std::size_t most = 0;
    const TaskExecutor counting = [&](std::size_t n, const std::function<void(std::size_t)>& task) {
      most = std::max(most, n);
      support::onThreads(n, task);
    };
    EXPECT_EQ(support::difference(tileArrays(GeomDataSource(), lattice.first, lattice.second,
                                             lattice.third, parallel, counting),
                                  one),
              "");
    EXPECT_EQ(most, parallel);
  }
}

TEST(TilingPartsTest, EqualOneCallOnFarFlungPointsAndLattices) {
  constexpr int values[] = {1, 2, 3, 1 << 30, INT_MAX - 1, INT_MAX};
  model::WireGenerator gen(11);
  support::DealtLists dealt(gen, values, 240);
  auto& lists = dealt.lists;
  lists[0].push_back(lists[0][3]);  // a first-list wire at two positions, in two parts
  lists[2].push_back(lists[0].front());
  expectPartsEqualOneCall(lists[0], lists[1], lists[2]);
  for (const bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled);
    const support::Lattice lattice(6, shuffled);
    expectPartsEqualOneCall(lattice.first, lattice.second, lattice.third);
    expectPartsEqualOneCall(lattice.second, lattice.first, lattice.first);
    // Mixed axes in the first list: every cell is found by two of its rows.
    WireList mixed = lattice.first;
    mixed.insert(mixed.end(), lattice.second.begin(), lattice.second.end());
    expectPartsEqualOneCall(mixed, lattice.third, lattice.second);
  }
}

// Cell (5, 2, 3), found by rows of both parts of a two-part plan.
struct SharedCellCase {
  GeomWire x23{1, 0, 2, 3};  // through the cell
  GeomWire y53{2, 5, 0, 3};  // through the cell
  GeomWire z52{3, 5, 2, 0};  // through the cell
  GeomWire z52again{4, 5, 2, 0};
  GeomWire x77{5, 0, 7, 7};
  GeomWire x88{6, 0, 8, 8};
  GeomWire z77{7, 7, 7, 0};
  GeomWire x99{8, 0, 9, 9};
};

// The parts' own cells (two rows a part) and the one shared cell, owned by
// part `owner`; the result against one call.
void expectOwner(const WireList& first, const WireList& second, const WireList& third,
                 std::size_t owner, const std::vector<std::int64_t>& cells) {
  const GeomDataSource source;
  const std::size_t parts = cells.size();
  const TilingPlan plan(first, second, third, parts);
  ASSERT_EQ(plan.end(0), 2U);
  std::vector<CountedPart> counted;
  std::vector<PartCounts> counts;
  for (std::size_t k = 0; k < parts; ++k) {
    counted.push_back(countPart(source, plan, k));
    counts.push_back(counted.back().counts());
  }
  const Coordinates cell{5, 2, 3};
  for (std::size_t k = 0; k < parts; ++k) {
    const PartCounts& c = counted[k].counts();
    EXPECT_EQ(c.cells, cells[k]) << k;
    const std::vector<SharedCell>& shared = c.shared;
    EXPECT_EQ(shared.size(), k == owner ? 1U : 0U) << k;
    if (k == owner && shared.size() == 1) {
      EXPECT_EQ(shared[0].point, cell);
    }
  }
  const PartNumbers numbers = numberParts(plan, counts);
  ASSERT_EQ(numbers.shared.size(), 1U);
  EXPECT_EQ(numbers.shared[0].point, cell);
  const TilingArrays one = tileArrays(source, first, second, third);
  EXPECT_EQ(numbers.shared[0].number,
            std::find(one.cells.begin(), one.cells.end(), cell) - one.cells.begin());
  std::vector<WrittenPart> written;
  for (std::size_t k = 0; k < parts; ++k) {
    written.push_back(writePart(plan, std::move(counted[k]), numbers));
  }
  EXPECT_EQ(support::difference(concatenateParts(plan, numbers, std::move(written)), one), "");
  EXPECT_EQ(
      support::difference(tileArrays(source, first, second, third, parts, support::onThreads), one),
      "");
}

TEST(TilingPartsTest, ASharedCellBelongsToTheEarliestPartWhoseRowFindsIt) {
  const SharedCellCase w;
  {
    SCOPED_TRACE("the earlier part owns it, though it reaches the cell last in its rows");
    // Part 0: x77 finds (7, 7, 7), then y53 finds the cell; part 1: x23
    // finds it in its first row.
    expectOwner({&w.x77, &w.y53, &w.x23, &w.x88}, {&w.z52, &w.z77}, {}, 0, {2, 0});
  }
  {
    SCOPED_TRACE("the later part owns it: the earlier part's wire through it meets no partner");
    // z52 of part 0 passes through the cell, but the one partner there,
    // z52again, runs along the same axis and crosses it nowhere: part 1's
    // x23 finds the cell first, part 2's y53 again.
    expectOwner({&w.z52, &w.x77, &w.x23, &w.x88, &w.y53, &w.x99}, {&w.z52again}, {&w.z77}, 1,
                {1, 1, 0});
  }
}

TEST(TilingPartsTest, AWireAtSeveralPositionsHasOneRowOfCells) {
  const support::Lattice lattice(4, true);
  WireList first = lattice.first;
  first.push_back(first[1]);                  // the same wire in the last part
  first.insert(first.begin() + 5, first[9]);  // and in the first
  WireList second = lattice.second;
  second.push_back(first[2]);  // a first-list wire as a partner too
  expectPartsEqualOneCall(first, second, lattice.third);
  expectPartsEqualOneCall(first, lattice.third, second);
}

TEST(TilingPartsTest, TheReadmeExampleRuns) {
  const support::Lattice lattice(5, true);
  const WireList& first = lattice.first;
  const WireList& second = lattice.second;
  const WireList& third = lattice.third;
  const GeomDataSource source;
  // As in README.md:
  const TilingPlan plan(first, second, third, 2);  // parts [plan.begin(k), plan.end(k))
  CountedPart a = countPart(source, plan, 0);      // anywhere, at once
  CountedPart b = countPart(source, plan, 1);
  const PartNumbers numbers = numberParts(plan, {a.counts(), b.counts()});  // plain records
  std::vector<WrittenPart> parts;
  parts.push_back(writePart(plan, std::move(a), numbers));  // where each was counted
  parts.push_back(writePart(plan, std::move(b), numbers));
  TilingArrays arrays = concatenateParts(plan, numbers, std::move(parts));
  // arrays equals tileArrays(source, first, second, third) in every part
  EXPECT_EQ(support::difference(arrays, tileArrays(source, first, second, third)), "");
}

TEST(TilingPartsTest, StepsRefuseWhatDoesNotFit) {
  const support::Lattice lattice(3);
  const GeomDataSource source;
  const TilingPlan plan(lattice.first, lattice.second, lattice.third, 3);
  EXPECT_EQ(plan.parts(), 3U);
  EXPECT_THROW((void)countPart(source, plan, 3), std::out_of_range);
  CountedPart a = countPart(source, plan, 0);
  CountedPart b = countPart(source, plan, 1);
  CountedPart c = countPart(source, plan, 2);
  EXPECT_THROW((void)numberParts(plan, {a.counts(), b.counts()}), std::invalid_argument);
  EXPECT_THROW((void)numberParts(plan, {b.counts(), a.counts(), c.counts()}),
               std::invalid_argument);
  const PartNumbers numbers = numberParts(plan, {a.counts(), b.counts(), c.counts()});
  // Numbers of another plan (two parts) fit no part of this one.
  const TilingPlan halves(lattice.first, lattice.second, lattice.third, 2);
  const PartNumbers other = numberParts(
      halves, {countPart(source, halves, 0).counts(), countPart(source, halves, 1).counts()});
  EXPECT_THROW((void)writePart(plan, std::move(c), other), std::invalid_argument);
  WrittenPart written = writePart(plan, std::move(a), numbers);
  EXPECT_THROW((void)writePart(plan, std::move(a), numbers), std::invalid_argument);
  std::vector<WrittenPart> some;
  some.push_back(std::move(written));
  EXPECT_THROW((void)concatenateParts(plan, numbers, std::move(some)), std::invalid_argument);
  // A plan of more parts than first-list wires has one per wire.
  EXPECT_EQ(TilingPlan(lattice.first, {}, {}, 100).parts(), lattice.first.size());
  EXPECT_EQ(TilingPlan({}, lattice.second, {}, 4).parts(), 1U);
}

TEST(TilingPartsTest, HookedCallsReportTheirPhasesAndStopWhenTold) {
  const support::Lattice lattice(16, true);
  WireList repeating = lattice.first;
  repeating.push_back(lattice.first[7]);
  const GeomDataSource source;
  const TilingPlan plan(lattice.first, lattice.second, lattice.third, 2);
  struct Case {
    const char* name;
    support::HookedCall call;
    std::vector<std::string> phases;
  };
  const Case cases[] = {
      {"3 parts in order",
       [&](const ProgressHook& h) {
         (void)tileArrays(source, lattice.first, lattice.second, lattice.third, 3, runInOrder, h);
       },
       {"tile", "write"}},
      {"5 parts on threads, a wire twice",
       [&](const ProgressHook& h) {
         (void)tileArrays(source, repeating, lattice.second, lattice.third, 5, support::onThreads,
                          h);
       },
       {"tile", "write"}},
      {"countPart", [&](const ProgressHook& h) { (void)countPart(source, plan, 1, h); }, {"tile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::expectHookContract(c.call, c.phases);
  }
  const ProgressHook goOn = [](const Progress&) { return true; };
  model::WireGenerator gen(5);
  for (int round = 0; round < 40; ++round) {
    const support::RandomLists lists(gen);
    EXPECT_EQ(support::difference(tileArrays(source, lists.first, lists.second, lists.third, 3,
                                             support::onThreads, goOn),
                                  tileArrays(source, lists.first, lists.second, lists.third)),
              "")
        << round;
  }
}

}  // namespace
}  // namespace Velmora
