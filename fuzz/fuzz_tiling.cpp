// SPDX-License-Identifier: MIT
// The tiling's point maps, cells and cell/wire maps, and the array form of
// the indexed engine and the maps made from it, against a straightforward
// model, over lists drawn with repeats from a pool of decoded wires; then a
// second call on the same tiling, a copy, and the join of the first list's
// chunks cut at fuzzer-chosen points, and the array form in parts (the
// engine and its public steps) against one call. The first byte picks narrow pools
// (small coordinates, many repeats, ill-formed wires) or wide ones (up to 96
// wires placed on 6 positions and INT_MAX), whose hundred or so cells far
// apart make the hashed cell table grow.
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingParts.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "FuzzInput.h"
#include "TilingModel.h"

using namespace Velmora;

namespace {

// True when two array results are equal in every part.
bool same(const TilingArrays& a, const TilingArrays& b) {
  for (int l = 0; l < 3; ++l) {
    if (a.lists[l].pointOffsets != b.lists[l].pointOffsets ||
        a.lists[l].points != b.lists[l].points ||
        a.lists[l].cellOffsets != b.lists[l].cellOffsets || a.lists[l].cells != b.lists[l].cells) {
      return false;
    }
  }
  return a.cells == b.cells && a.cellWireOffsets == b.cellWireOffsets &&
         a.cellWireLists == b.cellWireLists && a.cellWirePositions == b.cellWirePositions;
}

void oneCall(fuzz::FuzzInput& in, const std::vector<GeomWire>& pool, bool wide, Tiling& tiling) {
  model::WireList lists[3];
  for (auto& list : lists) {
    const std::size_t n = in.byte() % (wide ? 96U : 24U);
    for (std::size_t k = 0; k < n; ++k) {
      list.push_back(&pool[in.byte() % pool.size()]);
    }
  }
  tiling.CreateCell(GeomDataSource(), lists[0], lists[1], lists[2]);
  const auto expected = model::modelTiling(lists[0], lists[1], lists[2]);
  fuzz::check(model::differenceFromModel(tiling, expected).empty(), "tiling result");
  const Tiling copy(tiling);
  fuzz::check(model::differenceFromModel(copy, expected).empty(), "copied tiling result");
  // The indexed engine's array form, and the maps made from it.
  const TilingArrays arrays = tileArrays(GeomDataSource(), lists[0], lists[1], lists[2]);
  fuzz::check(model::differenceOfArraysFromModel(arrays, lists, expected).empty(),
              "array form of the tiling");
  const Tiling fromArrays = Tiling::fromArrays(arrays, lists[0], lists[1], lists[2]);
  fuzz::check(model::differenceFromModel(fromArrays, expected).empty(), "maps from the arrays");
  const Tiling spliced = Tiling::fromArrays(arrays, lists[0], lists[1], lists[2], 3, runInOrder);
  fuzz::check(model::differenceFromModel(spliced, expected).empty(),
              "maps from the arrays, built in ranges and spliced");

  // In parts written in place, at a few part counts, and by the public
  // steps: each the same as one call.
  for (const std::size_t parts :
       {std::size_t{2}, std::size_t{3}, std::size_t{1} + in.byte() % 8U}) {
    fuzz::check(
        same(tileArrays(GeomDataSource(), lists[0], lists[1], lists[2], parts, runInOrder), arrays),
        "tileArrays in parts");
  }
  {
    const TilingPlan plan(lists[0], lists[1], lists[2], 1 + in.byte() % 5U);
    std::vector<CountedPart> counted;
    std::vector<PartCounts> counts;
    for (std::size_t k = 0; k < plan.parts(); ++k) {
      counted.push_back(countPart(GeomDataSource(), plan, k));
      counts.push_back(counted.back().counts());
    }
    const PartNumbers numbers = numberParts(plan, counts);
    std::vector<WrittenPart> written;
    for (CountedPart& part : counted) {
      written.push_back(writePart(plan, std::move(part), numbers));
    }
    fuzz::check(same(concatenateParts(plan, numbers, std::move(written)), arrays),
                "the tiling's parts, written by hand and concatenated");
  }

  // The same first list cut at fuzzer-chosen points, tiled chunk by chunk
  // and joined.
  std::vector<std::size_t> cuts(in.byte() % 5U);
  for (std::size_t& cut : cuts) {
    cut = in.byte() % (lists[0].size() + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<Tiling> chunks(cuts.size() + 1);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::size_t from = k == 0 ? 0 : cuts[k - 1];
    const std::size_t to = k < cuts.size() ? cuts[k] : lists[0].size();
    chunks[k].CreateCell(GeomDataSource(),
                         model::WireList(lists[0].begin() + static_cast<std::ptrdiff_t>(from),
                                         lists[0].begin() + static_cast<std::ptrdiff_t>(to)),
                         lists[1], lists[2]);
  }
  const Tiling joined = Tiling::join(std::move(chunks));
  fuzz::check(model::differenceFromModel(joined, expected).empty(), "joined tiling result");

  // In parts by tileInChunks: the lists as drawn (repeated first-list
  // wires), and the first list's wires copied to objects of their own.
  const std::size_t pieces = 1 + cuts.size();
  fuzz::check(model::differenceFromModel(
                  tileInChunks(GeomDataSource(), lists[0], lists[1], lists[2], pieces, runInOrder),
                  expected)
                  .empty(),
              "tileInChunks");
  std::vector<GeomWire> own;
  own.reserve(lists[0].size());
  model::WireList distinct;
  for (const GeomWire* w : lists[0]) {
    own.push_back(*w);
    distinct.push_back(&own.back());
  }
  fuzz::check(model::differenceFromModel(
                  tileInChunks(GeomDataSource(), distinct, lists[1], lists[2], pieces, runInOrder),
                  model::modelTiling(distinct, lists[1], lists[2]))
                  .empty(),
              "tileInChunks of distinct first-list wires");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool wide = (in.byte() & 1) != 0;
  // A placing coordinate of a wide pool: one of 6 positions, or far out.
  const auto placing = [&in] {
    const std::uint8_t b = in.byte();
    return b < 224 ? 1 + b % 6 : INT_MAX - b % 2;
  };
  std::vector<GeomWire> pool;
  const std::size_t poolSize = 1U + in.byte() % (wide ? 96U : 20U);
  while (pool.size() < poolSize) {
    const std::uint8_t shape = in.byte();
    // Mostly well-formed wires, so that many cross.
    Coordinates c = wide ? Coordinates{placing(), placing(), placing()} : in.coordinates();
    if (shape % 4 != 0) {
      (shape % 4 == 1 ? c.x : shape % 4 == 2 ? c.y : c.z) = 0;
    }
    pool.emplace_back(static_cast<int>(pool.size()), c.x, c.y, c.z);
  }
  Tiling tiling;
  oneCall(in, pool, wide, tiling);
  oneCall(in, pool, wide, tiling);
  return 0;
}
