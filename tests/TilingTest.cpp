// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <vector>

#include "HookLog.h"
#include "Lattice.h"
#include "RandomLists.h"
#include "ThreadExecutor.h"
#include "TilingModel.h"

namespace Velmora {
namespace {

using WireList = std::vector<const GeomWire*>;
using PointMap = Tiling::PointMap;
using model::ModelResult;
using model::modelTiling;

// The difference arrives as text, so a failed comparison prints what differenceFromModel found
// rather than a bare false. As an EXPECT it lets the calling test go on.
void expectMatchesModel(const Tiling& t, const ModelResult& m) {
  EXPECT_EQ(model::differenceFromModel(t, m), "");
}

// Looks at the three point maps, the cells and both directions of the cell-wire relation, so an
// entry left over from an earlier result shows wherever it stayed.
void expectEmpty(const Tiling& t) {
  EXPECT_TRUE(t.get_firstWirePoints().empty());
  EXPECT_TRUE(t.get_secondWirePoints().empty());
  EXPECT_TRUE(t.get_thirdWirePoints().empty());
  EXPECT_TRUE(t.get_cells().empty());
  EXPECT_TRUE(t.get_cellToWires().empty());
  EXPECT_TRUE(t.get_wireToCells().empty());
}

// Three wires that all meet in the cell (5, 2, 3): the x-wire (0, 2, 3), the
// y-wire (5, 0, 3) and the z-wire (5, 2, 0).
class TilingTest : public ::testing::Test {
 protected:
  // The first argument is not part of the position. Among the other three, the zero marks the axis
  // the wire runs along, and two wires on different axes cross when their common fixed coordinate
  // agrees: x and y share z = 3 and meet at (5, 2, 3), x and z share y = 2 and meet there too.
  const GeomWire x{1, 0, 2, 3};
  const GeomWire y{2, 5, 0, 3};
  const GeomWire z{3, 5, 2, 0};
};

TEST_F(TilingTest, ThreeWiresMeetingInOneCell) {
  Tiling t;
  t.CreateCell(GeomDataSource(), {&x}, {&y}, {&z});
  const Coordinates cell{5, 2, 3};
  // A point map goes from a position in its list to the points of the wire there, so one wire per
  // list gives the single key 0.
  EXPECT_EQ(t.get_firstWirePoints(), (PointMap{{0, {cell}}}));
  EXPECT_EQ(t.get_secondWirePoints(), (PointMap{{0, {cell}}}));
  EXPECT_EQ(t.get_thirdWirePoints(), (PointMap{{0, {cell}}}));
  ASSERT_EQ(t.get_cells().size(), 1U);
  // Both relation maps refer to cells by their address inside get_cells(), so lookups need a
  // pointer to the stored element; a copy of the cell would not be found.
  const GeomCell* c = &t.get_cells()[0];
  EXPECT_EQ(c->get_coord(), cell);
  EXPECT_EQ(t.get_cellToWires().at(c), (WireList{&x, &y, &z}));
  for (const GeomWire* w : {&x, &y, &z}) {
    EXPECT_EQ(t.get_wireToCells().at(w), std::vector<const GeomCell*>{c});
  }
}

TEST_F(TilingTest, RepeatsInTheListsFollowTheirRules) {
  const GeomWire yTwin(4, 5, 0, 3);  // same lattice wire as y, another object
  const Coordinates cell{5, 2, 3};
  // The first list is {&x} in each case. A second-list repeat puts the point into the first wire's
  // row again, while a third-list wire adds it only if the row lacks it. The second and third maps
  // keep one key per list position, repeated or not. A cell names a wire object once, and tells
  // objects apart by address, not by coordinates.
  struct Case {
    const char* name;
    WireList second, third;
    PointMap first, secondPoints, thirdPoints;
    WireList wiresOfCell;
  } const cases[] = {
      // clang-format off
      {"same wire twice in second", {&y, &y}, {},
       {{0, {cell, cell}}}, {{0, {cell}}, {1, {cell}}}, {}, {&x, &y}},
      {"same wire twice in third", {}, {&z, &z},
       {{0, {cell}}}, {}, {{0, {cell}}, {1, {cell}}}, {&x, &z}},
      {"same wire in second and third", {&y}, {&y},
       {{0, {cell}}}, {{0, {cell}}}, {{0, {cell}}}, {&x, &y}},
      {"twin objects are two wires", {&y, &yTwin}, {&z},
       {{0, {cell, cell}}}, {{0, {cell}}, {1, {cell}}}, {{0, {cell}}}, {&x, &y, &yTwin, &z}},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tiling t;
    t.CreateCell(GeomDataSource(), {&x}, c.second, c.third);
    EXPECT_EQ(t.get_firstWirePoints(), c.first);
    EXPECT_EQ(t.get_secondWirePoints(), c.secondPoints);
    EXPECT_EQ(t.get_thirdWirePoints(), c.thirdPoints);
    ASSERT_EQ(t.get_cells().size(), 1U);
    EXPECT_EQ(t.get_cellToWires().at(&t.get_cells()[0]), c.wiresOfCell);
  }
}

TEST_F(TilingTest, AThirdListRepeatOfTheLastOfManyPointsIsLeftOut) {
  // First wire (0, 1, 1) crosses y-wires (k, 0, 1) at (k, 1, 1), k = 1..40;
  // the third-list z-wire (40, 1, 0) gives the last of those points again.
  std::vector<GeomWire> ys;
  for (int k = 1; k <= 40; ++k) {
    ys.emplace_back(k, k, 0, 1);
  }
  WireList second;
  // Pointers are taken only once ys is complete, because a growing vector moves its elements and
  // would leave earlier pointers dangling.
  for (const GeomWire& w : ys) {
    second.push_back(&w);
  }
  const GeomWire along(0, 0, 1, 1);
  const GeomWire repeat(0, 40, 1, 0);
  const GeomWire fresh(0, 41, 1, 0);
  Tiling t;
  t.CreateCell(GeomDataSource(), {&along}, second, {&repeat, &fresh});
  const auto& row = t.get_firstWirePoints().at(0);
  // 40 points come from the second list and one from `fresh`; had `repeat` been added as well, the
  // row would hold 42.
  ASSERT_EQ(row.size(), 41U);
  EXPECT_EQ(row[39], (Coordinates{40, 1, 1}));
  EXPECT_EQ(row[40], (Coordinates{41, 1, 1}));
  // The point left out of the first wire's row still counts for the third list: `repeat` keeps its
  // own key beside `fresh`.
  EXPECT_EQ(t.get_thirdWirePoints().size(), 2U);
}

TEST_F(TilingTest, EmptyListsAndNoCrossings) {
  // Nothing here can cross: xOther shares neither z = 3 with y nor y = 2 with z, and `bad` has no
  // zero coordinate, so it runs along no axis.
  const GeomWire xOther(1, 0, 7, 7);
  const GeomWire bad(4, 1, 2, 3);
  Tiling t;
  t.CreateCell(GeomDataSource(), {&x}, {&y}, {&z});
  ASSERT_FALSE(t.get_cells().empty());

  t.CreateCell(GeomDataSource(), {}, {&y}, {&z});  // replaces the result
  expectEmpty(t);

  // The second and third lists are each matched against the first on their own, so either one may
  // be empty and the other still yields the point.
  t.CreateCell(GeomDataSource(), {&x}, {}, {&z});
  EXPECT_EQ(t.get_firstWirePoints(), (PointMap{{0, {{5, 2, 3}}}}));
  EXPECT_TRUE(t.get_secondWirePoints().empty());

  t.CreateCell(GeomDataSource(), {&x}, {&y}, {});
  EXPECT_EQ(t.get_secondWirePoints(), (PointMap{{0, {{5, 2, 3}}}}));
  EXPECT_TRUE(t.get_thirdWirePoints().empty());

  // x stands in the second list here: it is parallel to xOther, and parallel wires give no
  // crossing.
  t.CreateCell(GeomDataSource(), {&xOther, &bad}, {&y, &bad, &x}, {&z, &bad});
  expectEmpty(t);

  // Positions are not renumbered: a first wire without crossings has no key.
  t.CreateCell(GeomDataSource(), {&xOther, &bad, &x}, {&y}, {&z});
  EXPECT_EQ(t.get_firstWirePoints(), (PointMap{{2, {{5, 2, 3}}}}));
}

// With L = 4 there are 4 * 4 * 4 = 64 points and 3 * 16 = 48 wires, and each wire passes through 4
// of the points.
TEST_F(TilingTest, AFullLatticeMakesEveryPointACellOfThreeWires) {
  constexpr int L = 4;
  const support::Lattice lattice(L);
  Tiling t;
  t.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third);
  ASSERT_EQ(t.get_cells().size(), static_cast<std::size_t>(L * L * L));
  for (const GeomCell& cell : t.get_cells()) {
    const WireList& wires = t.get_cellToWires().at(&cell);
    ASSERT_EQ(wires.size(), 3U);
    // A cell can name the coordinates of its three wires by itself; they have to agree with the
    // wires found, which stand in the order first, second, third list.
    EXPECT_EQ(wires[0]->get_coord(), cell.get_xwire());
    EXPECT_EQ(wires[1]->get_coord(), cell.get_ywire());
    EXPECT_EQ(wires[2]->get_coord(), cell.get_zwire());
  }
  for (const auto& [wire, cells] : t.get_wireToCells()) {
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(L));
  }
  EXPECT_EQ(t.get_wireToCells().size(), static_cast<std::size_t>(3 * L * L));
  expectMatchesModel(t, modelTiling(lattice.first, lattice.second, lattice.third));
}

