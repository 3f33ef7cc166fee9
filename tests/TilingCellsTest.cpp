// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>
#include <Velmora/Progress.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingCells.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "Lattice.h"
#include "RandomLists.h"
#include "ThreadExecutor.h"
#include "TilingModel.h"

namespace Velmora {
namespace {

using WireList = std::vector<const GeomWire*>;

constexpr std::size_t kPartCounts[] = {1, 2, 3, 7};

// Every form of tileCells against the cells of one tileArrays call.
void expectCellsOfOneCall(const WireList& first, const WireList& second, const WireList& third) {
  const GeomDataSource source;
  const Column<Coordinates> cells = tileArrays(source, first, second, third).cells;
  EXPECT_EQ(tileCells(source, first, second, third), cells);
  for (const std::size_t parts : kPartCounts) {
    SCOPED_TRACE(parts);
    EXPECT_EQ(tileCells(source, first, second, third, parts, support::onThreads), cells);
    EXPECT_EQ(tileCells(source, first, second, third, parts, runInOrder), cells);
  }
}

TEST(TilingCellsTest, EqualTheCellsOfOneCallOnRandomLists) {
  // Repeats within and across lists, mixed axes, ill-formed and same-axis
  // wires, zeros, negatives and the 32-bit extremes.
  model::WireGenerator gen(2029);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const support::RandomLists lists(gen);
    expectCellsOfOneCall(lists.first, lists.second, lists.third);
  }
}

TEST(TilingCellsTest, EqualTheCellsOfOneCallOnFarFlungPointsAndLattices) {
  constexpr int values[] = {1, 2, 3, 1 << 30, INT_MAX - 1, INT_MAX};
  model::WireGenerator gen(12);
  support::DealtLists dealt(gen, values, 240);  // hashed cell tables
  auto& lists = dealt.lists;
  lists[0].push_back(lists[0][3]);  // a first-list wire at two positions, in two parts
  lists[2].push_back(lists[0].front());
  expectCellsOfOneCall(lists[0], lists[1], lists[2]);
  for (const bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled);
    const support::Lattice lattice(6, shuffled);  // dense cell tables
    expectCellsOfOneCall(lattice.first, lattice.second, lattice.third);
    // Mixed axes in the first list: every cell is found by two of its rows,
    // in the same part or in two.
    WireList mixed = lattice.first;
    mixed.insert(mixed.end(), lattice.second.begin(), lattice.second.end());
    expectCellsOfOneCall(mixed, lattice.third, lattice.second);
  }
}

TEST(TilingCellsTest, ACellFoundByTwoPartsIsNumberedByTheEarlierRowThatFindsIt) {
  // Cell (5, 2, 3) lies on x23, y53 and z52. In {x77, y53 | x23, x88}, part
  // 0 finds it (last in its rows); in {z52, x77, x23 | x88, y53, x99} the
  // z52 of part 0 meets only a same-axis partner there, so x23 of part 1
  // finds it first, and y53 of part 2 again.
  const GeomWire x23{1, 0, 2, 3}, y53{2, 5, 0, 3}, z52{3, 5, 2, 0}, z52again{4, 5, 2, 0};
  const GeomWire x77{5, 0, 7, 7}, x88{6, 0, 8, 8}, z77{7, 7, 7, 0}, x99{8, 0, 9, 9};
  expectCellsOfOneCall({&x77, &y53, &x23, &x88}, {&z52, &z77}, {});
  expectCellsOfOneCall({&z52, &x77, &x23, &x88, &y53, &x99}, {&z52again}, {&z77});
}

TEST(TilingCellsTest, ReportsThePhasesOfTileArraysInPartsAndStops) {
  const support::Lattice lattice(8, true);
  const GeomDataSource source;
  std::vector<std::string> phases;
  std::size_t tiled = 0;
  const Column<Coordinates> cells = tileCells(source, lattice.first, lattice.second, lattice.third,
                                              3, support::onThreads, [&](const Progress& p) {
                                                if (phases.empty() || phases.back() != p.phase) {
                                                  phases.emplace_back(p.phase);
                                                }
                                                if (std::string(p.phase) == "tile") {
                                                  tiled = p.done;
                                                }
                                                return true;
                                              });
  EXPECT_EQ(cells, tileArrays(source, lattice.first, lattice.second, lattice.third).cells);
  EXPECT_EQ(phases, (std::vector<std::string>{"tile", "write"}));
  EXPECT_EQ(tiled, lattice.first.size());
  for (const std::size_t parts : {std::size_t{1}, std::size_t{3}}) {
    EXPECT_THROW(tileCells(source, lattice.first, lattice.second, lattice.third, parts,
                           support::onThreads, [](const Progress&) { return false; }),
                 Cancelled)
        << parts;
  }
}

}  // namespace
}  // namespace Velmora
