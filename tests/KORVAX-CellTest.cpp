// SPDX-License-Identifier: MIT
#include <Velmora/KORVAX-Cell.h>

#include <gtest/gtest.h>

#include <climits>

namespace Velmora {
namespace {

// Checks that a cell keeps the constructor's integer in ident unchanged, both extremes included.
TEST(KORVAXCellTest, HoldsItsInteger) {
  for (const int v : {42, 0, INT_MIN, INT_MAX}) {
    EXPECT_EQ(KORVAXCell(v).ident, v);
  }
}

}  // namespace
}  // namespace Velmora
