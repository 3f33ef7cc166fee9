// SPDX-License-Identifier: MIT
// The refusals at the most list entries and cells a result may hold, in a
// build whose limit is 40 instead of 2,147,483,647 (VELMORA_TILING_LIMIT),
// so that a few dozen wires reach them.
#include <Velmora/GeomDataSource.h>
#include <Velmora/Tiling.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArrayJoin.h"
#include "Lattice.h"
#include "tiling/Limits.h"

namespace Velmora {
namespace {

static_assert(tiling_internal::kMaxItems == 40, "built with VELMORA_TILING_LIMIT=40");

using support::Lattice;
using WireList = std::vector<const GeomWire*>;

// The first list of a lattice of side 4 (16 x-wires, 4 cells each) in two
// chunks of `cut` and 16 - cut wires.
std::vector<Tiling> latticeChunks(const Lattice& l, std::ptrdiff_t cut) {
  std::vector<Tiling> chunks(2);
  chunks[0].CreateCell(GeomDataSource(), WireList(l.first.begin(), l.first.begin() + cut), l.second,
                       l.third);
  chunks[1].CreateCell(GeomDataSource(), WireList(l.first.begin() + cut, l.first.end()), l.second,
                       l.third);
  return chunks;
}

std::vector<array_join::JoinedArrays> arraysOfChunks(const Lattice& l,
                                                     const std::vector<Tiling>& chunks,
                                                     std::size_t cut) {
  std::vector<array_join::JoinedArrays> out;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t from = k == 0 ? 0 : cut;
    const std::size_t to = k == 0 ? cut : l.xs.size();
    const array_join::WireRows rows[3] = {
        {l.xs.data() + from, to - from}, {l.ys.data(), l.ys.size()}, {l.zs.data(), l.zs.size()}};
    out.push_back(array_join::arraysOf(chunks[k], rows));
  }
  return out;
}

std::vector<array_join::ChunkView> views(const std::vector<array_join::JoinedArrays>& arrays) {
  std::vector<array_join::ChunkView> out;
  for (const auto& a : arrays) {
    out.push_back(array_join::viewOf(a));
  }
  return out;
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
  const Lattice four(4);
  std::vector<Tiling> chunks = latticeChunks(four, 8);  // 32 cells each, 64 joined
  const auto arrays = arraysOfChunks(four, chunks, 8);
  EXPECT_THROW((void)array_join::joinChunks(views(arrays), 2), std::bad_alloc);
  EXPECT_THROW((void)Tiling::join(std::move(chunks)), std::bad_alloc);
}

TEST(LimitsTest, JoinsRefuseFirstListsLongerThanTheLimit) {
  // x-wires that cross nothing: 30 and 11 make 41 first-list wires.
  std::vector<GeomWire> xs(41, GeomWire(0, 0, 1, 1));
  const Lattice none(0);
  for (const std::size_t cut : {std::size_t{30}, std::size_t{29}}) {
    const std::size_t n = cut == 30 ? 41 : 40;
    SCOPED_TRACE(n);
    std::vector<Tiling> chunks(2);
    std::vector<array_join::JoinedArrays> arrays;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t from = k == 0 ? 0 : cut;
      const std::size_t to = k == 0 ? cut : n;
      WireList first;
      for (std::size_t i = from; i < to; ++i) {
        first.push_back(&xs[i]);
      }
      chunks[k].CreateCell(GeomDataSource(), first, {}, {});
      const array_join::WireRows rows[3] = {{xs.data() + from, to - from}, {}, {}};
      arrays.push_back(array_join::arraysOf(chunks[k], rows));
    }
    if (n == 40) {
      EXPECT_EQ(Tiling::join(std::move(chunks)).get_listLengths().first, 40U);
      EXPECT_EQ(array_join::joinChunks(views(arrays), 1).lists[0].offsets.size(), 41U);
      continue;
    }
    try {
      (void)array_join::joinChunks(views(arrays), 1);
      ADD_FAILURE() << "the array join accepted 41 first-list wires";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("chunk 1: first.offsets: with this chunk the first "
                                           "lists hold more than 40 wires"),
                std::string::npos)
          << e.what();
    }
    try {
      (void)Tiling::join(std::move(chunks));
      ADD_FAILURE() << "Tiling::join accepted 41 first-list wires";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("with chunk 1 the first lists hold more than 40"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace Velmora