TEST_F(TilingTest, MatchesAStraightforwardModelOnRandomLists) {
  // The fixed seed repeats the same 200 rounds on every run, while the generator's advancing state
  // gives each round lists of its own.
  model::WireGenerator gen(4242);
  Tiling reused;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    const WireList& first = lists.first;
    const WireList& second = lists.second;
    const WireList& third = lists.third;
    const ModelResult expected = modelTiling(first, second, third);
    Tiling fresh;
    fresh.CreateCell(GeomDataSource(), first, second, third);
    expectMatchesModel(fresh, expected);
    // A tiling that keeps being reused, so that each call replaces a result
    // of another size.
    reused.CreateCell(GeomDataSource(), first, second, third);
    expectMatchesModel(reused, expected);
  }
}

TEST_F(TilingTest, MatchesTheModelOnFarFlungPointsWithManyCells) {
  // Coordinates up to INT_MAX put the points in a box far too large for the
  // dense table, and enough distinct crossings make the hashed table grow
  // several times (it starts with 64 buckets and doubles at half load).
  constexpr int values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1 << 30, INT_MAX - 1, INT_MAX};
  for (const unsigned seed : {1U, 2U, 3U}) {
    SCOPED_TRACE(seed);
    model::WireGenerator gen(seed);
    support::DealtLists dealt(gen, values, 400);
    auto& lists = dealt.lists;
    lists[1].push_back(lists[1].front());  // a repeat, so a wire stands twice
    Tiling t;
    t.CreateCell(GeomDataSource(), lists[0], lists[1], lists[2]);
    // With the figures above, the table doubles at 32, 64, 128 and 256 cells, so more than 256
    // cells take it through all four steps.
    EXPECT_GT(t.get_cells().size(), 256U);
    expectMatchesModel(t, modelTiling(lists[0], lists[1], lists[2]));
  }
}

