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

// The steps of a three-part plan of a lattice of side 3, each part counted,
// numbered and written: parts of equal size (three rows of three cells).
struct ThreeParts {
  support::Lattice lattice{3};
  GeomDataSource source;
  TilingPlan plan{lattice.first, lattice.second, lattice.third, 3};
  std::vector<CountedPart> counted;
  std::vector<PartCounts> counts;
  PartNumbers numbers;
  std::vector<WrittenPart> written;

  ThreeParts() {
    for (std::size_t k = 0; k < plan.parts(); ++k) {
      counted.push_back(countPart(source, plan, k));
      counts.push_back(counted.back().counts());
    }
    numbers = numberParts(plan, counts);
    for (std::size_t k = 0; k < plan.parts(); ++k) {
      written.push_back(writePart(plan, countPart(source, plan, k), numbers));
    }
  }
};

TEST(TilingPartsTest, StepsRefuseWhatDoesNotFit) {
  // Each case spoils one input of one step of a fresh ThreeParts.
  struct Case {
    const char* name;
    std::function<void(ThreeParts&)> call;  // must throw std::invalid_argument
  };
  const auto claimedTwice = [](ThreeParts& s) {
    // A cell that part 0 owns, claimed by part 1 as well.
    const SharedCell cell{s.written[0].cells.front(), 0};
    s.counts[0].shared.push_back(cell);
    s.counts[1].shared.push_back(cell);
  };
  const Case cases[] = {
      {"numberParts: counts of two parts for a plan of three",
       [](ThreeParts& s) {
         (void)numberParts(s.plan, {s.counts[0], s.counts[1]});
       }},
      {"numberParts: counts out of order",
       [](ThreeParts& s) {
         (void)numberParts(s.plan, {s.counts[1], s.counts[0], s.counts[2]});
       }},
      {"numberParts: two parts claim one cell",
       [&](ThreeParts& s) {
         claimedTwice(s);
         (void)numberParts(s.plan, s.counts);
       }},
      {"numberPartsForWriters: two parts claim one cell",
       [&](ThreeParts& s) {
         claimedTwice(s);
         (void)numberPartsForWriters(s.plan, s.counts);
       }},
      {"writePart: numbers of a plan of two parts",
       [](ThreeParts& s) {
         const TilingPlan halves(s.lattice.first, s.lattice.second, s.lattice.third, 2);
         const PartNumbers other = numberParts(halves, {countPart(s.source, halves, 0).counts(),
                                                        countPart(s.source, halves, 1).counts()});
         (void)writePart(s.plan, std::move(s.counted[2]), other);
       }},
      {"writePart: a part counted under another plan of lists as long",
       [](ThreeParts& s) {
         // The same lattice shuffled: its parts have as many cells and
         // cells' wires as this plan's, and other rows.
         const support::Lattice shuffled(3, true);
         const TilingPlan other(shuffled.first, shuffled.second, shuffled.third, 3);
         (void)writePart(s.plan, countPart(s.source, other, 1), s.numbers);
       }},
      {"writePart: a part written already",
       [](ThreeParts& s) {
         (void)writePart(s.plan, std::move(s.counted[0]), s.numbers);
         (void)writePart(s.plan, std::move(s.counted[0]), s.numbers);
       }},
      {"writePart: numbers that start the part one cell late (and give it one fewer)",
       [](ThreeParts& s) {
         ++s.numbers.firstCell[1];
         (void)writePart(s.plan, std::move(s.counted[1]), s.numbers);
       }},
      {"writePart: numbers that give the part one cell's wire more",
       [](ThreeParts& s) {
         ++s.numbers.firstCellWire[2];
         (void)writePart(s.plan, std::move(s.counted[1]), s.numbers);
       }},
      {"concatenateParts: one part of three",
       [](ThreeParts& s) {
         s.written.resize(1);
         (void)concatenateParts(s.plan, s.numbers, std::move(s.written));
       }},
      {"concatenateParts: two parts of equal size swapped",
       [](ThreeParts& s) {
         const WrittenPart &a = s.written[0], &b = s.written[1];
         ASSERT_EQ(a.cells.size(), b.cells.size());
         ASSERT_EQ(a.cellWireLists.size(), b.cellWireLists.size());
         for (int l = 0; l < 3; ++l) {
           ASSERT_EQ(a.points[l].size(), b.points[l].size());
           ASSERT_EQ(a.cellNumbers[l].size(), b.cellNumbers[l].size());
         }
         std::swap(s.written[0], s.written[1]);
         (void)concatenateParts(s.plan, s.numbers, std::move(s.written));
       }},
      {"concatenateParts: a part one point short of its counts",
       [](ThreeParts& s) {
         ASSERT_FALSE(s.written[1].points[2].empty());
         s.written[1].points[2].pop_back();
         (void)concatenateParts(s.plan, s.numbers, std::move(s.written));
       }},
      {"concatenateParts: numbers whose segments of a row run backwards",
       [](ThreeParts& s) {
         // Part 2's segment of row 0 of the second list starts before part
         // 1's, that of row 1 as much later: each part's total is kept.
         std::vector<std::int64_t>& starts = s.numbers.pointStarts[1];
         const std::size_t n = s.lattice.second.size();
         const std::int64_t back = starts[2 * n] - starts[n] + 1;
         starts[2 * n] -= back;
         starts[2 * n + 1] += back;
         (void)concatenateParts(s.plan, s.numbers, std::move(s.written));
       }},
      {"concatenateParts: a part one cell number longer than its counts",
       [](ThreeParts& s) {
         s.written[2].cellNumbers[1].push_back(0);
         (void)concatenateParts(s.plan, s.numbers, std::move(s.written));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeParts s;
    EXPECT_THROW(c.call(s), std::invalid_argument);
  }
  ThreeParts s;
  EXPECT_EQ(s.plan.parts(), 3U);
  EXPECT_THROW((void)countPart(s.source, s.plan, 3), std::out_of_range);
  // A refused part or list of parts is left as it was, to go on with.
  PartNumbers late = s.numbers;
  ++late.firstCell[1];
  EXPECT_THROW((void)writePart(s.plan, std::move(s.counted[1]), late), std::invalid_argument);
  std::vector<WrittenPart> parts = s.written;
  parts[1] = writePart(s.plan, std::move(s.counted[1]), s.numbers);
  std::swap(parts[0], parts[1]);
  EXPECT_THROW((void)concatenateParts(s.plan, s.numbers, std::move(parts)), std::invalid_argument);
  ASSERT_EQ(parts.size(), 3U);
  std::swap(parts[0], parts[1]);
  EXPECT_EQ(
      support::difference(concatenateParts(s.plan, s.numbers, std::move(parts)),
                          tileArrays(s.source, s.lattice.first, s.lattice.second, s.lattice.third)),
      "");
  // A plan of more parts than first-list wires has one per wire.
  EXPECT_EQ(TilingPlan(s.lattice.first, {}, {}, 100).parts(), s.lattice.first.size());
  EXPECT_EQ(TilingPlan({}, s.lattice.second, {}, 4).parts(), 1U);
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
