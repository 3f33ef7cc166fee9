// SPDX-License-Identifier: MIT
// The tiling's point maps, cells and cell/wire maps against a straightforward
// model, over lists drawn with repeats from a pool of decoded wires; then a
// second call on the same tiling, and a copy.
#include <Velmora/Tiling.h>

#include <vector>

#include "FuzzInput.h"
#include "TilingModel.h"

using namespace Velmora;

namespace {

void oneCall(fuzz::FuzzInput& in, const std::vector<GeomWire>& pool, Tiling& tiling) {
  model::WireList lists[3];
  for (auto& list : lists) {
    const std::size_t n = in.byte() % 24;
    for (std::size_t k = 0; k < n; ++k) {
      list.push_back(&pool[in.byte() % pool.size()]);
    }
  }
  tiling.CreateCell(GeomDataSource(), lists[0], lists[1], lists[2]);
  const auto expected = model::modelTiling(lists[0], lists[1], lists[2]);
  fuzz::check(model::differenceFromModel(tiling, expected).empty(), "tiling result");
  const Tiling copy(tiling);
  fuzz::check(model::differenceFromModel(copy, expected).empty(), "copied tiling result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::vector<GeomWire> pool;
  const std::size_t poolSize = 1 + in.byte() % 20;
  while (pool.size() < poolSize) {
    const std::uint8_t shape = in.byte();
    // Mostly well-formed wires of small coordinates, so that many cross.
    Coordinates c = in.coordinates();
    if (shape % 4 != 0) {
      (shape % 4 == 1 ? c.x : shape % 4 == 2 ? c.y : c.z) = 0;
    }
    pool.emplace_back(static_cast<int>(pool.size()), c.x, c.y, c.z);
  }
  Tiling tiling;
  oneCall(in, pool, tiling);
  oneCall(in, pool, tiling);
  return 0;
}