TEST_F(TilingTest, CopiesAreIndependentAndMovesKeepPointers) {
  Tiling original;
  original.CreateCell(GeomDataSource(), {&x}, {&y}, {&z});
  const ModelResult m = modelTiling({&x}, {&y}, {&z});

  Tiling copy(original);
  expectMatchesModel(copy, m);
  // The copy has cells of its own, so the pointers in its maps must lead to those and not into the
  // original.
  EXPECT_NE(&copy.get_cells()[0], &original.get_cells()[0]);
  Tiling assigned;
  assigned = original;
  expectMatchesModel(assigned, m);

  // Taken before the move, to show that the cell storage itself changes hands: pointers a caller
  // holds into the tiling stay valid in the new owner.
  const GeomCell* cell = &original.get_cells()[0];
  Tiling moved(std::move(original));
  EXPECT_EQ(&moved.get_cells()[0], cell);
  expectMatchesModel(moved, m);

  original.CreateCell(GeomDataSource(), {}, {}, {});  // a moved-from tiling is usable
  expectEmpty(original);
  expectMatchesModel(copy, m);
}

TEST_F(TilingTest, AHookReportsCreateCellAndFromArraysAndStopsThem) {
  const support::Lattice lattice(16, true);
  // Made once without a hook, so the two fromArrays cases below report on the building of the maps
  // alone.
  const TilingArrays arrays =
      tileArrays(GeomDataSource(), lattice.first, lattice.second, lattice.third);
  const ModelResult expected = modelTiling(lattice.first, lattice.second, lattice.third);
  struct Case {
    const char* name;
    support::HookedCall call;
    std::vector<std::string> phases;
  };
  // CreateCell passes through both phases, tiling and then maps; fromArrays starts from finished
  // arrays and has only the second. Its two cases differ in the number of parts and in how these
  // are run.
  const Case cases[] = {
      {"CreateCell",
       [&](const ProgressHook& h) {
         Tiling t;
         t.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third, h);
       },
       {"tile", "maps"}},
      {"fromArrays in order",
       [&](const ProgressHook& h) {
         (void)Tiling::fromArrays(arrays, lattice.first, lattice.second, lattice.third, 1,
                                  runInOrder, h);
       },
       {"maps"}},
      {"fromArrays on threads",
       [&](const ProgressHook& h) {
         (void)Tiling::fromArrays(arrays, lattice.first, lattice.second, lattice.third, 4,
                                  support::onThreads, h);
       },
       {"maps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::expectHookContract(c.call, c.phases);
  }
  // A hook that goes on changes nothing.
  const ProgressHook goOn = [](const Progress&) { return true; };
  Tiling t;
  t.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third, goOn);
  expectMatchesModel(t, expected);
  expectMatchesModel(Tiling::fromArrays(arrays, lattice.first, lattice.second, lattice.third, 4,
                                        support::onThreads, goOn),
                     expected);
}

