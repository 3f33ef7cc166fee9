// SPDX-License-Identifier: MIT
// The refusals at the most list entries and cells a result may hold, in a
// build whose limit is 40 instead of 2,147,483,647 (VELMORA_TILING_LIMIT),
// so that a few dozen wires reach them.
#include <Velmora/GeomDataSource.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArrayChunks.h"
#include "Lattice.h"
#include "tiling/Limits.h"

namespace Velmora {
namespace {

static_assert(tiling_internal::kMaxItems == 40, "built with VELMORA_TILING_LIMIT=40");

using support::ArrayChunks;
using support::Lattice;

// The wires of a lattice of side 4 (16 x-wires, 4 cells each) as rows.
support::Rows latticeRows() {
  const Lattice l(4);
  support::Rows r;
  r.rows[0] = l.xs;
  r.rows[1] = l.ys;
  r.rows[2] = l.zs;
  return r;
}

TEST(LimitsTest, CreateCellRefusesMoreCellsThanTheLimit) {
  const Lattice three(3);  // 27 cells
  Tiling t;
  t.CreateCell(GeomDataSource(), three.first, three.second, three.third);
  EXPECT_EQ(t.get_cells().size(), 27U);
  const Lattice four(4);  // 64 cells
  EXPECT_THROW(t.CreateCell(GeomDataSource(), four.first, four.second, four.third), std::bad_alloc);
  EXPECT_EQ(t.get_cells().size(), 27U);
}

TEST(LimitsTest, JoinsRefuseMoreCellsThanTheLimit) {
  ArrayChunks chunks(latticeRows(), {8});  // 32 cells each, 64 joined
  EXPECT_THROW((void)tiling_internal::joinChunks(chunks.views(), support::runner(2)),
               std::bad_alloc);
  EXPECT_THROW((void)Tiling::join(std::move(chunks.tilings)), std::bad_alloc);
}

TEST(LimitsTest, JoinsRefuseFirstListsLongerThanTheLimit) {
  // x-wires that cross nothing, cut after 30: 40 fit, 41 do not.
  for (const std::size_t n : {std::size_t{40}, std::size_t{41}}) {
    SCOPED_TRACE(n);
    support::Rows r;
    r.rows[0].assign(n, GeomWire(0, 0, 1, 1));
    ArrayChunks chunks(r, {30});
    if (n == 40) {
      EXPECT_EQ(tiling_internal::joinChunks(chunks.views(), support::runner(1))
                    .lists[0]
                    .pointOffsets.size(),
                41U);
      EXPECT_EQ(Tiling::join(std::move(chunks.tilings)).get_listLengths().first, 40U);
      continue;
    }
    try {
      (void)tiling_internal::joinChunks(chunks.views(), support::runner(1));
      ADD_FAILURE() << "the array join accepted 41 first-list wires";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(
          std::string(e.what()).find("chunk 1: lists[0].pointOffsets: with this chunk the first "
                                     "lists hold more than 40 wires"),
          std::string::npos)
          << e.what();
    }
    try {
      (void)Tiling::join(std::move(chunks.tilings));
      ADD_FAILURE() << "Tiling::join accepted 41 first-list wires";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("with chunk 1 the first lists hold more than 40"),
                std::string::npos)
          << e.what();
    }
  }
}

// A piece that fails fails the whole call, with nothing joined without it:
// of 32 first-list wires cut in two, the first 16 make 64 cells, beyond the
// limit, while the other 16 cross nothing (or, when the first list repeats
// a wire, 4 cells), so that a join of the pieces that did not fail would be
// taken.
TEST(LimitsTest, APieceThatFailsFailsTheChunkedCalls) {
  const Lattice lattice(4);
  std::vector<GeomWire> apart;
  for (int k = 0; k < 16; ++k) {
    apart.emplace_back(0, 0, 100 + k, 100);
  }
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "a repeated first-list wire: the pieces' tilings joined"
                        : "distinct first-list wires: the pieces' arrays joined");
    std::vector<const GeomWire*> first = lattice.first;
    for (const GeomWire& w : apart) {
      first.push_back(&w);
    }
    if (repeat) {
      first.push_back(lattice.first.front());
    }
    for (const TaskExecutor& executor :
         {TaskExecutor(runInOrder), TaskExecutor(support::onThreads)}) {
      EXPECT_THROW(
          (void)tileInChunks(GeomDataSource(), first, lattice.second, lattice.third, 2, executor),
          std::bad_alloc);
      if (!repeat) {
        EXPECT_THROW((void)tileArraysInChunks(GeomDataSource(), first, lattice.second,
                                              lattice.third, 2, executor),
                     std::bad_alloc);
      }
    }
  }
}

}  // namespace
}  // namespace Velmora
