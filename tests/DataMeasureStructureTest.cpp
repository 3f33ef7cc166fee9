// SPDX-License-Identifier: MIT
#include <Velmora/DataMeasureStructure.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace Velmora {
namespace {

// Checks how records are ordered, when a record has a usable key, and what follows in a std::set.
// Only the first value of a record is its key, so a record with no values or a leading NaN is
// equivalent to whatever it is compared with. The last test feeds records with equal keys to a set
// to show which one stays.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DataMeasureStructureTest, ComparatorOrdersByFirstValueOnly) {
  // A row states cmp(a, b) alone, so the reverse direction needs a row of its own where it
  // matters.
  struct Case {
    DataMeasureStructure a, b;
    bool less;
  } const cases[] = {
      {{{1.0, 9.0}, {7}}, {{2.0}, {}}, true},
      {{{2.0}, {}}, {{1.0, 9.0}, {7}}, false},
      {{{1.0, 9.0}, {7}}, {{1.0}, {8}}, false},  // later values and tags ignored
      {{{1.0}, {8}}, {{1.0, 9.0}, {7}}, false},
      {{{-0.0}, {}}, {{0.0}, {}}, false},  // signed zeros are equal
      {{{0.0}, {}}, {{-0.0}, {}}, false},
      {{{}, {1}}, {{1.0}, {}}, false},  // no key: equivalent to everything
      {{{1.0}, {}}, {{}, {1}}, false},
      {{{kNaN}, {}}, {{1.0}, {}}, false},
      {{{1.0}, {}}, {{kNaN}, {}}, false},
      {{{-std::numeric_limits<double>::infinity()}, {}}, {{-1e308}, {}}, true},
  };
  const compareDataMeasure cmp;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k++);
    EXPECT_EQ(cmp(c.a, c.b), c.less);
  }
  // A strict weak order must be irreflexive, or std::set would misbehave.
  const DataMeasureStructure r{{3.0}, {1}};
  EXPECT_FALSE(cmp(r, r));
}

TEST(DataMeasureStructureTest, HasMeasureKeyNeedsANonNaNFirstValue) {
  EXPECT_TRUE(hasMeasureKey({{0.0}, {}}));
  EXPECT_TRUE(hasMeasureKey({{-0.0, kNaN}, {}}));
  EXPECT_TRUE(hasMeasureKey({{std::numeric_limits<double>::infinity()}, {}}));
  EXPECT_FALSE(hasMeasureKey({{}, {1, 2}}));
  // A usable second value does not rescue a leading NaN.
  EXPECT_FALSE(hasMeasureKey({{kNaN, 1.0}, {}}));
}

TEST(DataMeasureStructureTest, AStandardSetKeepsAscendingKeysAndTheFirstOfEqualOnes) {
  std::set<DataMeasureStructure, compareDataMeasure> set;
  set.insert({{3.0}, {}});
  set.insert({{1.0}, {}});
  set.insert({{2.0}, {1}});
  set.insert({{2.0, 5.0}, {2}});
  // Offered before 0.0 and equal to it, so this record stays and the one tagged 4 is refused.
  set.insert({{-0.0}, {3}});
  set.insert({{0.0}, {4}});
  std::vector<double> keys;
  for (const auto& r : set) {
    keys.push_back(r.values.front());
  }
  EXPECT_EQ(keys, (std::vector<double>{-0.0, 1.0, 2.0, 3.0}));
  EXPECT_EQ(std::next(set.begin(), 2)->tags, std::vector<int>{1});
  // The vector comparison above holds for 0.0 as well as -0.0, so only the sign bit shows which
  // zero was kept.
  EXPECT_TRUE(std::signbit(set.begin()->values.front()));
}

}  // namespace
}  // namespace Velmora
