// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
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

// The array form against the model, and the maps made from it against the
// model too.
void expectBothFormsMatchTheModel(const WireList& first, const WireList& second,
                                  const WireList& third) {
  // The model works from the lists alone and is computed once, so each form below is held to the
  // same independent answer. An empty string from the difference functions means agreement;
  // otherwise the text lands in the failure message.
  const model::ModelResult expected = model::modelTiling(first, second, third);
  const TilingArrays arrays = tileArrays(GeomDataSource(), first, second, third);
  const WireList lists[3] = {first, second, third};
  EXPECT_EQ(model::differenceOfArraysFromModel(arrays, lists, expected), "");
  // The lists are passed again because the arrays name wires only by their position, while the
  // maps refer to the wires themselves.
  const Tiling maps = Tiling::fromArrays(arrays, first, second, third);
  EXPECT_EQ(model::differenceFromModel(maps, expected), "");
  // Built in ranges on threads and spliced: the same maps.
  const Tiling spliced = Tiling::fromArrays(arrays, first, second, third, 5, support::onThreads);
  EXPECT_EQ(model::differenceFromModel(spliced, expected), "");
  EXPECT_TRUE(maps.get_listLengths() ==
              (Tiling::ListLengths{first.size(), second.size(), third.size()}));
}

TEST(TilingArraysTest, ThreeWiresInOneCellBothWays) {
  // The three wires meet pairwise at (5, 2, 3): x and y agree on z = 3, x and z on y = 2, y and z
  // on x = 5.
  const GeomWire x(1, 0, 2, 3);
  const GeomWire y(2, 5, 0, 3);
  const GeomWire z(3, 5, 2, 0);
  const TilingArrays a = tileArrays(GeomDataSource(), {&x}, {&y}, {&z});
  EXPECT_EQ(a.cells, (std::vector<Coordinates>{{5, 2, 3}}));
  // Each list has a single wire, and each wire meets its two partners in one point, so all three
  // lists read alike.
  for (const TilingArrays::List& list : a.lists) {
    // The points of wire r lie from offset r up to, but not including, offset r + 1. Here that is
    // 0 to 1: one point, although two partners pass through it.
    EXPECT_EQ(list.pointOffsets, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(list.points, (std::vector<Coordinates>{{5, 2, 3}}));
    EXPECT_EQ(list.cellOffsets, (std::vector<std::int64_t>{0, 1}));
    // Cells are named by their position in a.cells.
    EXPECT_EQ(list.cells, (std::vector<std::int32_t>{0}));
  }
  // Cell 0 owns entries 0 to 2 of the two arrays that follow, which run in parallel: one gives the
  // number of the list, the other the wire's position in it.
  EXPECT_EQ(a.cellWireOffsets, (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(a.cellWireLists, (std::vector<std::int8_t>{0, 1, 2}));
  EXPECT_EQ(a.cellWirePositions, (std::vector<std::int32_t>{0, 0, 0}));
  expectBothFormsMatchTheModel({&x}, {&y}, {&z});
}

TEST(TilingArraysTest, EmptyListsGiveOffsetsOnly) {
  const GeomWire x(1, 0, 2, 3);
  // One wire is listed twice, and each place in the list gets its own row.
  const TilingArrays a = tileArrays(GeomDataSource(), {&x, &x}, {}, {});
  EXPECT_TRUE(a.cells.empty());
  // Two rows need three offsets; all are zero because there is no partner to cross.
  EXPECT_EQ(a.lists[0].pointOffsets, (std::vector<std::int64_t>{0, 0, 0}));
  // A list without wires still has its leading 0, so the number of offsets is one more than the
  // number of rows.
  EXPECT_EQ(a.lists[1].pointOffsets, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(a.cellWireOffsets, (std::vector<std::int64_t>{0}));
  // Both partner lists hold the same wire, which is parallel to itself, so this gives no cell
  // either.
  expectBothFormsMatchTheModel({}, {&x}, {&x});
  expectBothFormsMatchTheModel({}, {}, {});
}

TEST(TilingArraysTest, MatchesTheModelOnRandomLists) {
  // Repeats within and across lists, ill-formed wires, zeros, negatives and
  // the 32-bit extremes, wires of one axis.
  model::WireGenerator gen(777);
  // Many small rounds from one generator; the trace gives the number of a failing round.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    expectBothFormsMatchTheModel(lists.first, lists.second, lists.third);
  }
}

TEST(TilingArraysTest, MatchesTheModelOnFarFlungPointsAndLattices) {
  // Small values lie beside ones at the top of the int range, so storage or keys that assume a
  // compact range of coordinates, or that add to one near INT_MAX, would give a wrong result.
  constexpr int values[] = {1, 2, 3, 1 << 30, INT_MAX - 1, INT_MAX};
  model::WireGenerator gen(5);
  support::DealtLists dealt(gen, values, 300);
  // A reference, so that the wire added next goes into the dealt lists themselves.
  auto& lists = dealt.lists;
  lists[2].push_back(lists[0].front());  // a wire in two lists
  expectBothFormsMatchTheModel(lists[0], lists[1], lists[2]);
  // The same lattice is run with and without shuffling, so the result may not depend on wires
  // arriving in a regular order.
  for (const bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled);
    const support::Lattice lattice(7, shuffled);
    expectBothFormsMatchTheModel(lattice.first, lattice.second, lattice.third);
    // The lists in other roles: y-wires first, x-wires twice as partners.
    expectBothFormsMatchTheModel(lattice.second, lattice.first, lattice.first);
  }
}

TEST(TilingArraysTest, MatchesTheModelOnRowsOfFewPointsFarApart) {
  // One axis in the first list, each row crossing partners at x = 1 and
  // x = 60 alone, every point met twice by its row: rows at the same x
  // find distinct cells, a row's second meeting its own.
  std::vector<GeomWire> wires;
  // Room for more than enough: 36 x-wires and 2 * 6 * 2 = 24 others make 60.
  wires.reserve(3 * 36);
  for (int a = 1; a <= 6; ++a) {
    for (int b = 1; b <= 6; ++b) {
      wires.emplace_back(0, 0, a, b);
    }
  }
  // The row (0, 2, 3) meets (1, 0, 3) and (1, 2, 0) at the one point (1, 2, 3), and likewise a
  // pair at (60, 2, 3). Nothing lies at the x values in between.
  for (const int x : {1, 60}) {
    for (int a = 1; a <= 6; ++a) {
      wires.emplace_back(0, x, 0, a);
      wires.emplace_back(0, x, a, 0);
    }
  }
  WireList first;
  WireList second;
  WireList third;
  // Pointers are taken only now that the vector has its final size; growing it further could move
  // the wires and leave the pointers dangling.
  for (const GeomWire& w : wires) {
    (w.x == 0 ? first : (w.y == 0 ? second : third)).push_back(&w);
  }
  expectBothFormsMatchTheModel(first, second, third);
  // With the partner lists swapped, the other wire of each pair is the first to meet a point.
  expectBothFormsMatchTheModel(first, third, second);
}

TEST(TilingArraysTest, CreateCellIsTheMapsOfTheArrays) {
  const support::Lattice lattice(6, true);
  Tiling probed;
  // This fills an existing object by way of a source, while fromArrays below returns a new one.
  // Both must describe the same tiling.
  probed.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third);
  const Tiling made =
      Tiling::fromArrays(tileArrays(GeomDataSource(), lattice.first, lattice.second, lattice.third),
                         lattice.first, lattice.second, lattice.third);
  EXPECT_EQ(made.get_firstWirePoints(), probed.get_firstWirePoints());
  EXPECT_EQ(made.get_thirdWirePoints(), probed.get_thirdWirePoints());
  // Must stop the test on a mismatch, because the loop below indexes both vectors up to the size
  // of the first.
  ASSERT_EQ(made.get_cells().size(), probed.get_cells().size());
  for (std::size_t c = 0; c < made.get_cells().size(); ++c) {
    EXPECT_EQ(made.get_cells()[c].get_coord(), probed.get_cells()[c].get_coord());
    // The map is keyed by the address of a cell in its own tiling, so each side is looked up with
    // its own cell. The wires found can be compared directly, as both tilings were made from the
    // same lattice.
    EXPECT_EQ(made.get_cellToWires().at(&made.get_cells()[c]),
              probed.get_cellToWires().at(&probed.get_cells()[c]));
  }
}

TEST(TilingArraysTest, ChunkedAndJoinedEqualOneCall) {
  model::WireGenerator gen(31);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    // The model is computed once a round, since the number of chunks must not show in the result.
    const model::ModelResult expected = model::modelTiling(lists.first, lists.second, lists.third);
    const WireList all[3] = {lists.first, lists.second, lists.third};
    // One chunk is the plain case, three split the lists, and forty can leave more chunks than
    // there are rows to share out.
    for (const std::size_t chunks : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
      const TilingArrays chunked = tileArraysInChunks(GeomDataSource(), lists.first, lists.second,
                                                      lists.third, chunks, support::onThreads);
      EXPECT_EQ(model::differenceOfArraysFromModel(chunked, all, expected), "") << chunks;
    }
  }
}

