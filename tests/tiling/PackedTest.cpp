// SPDX-License-Identifier: MIT
// The packed probe against the crossing test itself: on every pair of a
// table of awkward wires and of random pools, every form of the batch test
// (portable, baseline and wide) sets the same bits, every crossing pair has its bit,
// and the crossings found through them are exactly wiresCrossCoord's, in
// list order, with its points.
#include "tiling/Packed.h"

#include <gtest/gtest.h>

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Velmora;
using namespace Velmora::tiling_internal;

// Ill-formed wires (no zero, two zeros, all zero, negatives), well-formed
// ones of each axis, the 32-bit extremes, equal wires and same-axis pairs.
std::vector<GeomWire> awkwardWires() {
  const int values[] = {0, 1, 2, 5, -1, -7, INT_MAX, INT_MIN, INT_MAX - 1};
  std::vector<GeomWire> out;
  int ident = 0;
  for (const int a : values) {
    for (const int b : values) {
      out.emplace_back(ident++, 0, a, b);
      out.emplace_back(ident++, a, 0, b);
      out.emplace_back(ident++, a, b, 0);
    }
  }
  out.emplace_back(ident++, 1, 2, 3);
  out.emplace_back(ident++, 0, 2, 3);  // equal to a wire above
  out.emplace_back(ident++, 0, 0, 0);
  return out;
}

std::vector<GeomWire> randomPool(std::mt19937& rng, std::size_t n) {
  std::vector<GeomWire> out;
  for (std::size_t k = 0; k < n; ++k) {
    int c[3];
    for (int& v : c) {
      v = static_cast<int>(rng() % 5);  // many shared components
    }
    if (rng() % 5 != 0) {
      c[rng() % 3] = 0;
    }
    out.emplace_back(static_cast<int>(k), c[0], c[1], c[2]);
  }
  return out;
}

// Every wire of `wires` against all of them, as the first wire of a probe.
void expectSameAsTheCrossingTest(const std::vector<GeomWire>& wires) {
  std::vector<const GeomWire*> list;
  for (const GeomWire& w : wires) {
    list.push_back(&w);
  }
  const PackedList packed(list);
  const GeomDataSource source;
  std::vector<ShareMask> forms = {&shareMaskPortable, shareMaskBaseline()};
  if (shareMaskWide() != nullptr) {
    forms.push_back(shareMaskWide());
  }
  for (const GeomWire& wire : wires) {
    std::vector<std::pair<std::size_t, Coordinates>> expected;
    for (std::size_t at = 0; at < list.size(); ++at) {
      Coordinates point{-1, -1, -1};
      if (source.wiresCrossCoord(wire, *list[at], point)) {
        expected.emplace_back(at, point);
      }
    }
    for (std::size_t block = 0; block < list.size(); block += 64) {
      const std::size_t n = std::min<std::size_t>(64, list.size() - block);
      const std::uint64_t portable = shareMaskPortable(packed, block, n, wire.x, wire.y, wire.z);
      for (const ShareMask form : forms) {
        EXPECT_EQ(form(packed, block, n, wire.x, wire.y, wire.z), portable)
            << wire << " block " << block;
      }
      for (const auto& [at, point] : expected) {
        if (at >= block && at < block + n) {
          EXPECT_NE(portable >> (at - block) & 1U, 0U) << wire << " and " << *list[at];
        }
      }
    }
    for (const ShareMask form : forms) {
      std::vector<std::pair<std::size_t, Coordinates>> found;
      forEachCrossing(source, form, wire, packed,
                      [&](std::size_t at, const Coordinates& p) { found.emplace_back(at, p); });
      EXPECT_EQ(found, expected) << wire;
    }
  }
}

TEST(PackedProbeTest, AgreesWithTheCrossingTestOnAwkwardWires) {
  expectSameAsTheCrossingTest(awkwardWires());  // 246 wires: full blocks and a tail
}

TEST(PackedProbeTest, AgreesWithTheCrossingTestOnRandomPools) {
  std::mt19937 rng(41);
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
        std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{200}}) {
    SCOPED_TRACE(n);
    expectSameAsTheCrossingTest(randomPool(rng, n));
  }
}

TEST(PackedProbeTest, TheFormInUseIsTheWideOneUnlessSwitchedOff) {
  const char* baseline = std::getenv("VELMORA_BASELINE_PROBE");
  const bool off = baseline != nullptr && std::string(baseline) == "1";
  EXPECT_EQ(shareMaskInUse(),
            off || shareMaskWide() == nullptr ? shareMaskBaseline() : shareMaskWide());
}

}  // namespace