TEST_F(TilingTest, AStoppedCreateCellKeepsThePreviousResult) {
  const support::Lattice lattice(16);
  const WireList first = {&x}, second = {&y}, third = {&z};
  const ModelResult before = modelTiling(first, second, third);
  // This first run lets every report pass and only counts them, which gives the range of k: each
  // report of the call is then used once as the point to stop at.
  support::HookLog count;
  Tiling counted;
  counted.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third, count.hook());
  for (std::size_t k = 1; k <= count.reports().size(); ++k) {
    // A hook can end the call in two ways. Returning false surfaces as Cancelled, while an
    // exception of the hook's own reaches the caller as it is.
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(testing::Message() << k << (throws ? ", throws" : ", stops"));
      Tiling t;
      t.CreateCell(GeomDataSource(), first, second, third);
      support::HookLog log(k, throws);
      try {
        t.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third, log.hook());
        ADD_FAILURE() << "not stopped";
      } catch (const Cancelled&) {
        EXPECT_FALSE(throws);
      } catch (const support::HookError&) {
        EXPECT_TRUE(throws);
      }
      expectMatchesModel(t, before);
      // The list lengths belong to the result too, so they must still be those of the small
      // one-wire lists and not of the lattice.
      EXPECT_TRUE(t.get_listLengths() == (Tiling::ListLengths{1, 1, 1}));
    }
  }
}

}  // namespace
}  // namespace Velmora
