// SPDX-License-Identifier: MIT
#include <Velmora/GeomPhysicalWire.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace Velmora {
namespace {

// Checks the set of records that a physical wire holds. Records come in through the constructor,
// singly or as a vector; those without a key are dropped, and of equal keys the first one stays.
// The add and initialize methods return how many records were offered, not how many were stored. A
// random run at the end compares the set with a simple list that follows the same rules.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Records = std::vector<DataMeasureStructure>;

// The stored records as (first value, tags), in set order.
std::vector<std::pair<double, std::vector<int>>> contents(const GeomPhysicalWire& w) {
  // Calling front() below is sound because a record without values is not stored.
  std::vector<std::pair<double, std::vector<int>>> out;
  for (const DataMeasureStructure& r : w.get_dataSet()) {
    out.emplace_back(r.values.front(), r.tags);
  }
  return out;
}

TEST(GeomPhysicalWireTest, AddWireDataSetKeepsTheFirstOfEqualKeysAndCountsOffers) {
  GeomPhysicalWire w(1, 0, 1, 1);
  EXPECT_EQ(w.addWireDataSet({}), 0);
  EXPECT_TRUE(w.get_dataSet().empty());

  const Records records{{{2.0}, {1}}, {{1.0}, {2}}, {{2.0}, {3}}};
  // Three were offered and two are stored: the second record with key 2.0 loses to the one tagged
  // 1.
  EXPECT_EQ(w.addWireDataSet(records), 3);
  // The decltype only names the type that contents returns; its operand is not evaluated.
  EXPECT_EQ(contents(w), (decltype(contents(w)){{1.0, {2}}, {2.0, {1}}}));
  EXPECT_EQ(records[2].tags, std::vector<int>{3});  // caller's vector untouched

  // A record equal in key to one held is counted but not stored.
  EXPECT_EQ(w.addSingleWireData({{1.0, 5.0}, {9}}), 1);
  EXPECT_EQ(w.addSingleWireData({{-0.0}, {4}}), 1);
  EXPECT_EQ(w.addSingleWireData({{0.0}, {5}}), 1);
  // Equality cannot tell -0.0 from 0.0, so it is tag 4 that shows the first of the two zeros was
  // kept.
  EXPECT_EQ(contents(w), (decltype(contents(w)){{-0.0, {4}}, {1.0, {2}}, {2.0, {1}}}));
}

TEST(GeomPhysicalWireTest, RecordsWithoutAKeyAreNeverStoredAndBlockNothing) {
  // Offered first, a record with empty values or a NaN key would otherwise be
  // equivalent to every record and make the set refuse everything after it.
  const Records records{{{}, {1}}, {{kNaN, 1.0}, {2}}, {{5.0}, {3}}, {{4.0}, {4}}};
  const GeomPhysicalWire constructed(1, 0, 1, 1, records);
  EXPECT_EQ(contents(constructed), (decltype(contents(constructed)){{4.0, {4}}, {5.0, {3}}}));

  GeomPhysicalWire w(1, 0, 1, 1);
  EXPECT_EQ(w.addSingleWireData({{}, {1}}), 1);
  EXPECT_EQ(w.addSingleWireData({{kNaN}, {2}}), 1);
  EXPECT_TRUE(w.get_dataSet().empty());
  EXPECT_EQ(w.addSingleWireData({{5.0}, {3}}), 1);
  // The result is 4 although only the record with key 4.0 is new: two have no key, and 5.0 is
  // already held.
  EXPECT_EQ(w.addWireDataSet(records), 4);
  EXPECT_EQ(contents(w), (decltype(contents(w)){{4.0, {4}}, {5.0, {3}}}));
}

TEST(GeomPhysicalWireTest, InitializeWireDataSetReplacesTheWholeSet) {
  GeomPhysicalWire w(1, 0, 1, 1, Records{{{5.0}, {}}, {{6.0}, {}}});
  ASSERT_EQ(w.get_dataSet().size(), 2U);
  EXPECT_EQ(w.InitializeWireDataSet({{{6.0}, {7}}}), 1);
  // Tag 7 proves that the old set was emptied first. Had the record merely been added, the earlier
  // one with key 6.0 and no tags would have won.
  EXPECT_EQ(contents(w), (decltype(contents(w)){{6.0, {7}}}));
  EXPECT_EQ(w.InitializeWireDataSet({}), 0);
  EXPECT_TRUE(w.get_dataSet().empty());
}

TEST(GeomPhysicalWireTest, MatchesAModelOverRandomOffers) {
  std::mt19937 rng(5);
  const double keys[] = {0.0, -0.0, 1.0, 2.5, -3.0, kNaN, std::numeric_limits<double>::infinity()};
  for (int round = 0; round < 50; ++round) {
    GeomPhysicalWire w(1, 0, 1, 1);
    std::vector<std::pair<double, int>> model;  // (key, tag), first offer wins
    for (int k = 0; k < 40; ++k) {
      DataMeasureStructure r;
      // About one record in six gets no values, and so no key.
      if (rng() % 6 != 0) {
        r.values.push_back(keys[rng() % std::size(keys)]);
      }
      r.tags.push_back(k);
      const bool usable = !r.values.empty() && !std::isnan(r.values[0]);
      // A plain search with == treats 0.0 and -0.0 as one key, as the set must. NaN is shut out
      // beforehand, because it would compare unequal even to itself and be added again and again.
      if (usable && std::none_of(model.begin(), model.end(),
                                 [&](const auto& m) { return m.first == r.values[0]; })) {
        model.emplace_back(r.values[0], k);
      }
      // Both ways of adding are mixed on one wire, so they must agree on what counts as held.
      if (rng() % 2 == 0) {
        w.addSingleWireData(r);
      } else {
        w.addWireDataSet({r});
      }
    }
    // The keys are distinct and free of NaN, so the sort is well defined and the tags never decide
    // it.
    std::sort(model.begin(), model.end());
    decltype(contents(w)) expected;
    for (const auto& [key, tag] : model) {
      expected.emplace_back(key, std::vector<int>{tag});
    }
    ASSERT_EQ(contents(w), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace Velmora
