// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HookLog.h"
#include "Lattice.h"
#include "RandomLists.h"
#include "ThreadExecutor.h"
#include "TilingModel.h"

namespace Velmora {
namespace {

using WireList = std::vector<const GeomWire*>;

// Tiles `first` cut at `cuts` (ascending positions) into chunks, with the
// same second and third lists.
std::vector<Tiling> tileChunks(const WireList& first, const std::vector<std::size_t>& cuts,
                               const WireList& second, const WireList& third) {
  std::vector<Tiling> chunks;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t to = k < cuts.size() ? cuts[k] : first.size();
    chunks.emplace_back();
    chunks.back().CreateCell(GeomDataSource(),
                             WireList(first.begin() + static_cast<std::ptrdiff_t>(from),
                                      first.begin() + static_cast<std::ptrdiff_t>(to)),
                             second, third);
    from = to;
  }
  return chunks;
}

// Joins the chunks of `first` cut at `cuts` and checks the result against the
// model of one tiling over the whole list, and that the chunks are consumed.
void expectJoinMatches(const WireList& first, const std::vector<std::size_t>& cuts,
                       const WireList& second, const WireList& third) {
  std::vector<Tiling> chunks = tileChunks(first, cuts, second, third);
  const Tiling joined = Tiling::join(std::move(chunks));
  EXPECT_EQ(model::differenceFromModel(joined, model::modelTiling(first, second, third)), "");
  EXPECT_TRUE(joined.get_listLengths() ==
              (Tiling::ListLengths{first.size(), second.size(), third.size()}));
  for (const Tiling& chunk : chunks) {
    EXPECT_TRUE(chunk.get_cells().empty());
    EXPECT_TRUE(chunk.get_cellToWires().empty());
    EXPECT_TRUE(chunk.get_wireToCells().empty());
    EXPECT_TRUE(chunk.get_firstWirePoints().empty());
    EXPECT_TRUE(chunk.get_secondWirePoints().empty());
  }
}

TEST(TilingJoinTest, EqualsOneTilingOnRandomListsAndSplits) {
  model::WireGenerator gen(777);
  std::mt19937& rng = gen.engine();
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    const WireList& first = lists.first;
    // Up to four cuts anywhere, repeats allowed: empty chunks, chunks
    // without crossings, and one chunk holding the whole list all occur.
    std::vector<std::size_t> cuts(rng() % 5);
    for (std::size_t& cut : cuts) {
      cut = rng() % (first.size() + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    expectJoinMatches(first, cuts, lists.second, lists.third);
  }
}

TEST(TilingJoinTest, EqualsOneTilingOnALatticeInBothOrders) {
  for (const bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled);
    const support::Lattice lattice(6, shuffled);
    expectJoinMatches(lattice.first, {5, 6, 20}, lattice.second, lattice.third);
  }
}

TEST(TilingJoinTest, ALatticeWithSomeOfItsWiresAgainInLaterChunks) {
  // Later chunks find some of a large chunk's cells again: the cells'
  // wires of a few finds among many (one wire's 8 of 512 cells), of more,
  // and of all the cells of a chunk.
  const support::Lattice lattice(8);
  const std::size_t n = lattice.first.size();
  const struct {
    std::vector<std::size_t> again;  // lattice.first positions appended
    std::vector<std::size_t> cuts;
  } cases[] = {
      {{7}, {n}}, {{7, 30, 7}, {n}}, {{7, 30, 7}, {n, n + 1}}, {{7, 30, 7}, {n - 2, n + 2}}};
  for (const auto& c : cases) {
    WireList first = lattice.first;
    for (const std::size_t i : c.again) {
      first.push_back(lattice.first[i]);
    }
    expectJoinMatches(first, c.cuts, lattice.second, lattice.third);
  }
}

TEST(TilingJoinTest, WiresStandingInSeveralListsAndChunks) {
  // The same wires at several first-list positions in different chunks, and
  // in the partner lists too, so that chunks find the same cells with the
  // same and with different wires.
  const GeomWire x(1, 0, 2, 3), xTwin(2, 0, 2, 3), y(3, 5, 0, 3), z(4, 5, 2, 0), z2(5, 7, 2, 0);
  const WireList first = {&x, &y, &xTwin, &x, &z, &y, &x};
  const WireList second = {&y, &x, &z2, &y};
  const WireList third = {&z, &x, &z2, &z};
  for (const std::vector<std::size_t>& cuts :
       {std::vector<std::size_t>{1, 3, 5}, {0, 7}, {2}, {1, 2, 3, 4, 5, 6}}) {
    expectJoinMatches(first, cuts, second, third);
  }
}

TEST(TilingJoinTest, NoChunkOrOneChunk) {
  std::vector<Tiling> none;
  const Tiling empty = Tiling::join(std::move(none));
  EXPECT_TRUE(empty.get_cells().empty());
  EXPECT_TRUE(empty.get_listLengths() == Tiling::ListLengths{});

  const support::Lattice lattice(3);
  expectJoinMatches(lattice.first, {}, lattice.second, lattice.third);
}

TEST(TilingJoinTest, RefusesChunksOfOtherListsAndChangesNothing) {
  const support::Lattice lattice(3);
  // The last chunk tiled with a shorter second, then a shorter third list.
  for (const bool third : {false, true}) {
    SCOPED_TRACE(third ? "third list" : "second list");
    const WireList& longer = third ? lattice.third : lattice.second;
    const WireList shorter(longer.begin(), longer.end() - 1);
    const WireList& second = third ? lattice.second : shorter;
    const WireList& thirdList = third ? shorter : lattice.third;
    std::vector<Tiling> chunks(3);
    chunks[0].CreateCell(GeomDataSource(), {lattice.first[0]}, lattice.second, lattice.third);
    chunks[1].CreateCell(GeomDataSource(), {lattice.first[1]}, lattice.second, lattice.third);
    chunks[2].CreateCell(GeomDataSource(), {lattice.first[2]}, second, thirdList);
    try {
      (void)Tiling::join(std::move(chunks));
      ADD_FAILURE() << "join accepted chunks of different lists";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("chunk 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(model::differenceFromModel(
                  chunks[1], model::modelTiling({lattice.first[1]}, lattice.second, lattice.third)),
              "");
    EXPECT_EQ(model::differenceFromModel(chunks[2],
                                         model::modelTiling({lattice.first[2]}, second, thirdList)),
              "");
  }
}

TEST(TilingJoinTest, CopyMoveAndSwapCarryTheListLengths) {
  const support::Lattice lattice(2);
  Tiling t;
  t.CreateCell(GeomDataSource(), lattice.first, lattice.second, {});
  const Tiling::ListLengths lengths{4, 4, 0};
  EXPECT_TRUE(t.get_listLengths() == lengths);
  const Tiling copy(t);
  EXPECT_TRUE(copy.get_listLengths() == lengths);
  Tiling other;
  other.swap(t);
  EXPECT_TRUE(other.get_listLengths() == lengths);
  EXPECT_TRUE(t.get_listLengths() == Tiling::ListLengths{});
  const Tiling moved(std::move(other));
  EXPECT_TRUE(moved.get_listLengths() == lengths);
  EXPECT_TRUE(other.get_listLengths() == Tiling::ListLengths{});  // NOLINT(bugprone-use-after-move)
  // An empty first list still records the partners' lengths, so that such
  // a chunk joins with the others.
  t.CreateCell(GeomDataSource(), {}, lattice.second, lattice.third);
  EXPECT_TRUE(t.get_listLengths() == (Tiling::ListLengths{0, 4, 4}));
}

TEST(ParallelTilingTest, ChunksOnThreadsEqualOneTiling) {
  const support::Lattice lattice(5, true);
  const auto threads = [](std::size_t n, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < n; ++k) {
      pool.emplace_back(task, k);
    }
    for (std::thread& t : pool) {
      t.join();
    }
  };
  const auto expected = model::modelTiling(lattice.first, lattice.second, lattice.third);
  for (const std::size_t chunks : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
    SCOPED_TRACE(chunks);
    const Tiling onThreads = tileInChunks(GeomDataSource(), lattice.first, lattice.second,
                                          lattice.third, chunks, threads);
    EXPECT_EQ(model::differenceFromModel(onThreads, expected), "");
    const Tiling inOrder = tileInChunks(GeomDataSource(), lattice.first, lattice.second,
                                        lattice.third, chunks, runInOrder);
    EXPECT_EQ(model::differenceFromModel(inOrder, expected), "");
  }
}

