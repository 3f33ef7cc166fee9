// SPDX-License-Identifier: MIT
// The offsets/values arrays filled in parallel.
#include "tiling/BuildRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ArrayChunks.h"

namespace {

using namespace Velmora::tiling_internal;
namespace support = Velmora::support;

// Builds rows of random lengths with 1, 2, 7 and 32 workers and checks the result against a serial
// walk over the same counts. The first callback writes the row lengths, the second gets their
// total and allocates values, and the third fills each row's slots from the offsets. So values
// must not be touched before the second callback has run.
TEST(BuildRowsTest, OffsetsArePrefixSumsAndFillSeesThem) {
  std::mt19937 rng(5);
  for (const unsigned workers : {1U, 2U, 7U, 32U}) {
    for (const std::size_t rows :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      std::vector<std::int64_t> counts(rows);
      for (auto& c : counts) {
        c = static_cast<std::int64_t>(rng() % 4 == 0 ? 0 : rng() % 9);
      }
      Buffer<std::int64_t> values;
      const Velmora::Column<std::int64_t> offsets = buildRows(
          rows, support::runner(workers),
          [&](std::size_t from, std::size_t to, std::int64_t* out) {
            for (std::size_t i = from; i < to; ++i) {
              // out starts at the range's own first row, so it is indexed from 0, while at below
              // is indexed by absolute row.
              out[i - from] = counts[i];
            }
          },
          [&](std::size_t total) { values = Buffer<std::int64_t>(total); },
          [&](std::size_t from, std::size_t to, const std::int64_t* at) {
            for (std::size_t i = from; i < to; ++i) {
              for (std::int64_t v = at[i]; v < at[i + 1]; ++v) {
                // Counts 2, 0, 3 give offsets 0, 2, 2, 5: row 0 fills slots 0 and 1, row 1 none,
                // row 2 slots 2 to 4.
                values[static_cast<std::size_t>(v)] = static_cast<std::int64_t>(i);
              }
            }
          });
      ASSERT_EQ(offsets.size(), rows + 1);
      std::int64_t sum = 0;
      std::size_t at = 0;
      EXPECT_EQ(offsets[0], 0);
      for (std::size_t i = 0; i < rows; ++i) {
        sum += counts[i];
        EXPECT_EQ(offsets[i + 1], sum) << "row " << i;
        for (std::int64_t k = 0; k < counts[i]; ++k) {
          EXPECT_EQ(values[at++], static_cast<std::int64_t>(i));
        }
      }
      EXPECT_EQ(values.size(), static_cast<std::size_t>(sum));
    }
  }
}

}  // namespace