TEST(TilingArraysTest, JoinedChunksOfDistinctWiresEqualOneCall) {
  // Each wire its own object, as the Python package's rows are: arrays name
  // positions, so only then can a join of chunks made anywhere equal one
  // call. Ill-formed wires, zeros, negatives and the extremes stay in.
  model::WireGenerator gen(37);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Owns the wires of this round; the lists only point into it.
    std::vector<GeomWire> pool;
    WireList lists[3];
    for (WireList& list : lists) {
      // A list gets 0 to 19 places, null until the loop below fills them.
      list.resize(gen.engine()() % 20);
    }
    // Three lists of at most 19 wires need 57 places. The reserve therefore keeps emplace_back
    // from reallocating, which would invalidate the pointers already stored in the lists.
    pool.reserve(60);
    for (WireList& list : lists) {
      for (const GeomWire*& w : list) {
        const Coordinates c = gen.wire();
        pool.emplace_back(0, c.x, c.y, c.z);
        w = &pool.back();
      }
    }
    const model::ModelResult expected = model::modelTiling(lists[0], lists[1], lists[2]);
    // Chunks made anywhere, checked and joined.
    const auto cut = static_cast<std::ptrdiff_t>(lists[0].size() / 2);
    // Only the first list is split: 7 wires go 3 and 4, and a single wire leaves the first part
    // without rows. The partner lists go whole to both parts. The same point can turn up in both,
    // as when (0, 2, 3) in one part and (5, 0, 3) in the other meet the partner (5, 2, 0) at (5,
    // 2, 3), and the join must then make one cell of it.
    const std::vector<TilingArrays> parts = {
        tileArrays(GeomDataSource(), WireList(lists[0].begin(), lists[0].begin() + cut), lists[1],
                   lists[2]),
        tileArrays(GeomDataSource(), WireList(lists[0].begin() + cut, lists[0].end()), lists[1],
                   lists[2])};
    // The amount of parallel work must not show in the joined arrays.
    for (const std::size_t parallel : {std::size_t{1}, std::size_t{4}}) {
      const TilingArrays joined = joinArrays(parts, parallel, support::onThreads);
      EXPECT_EQ(model::differenceOfArraysFromModel(joined, lists, expected), "") << parallel;
    }
    // The other form of joinArrays takes pointers to the parts, which must therefore outlive the
    // call.
    const std::vector<const TilingArrays*> shared = {&parts[0], &parts[1]};
    EXPECT_EQ(
        model::differenceOfArraysFromModel(joinArrays(shared, 2, runInOrder), lists, expected), "");
    // What tileArrays makes must pass the check, whatever wires went into it, or the refusals
    // tested elsewhere would mean little.
    for (const TilingArrays& part : parts) {
      EXPECT_NO_THROW(checkArrays(part, "part"));
    }
  }
}