TEST(ParallelTilingTest, ChunksOfRandomListsEqualOneTiling) {
  // Lists as drawn (wires repeat, so the pieces are joined as tilings), and
  // with the first list's wires copied to objects of their own (same
  // points, distinct wires, so the pieces are joined as arrays).
  model::WireGenerator gen(23);
  for (int round = 0; round < 120; ++round) {
    const support::RandomLists lists(gen);
    std::vector<GeomWire> own;
    own.reserve(lists.first.size());
    std::vector<const GeomWire*> distinct;
    for (const GeomWire* w : lists.first) {
      own.push_back(*w);
      distinct.push_back(&own.back());
    }
    const std::vector<const GeomWire*>* const firsts[] = {&lists.first, &distinct};
    for (const std::vector<const GeomWire*>* first : firsts) {
      const auto expected = model::modelTiling(*first, lists.second, lists.third);
      for (const std::size_t chunks : {std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << chunks << " chunks, "
                                        << (first == &distinct ? "distinct" : "as drawn"));
        EXPECT_EQ(model::differenceFromModel(tileInChunks(GeomDataSource(), *first, lists.second,
                                                          lists.third, chunks, support::onThreads),
                                             expected),
                  "");
        // A hook that always goes on changes nothing.
        EXPECT_EQ(model::differenceFromModel(
                      tileInChunks(GeomDataSource(), *first, lists.second, lists.third, chunks,
                                   support::onThreads, [](const Progress&) { return true; }),
                      expected),
                  "");
      }
    }
  }
}

TEST(ParallelTilingTest, AHookReportsEveryPhaseAndStopsTheCall) {
  const support::Lattice lattice(16, true);
  WireList repeating = lattice.first;  // a wire twice, in two parts
  repeating.push_back(lattice.first[3]);
  const GeomDataSource source;
  const auto chunked = [&](const WireList& first, std::size_t chunks, const TaskExecutor& run) {
    return [&, chunks, run](const ProgressHook& h) {
      (void)tileInChunks(source, first, lattice.second, lattice.third, chunks, run, h);
    };
  };
  struct Case {
    const char* name;
    support::HookedCall call;
    std::vector<std::string> phases;
  };
  const Case cases[] = {
      // One chunk is CreateCell's, on the calling thread, and reports too.
      {"one chunk", chunked(lattice.first, 1, runInOrder), {"tile", "maps"}},
      {"3 chunks in order", chunked(lattice.first, 3, runInOrder), {"tile", "write", "maps"}},
      {"5 chunks on threads",
       chunked(lattice.first, 5, support::onThreads),
       {"tile", "write", "maps"}},
      {"a first-list wire twice, on threads",
       chunked(repeating, 4, support::onThreads),
       {"tile", "write", "maps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::expectHookContract(c.call, c.phases);
  }
}

}  // namespace
}  // namespace Velmora
