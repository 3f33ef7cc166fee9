// SPDX-License-Identifier: MIT
// The stable sort by key: the order of a stable comparison sort, equal keys
// kept in their order, for short lists and long ones, keys spread over one
// digit, several, or the whole word (where only the top digit tells some
// apart), keys with digits that never change (as the lines' keys have), and
// lists already in order.
#include "tiling/RadixSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Velmora::tiling_internal;

using Item = std::pair<std::uint64_t, std::size_t>;  // a key, and where it was given

std::vector<Item> sortedAsExpected(std::vector<Item> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.first < b.first; });
  return items;
}

TEST(RadixSort, StableSortByKey) {
  std::mt19937_64 random(5);
  const auto spread = [&](int bits) {
    return [&random, bits](std::size_t) {
      const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
      std::uint64_t key = random() & mask;
      if (random() % 7 == 0) {
        key ^= std::uint64_t{1} << (bits - 1);  // apart in the top bit only
      }
      return key | 0x1000;
    };
  };
  const auto lines = [&](std::size_t) {  // lineKey's shape: two small parts far apart
    return (random() % 3) << 62 | (random() % 200) << 31 | (random() % 200);
  };
  struct Case {
    std::string name;
    std::size_t count;
    std::function<std::uint64_t(std::size_t)> key;
    bool repeats = true;  // every fifth key one met before
  };
  const Case cases[] = {
      {"short", kRadixSortFrom - 1, spread(30)},
      {"one digit", 3 * kRadixSortFrom, spread(8)},
      {"several digits", 3 * kRadixSortFrom, spread(30)},
      {"the whole word", 3 * kRadixSortFrom, spread(64)},
      {"digits that never change", 3 * kRadixSortFrom, lines},
      {"in order already", 3 * kRadixSortFrom, [](std::size_t k) { return 5 * (k / 3); }, false},
      {"one key", 3 * kRadixSortFrom, [](std::size_t) { return std::uint64_t{42}; }},
      {"one key but a few", 3 * kRadixSortFrom,
       [&](std::size_t) { return random() % 10 == 0 ? random() : std::uint64_t{42}; }},
      {"none", 0, spread(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> items;
    for (std::size_t k = 0; k < c.count; ++k) {
      items.emplace_back(c.repeats && k % 5 == 4 ? items[k / 2].first : c.key(k), k);
    }
    const std::vector<Item> expected = sortedAsExpected(items);
    sortByKey(items, [](const Item& item) { return item.first; });
    EXPECT_TRUE(items == expected);
  }
}

}  // namespace