TEST(TilingArraysTest, JoinAndCheckRefuseWhatNoTilingGives) {
  const support::Lattice lattice(3);
  const auto half = static_cast<std::ptrdiff_t>(lattice.first.size() / 2);
  // Two sound parts to begin with, so that the single entry changed next is the only reason for a
  // refusal.
  std::vector<TilingArrays> parts = {
      tileArrays(GeomDataSource(), WireList(lattice.first.begin(), lattice.first.begin() + half),
                 lattice.second, lattice.third),
      tileArrays(GeomDataSource(), WireList(lattice.first.begin() + half, lattice.first.end()),
                 lattice.second, lattice.third)};
  parts[1].lists[0].cells[0] = 1000;  // a cell that chunk 1 does not have
  try {
    (void)joinArrays(parts, 2, runInOrder);
    // Reached only if nothing was thrown. It records a failure and lets the test go on to the next
    // check.
    ADD_FAILURE() << "a bad chunk was joined";
  } catch (const std::invalid_argument& e) {
    // Calling rfind with position 0 tests whether the text begins with the prefix. The prefix
    // names the bad chunk by its place in the vector, counted from 0, and then the array at fault;
    // the wording after it is left free.
    EXPECT_EQ(std::string(e.what()).rfind("join: chunk 1: lists[0].cells: ", 0), 0U) << e.what();
  }
  try {
    checkArrays(parts[1], "chunks.npz");
    ADD_FAILURE() << "a bad result passed";
  } catch (const std::invalid_argument& e) {
    // A direct check opens its message with the name that the caller passed in, so the user can
    // tell which input was bad.
    EXPECT_EQ(std::string(e.what()).rfind("chunks.npz: lists[0].cells: ", 0), 0U) << e.what();
  }
  // Joining nothing is not an error and gives a tiling without rows. The vector type is spelled
  // out because joinArrays also accepts pointers, and bare braces would not say which is meant.
  const TilingArrays none = joinArrays(std::vector<TilingArrays>{}, 1, runInOrder);
  EXPECT_TRUE(none.cells.empty());
  EXPECT_EQ(none.lists[2].pointOffsets, (std::vector<std::int64_t>{0}));
}

