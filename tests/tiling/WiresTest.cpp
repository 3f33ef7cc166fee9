// SPDX-License-Identifier: MIT
// The wires' numbering: the same numbers whether the lists come in their
// wires' storage order (merged) or not (sorted, by comparison or by radix
// passes), with wires that stand in several lists or twice in one, lists
// that interleave in storage, and empty lists.
#include "tiling/Wires.h"

#include <gtest/gtest.h>

#include <Velmora/GeomWire.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Velmora;
using namespace Velmora::tiling_internal;

// What numberWires must give, written out: the distinct pointers in
// ascending order, each with its list positions in ascending order.
void expectNumbering(const WireList& first, const WireList& second, const WireList& third) {
  std::map<const GeomWire*, std::vector<std::size_t>, std::less<const GeomWire*>> at;
  std::size_t position = 0;
  for (const WireList* list : {&first, &second, &third}) {
    for (const GeomWire* w : *list) {
      at[w].push_back(position++);
    }
  }
  const WireNumbering got = numberWires(first, second, third);
  ASSERT_EQ(got.wire.size(), at.size());
  ASSERT_EQ(got.positionsStart.size(), at.size() + 1);
  std::size_t w = 0;
  for (const auto& [wire, positions] : at) {
    EXPECT_EQ(got.wire[w], wire) << "wire " << w;
    const std::vector<std::size_t> mine(
        got.positions.begin() + static_cast<std::ptrdiff_t>(got.positionsStart[w]),
        got.positions.begin() + static_cast<std::ptrdiff_t>(got.positionsStart[w + 1]));
    EXPECT_EQ(mine, positions) << "wire " << w;
    for (const std::size_t p : positions) {
      const std::uint32_t number =
          p < first.size() ? got.firstWire[p] : got.partnerWire[p - first.size()];
      EXPECT_EQ(number, w) << "position " << p;
    }
    ++w;
  }
}

TEST(NumberWires, SameNumbersInStorageOrderOrNot) {
  std::vector<GeomWire> wires;
  for (int k = 0; k < 60; ++k) {
    wires.emplace_back(k, 0, 1 + k, 2);
  }
  const auto of = [&](std::vector<int> at) {
    WireList out;
    for (const int k : at) {
      out.push_back(&wires[static_cast<std::size_t>(k)]);
    }
    return out;
  };
  const auto range = [](int from, int to, int step = 1) {
    std::vector<int> out;
    for (int k = from; k < to; k += step) {
      out.push_back(k);
    }
    return out;
  };
  std::vector<int> shuffled = range(0, 20);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  struct Case {
    std::string name;
    std::vector<int> first, second, third;
  };
  const Case cases[] = {
      {"three arrays in order", range(0, 20), range(20, 40), range(40, 60)},
      {"arrays in reverse storage order", range(40, 60), range(20, 40), range(0, 20)},
      {"lists that interleave in storage", range(0, 60, 3), range(1, 60, 3), range(2, 60, 3)},
      {"a wire in several lists", range(0, 20), range(10, 30), range(5, 25, 2)},
      {"a wire twice in one list", {0, 1, 1, 2}, range(3, 6), {}},
      {"a list out of order", shuffled, range(20, 40), range(40, 60)},
      {"a partner list out of order", range(20, 40), range(40, 60), shuffled},
      {"empty lists", {}, range(0, 10), {}},
      {"nothing", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectNumbering(of(c.first), of(c.second), of(c.third));
  }
}

// Enough entries for the radix passes, in lists out of order: shuffled
// lists over one array, a wire in every list and twice in one, and wires
// far from the others in memory (static storage beside the heap's), so
// that the pointers' spread takes many passes.
TEST(NumberWires, ManyWiresOutOfOrder) {
  ASSERT_GT(3 * 2000, kRadixSortFrom);
  std::vector<GeomWire> wires;
  for (int k = 0; k < 6000; ++k) {
    wires.emplace_back(k, 0, 1 + k % 100, 1 + k / 100);
  }
  static const GeomWire farAway[3] = {{0, 0, 1, 1}, {1, 2, 0, 1}, {2, 2, 1, 0}};
  std::mt19937 random(11);
  WireList lists[3];
  for (int l = 0; l < 3; ++l) {
    for (int k = 0; k < 2000; ++k) {
      lists[l].push_back(&wires[static_cast<std::size_t>(2000 * l + k)]);
    }
    lists[l].push_back(&wires[0]);    // in every list
    lists[l].push_back(&farAway[l]);  // far from the heap
    std::shuffle(lists[l].begin(), lists[l].end(), random);
  }
  lists[1].push_back(&wires[4321]);  // one of the third list's wires, in the second too
  expectNumbering(lists[0], lists[1], lists[2]);
  std::reverse(lists[2].begin(), lists[2].end());
  expectNumbering(lists[2], lists[0], lists[1]);
}

}  // namespace