TEST(TilingArraysTest, HookedCallsReportTheirPhasesAndStopWhenTold) {
  // 256 rows a list: a few reports a piece, a few pieces.
  const support::Lattice lattice(16, true);
  const WireList& first = lattice.first;
  const WireList& second = lattice.second;
  const WireList& third = lattice.third;
  WireList repeating = first;  // a wire twice: the pieces cannot be joined as arrays
  // The copy goes at the end, far from the original at position 7.
  repeating.push_back(first[7]);
  const auto half = static_cast<std::ptrdiff_t>(first.size() / 2);
  const std::vector<TilingArrays> parts = {
      tileArrays(GeomDataSource(), WireList(first.begin(), first.begin() + half), second, third),
      tileArrays(GeomDataSource(), WireList(first.begin() + half, first.end()), second, third)};
  // Points into parts, which lives until the end of the test, as do the lists that the lambdas
  // below capture by reference.
  const std::vector<const TilingArrays*> shared = {&parts[0], &parts[1]};
  const GeomDataSource source;
  struct Case {
    const char* name;
    support::HookedCall call;
    // The phases that the call is expected to report. Tiling in a single chunk has no separate
    // writing phase, while several chunks, or a wire listed twice, add one.
    std::vector<std::string> phases;
  };
  const Case cases[] = {
      {"tileArraysInChunks, one chunk",
       [&](const ProgressHook& h) {
         (void)tileArraysInChunks(source, first, second, third, 1, runInOrder, h);
       },
       {"tile"}},
      {"tileArraysInChunks, 3 chunks in order",
       [&](const ProgressHook& h) {
         (void)tileArraysInChunks(source, first, second, third, 3, runInOrder, h);
       },
       {"tile", "write"}},
      {"tileArraysInChunks, 5 chunks on threads",
       [&](const ProgressHook& h) {
         (void)tileArraysInChunks(source, first, second, third, 5, support::onThreads, h);
       },
       {"tile", "write"}},
      {"tileArraysInChunks, a first-list wire twice",
       [&](const ProgressHook& h) {
         (void)tileArraysInChunks(source, repeating, second, third, 4, support::onThreads, h);
       },
       {"tile", "write"}},
      {"joinArrays on threads",
       [&](const ProgressHook& h) { (void)joinArrays(parts, 3, support::onThreads, h); },
       {"join"}},
      {"joinArrays of pointers, in order",
       [&](const ProgressHook& h) { (void)joinArrays(shared, 1, runInOrder, h); },
       {"join"}},
      {"checkArrays", [&](const ProgressHook& h) { checkArrays(parts[1], "part", h); }, {"check"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry point goes through the same contract check, so a new hooked function needs only a
    // row in the table.
    support::expectHookContract(c.call, c.phases);
  }
  // Stopped as the writing begins, the counted parts go with the Cancelled.
  bool writing = false;
  try {
    (void)tileArraysInChunks(source, first, second, third, 3, support::onThreads,
                             [&](const Progress& p) {
                               // Set on each report before the answer is given. The hook returns
                               // true through the tiling and false at the first report of the
                               // writing phase.
                               writing = std::string(p.phase) == "write";
                               return !writing;
                             });
    // Reached only if the call ran to its end despite the false answer.
    ADD_FAILURE() << "not stopped";
  } catch (const Cancelled& stop) {
    // Shows that the stop came from a report of the writing phase and not from an earlier one.
    EXPECT_TRUE(writing);
    EXPECT_NE(stop.remains(), nullptr);
  }
}

TEST(TilingArraysTest, AHookThatGoesOnChangesNoResult) {
  // The least a hook can do: it asks for no stop, so whatever differs below would come from the
  // hooked path itself.
  const ProgressHook goOn = [](const Progress&) { return true; };
  model::WireGenerator gen(43);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    for (const std::size_t chunks : {std::size_t{1}, std::size_t{3}, std::size_t{30}}) {
      const TilingArrays plain = tileArraysInChunks(GeomDataSource(), lists.first, lists.second,
                                                    lists.third, chunks, support::onThreads);
      const TilingArrays hooked = tileArraysInChunks(GeomDataSource(), lists.first, lists.second,
                                                     lists.third, chunks, support::onThreads, goOn);
      // Two results of the same call are compared with each other here; other tests hold the
      // unhooked one against the model.
      EXPECT_EQ(support::difference(plain, hooked), "") << chunks;
    }
    // Chunks of rows of their own, so that they can be joined.
    support::Rows rows;
    const WireList* const all[3] = {&lists.first, &lists.second, &lists.third};
    for (int l = 0; l < 3; ++l) {
      for (const GeomWire* w : *all[l]) {
        // Copies the wire itself, not the pointer. A wire that stands twice in a list thus becomes
        // two objects, which joining needs because arrays know wires by position alone.
        rows.rows[l].push_back(*w);
      }
    }
    // For 12 rows the two numbers are 4 and 6. For one row or none both are 0, so short lists try
    // the degenerate case as well.
    const support::ArrayChunks chunks(rows, {rows.rows[0].size() / 3, rows.rows[0].size() / 2});
    const TilingArrays plain = joinArrays(chunks.arrays, 2, support::onThreads);
    EXPECT_EQ(support::difference(plain, joinArrays(chunks.arrays, 2, support::onThreads, goOn)),
              "");
    // A hook that goes on must not make the check throw, neither for the arrays nor as a
    // cancellation.
    EXPECT_NO_THROW(checkArrays(plain, "joined", goOn));
  }
}

}  // namespace
}  // namespace Velmora
