// SPDX-License-Identifier: MIT
// The array join against one tileArrays: lists of rows decoded from the
// input (small coordinates, many repeats, ill-formed wires) tiled in chunks
// cut at fuzzer-chosen points; the chunks' arrays joined must equal the
// arrays of one tileArrays over the whole first list, in one part (and for
// some inputs cut into three). Then one value of one chunk's arrays is
// changed: the join must refuse the arrays or join them, and never read out
// of range (the sanitizer build says so).
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ArrayChunks.h"
#include "FuzzInput.h"

using namespace Velmora;
using namespace Velmora::tiling_internal;
namespace support = Velmora::support;

namespace {

// Sets value `at` (modulo the size) of `b` to `v`; false for an empty array.
template <class T>
bool spoil(Column<T>& b, std::uint32_t at, std::int64_t v) {
  if (b.empty()) {
    return false;
  }
  b[at % b.size()] = static_cast<T>(v);
  return true;
}

// Sets component `at` of the points, three per point, to `v`.
bool spoil(Column<Coordinates>& b, std::uint32_t at, std::int64_t v) {
  if (b.empty()) {
    return false;
  }
  Coordinates& p = b[at / 3 % b.size()];
  (at % 3 == 0 ? p.x : at % 3 == 1 ? p.y : p.z) = static_cast<int>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  support::Rows rows;
  for (auto& list : rows.rows) {
    const std::size_t n = in.byte() % 20U;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t shape = in.byte();
      // Coordinates 0 to 3, mostly one of them 0: many crossings and repeats.
      Coordinates c{in.byte() % 4, in.byte() % 4, in.byte() % 4};
      if (shape % 4 != 0) {
        (shape % 4 == 1 ? c.x : shape % 4 == 2 ? c.y : c.z) = 0;
      }
      list.emplace_back(static_cast<int>(k), c.x, c.y, c.z);
    }
  }
  std::vector<std::size_t> cuts(in.byte() % 5U);
  for (std::size_t& cut : cuts) {
    cut = in.byte() % (rows.rows[0].size() + 1);
  }
  std::sort(cuts.begin(), cuts.end());

  support::ArrayChunks chunks(rows, cuts);
  const TilingArrays expected = rows.arrays(0, rows.rows[0].size());
  const std::vector<ChunkView> views = chunks.views();
  fuzz::check(support::difference(joinChunks(views, Runner{runInOrder, 1}), expected).empty(),
              "array join on one thread");
  if (in.byte() % 8 == 0) {  // threads are slow to start under the sanitizers
    fuzz::check(support::difference(joinChunks(views, Runner{runInOrder, 3}), expected).empty(),
                "array join on three threads");
  }

  // One value changed: refused, or joined without reading out of range.
  TilingArrays& target = chunks.arrays[in.byte() % chunks.arrays.size()];
  const std::uint8_t part = in.byte();
  const std::uint32_t at = static_cast<std::uint32_t>(in.byte()) << 8 | in.byte();
  const std::int64_t value = static_cast<std::int64_t>(in.byte() % 8U) - 2;
  TilingArrays::List& list = target.lists[part % 3];
  bool changed = false;
  switch ((part / 3) % 7) {
    case 0:
      changed = spoil(target.cells, at, value);
      break;
    case 1:
      changed = spoil(list.pointOffsets, at, value);
      break;
    case 2:
      changed = spoil(list.points, at, value);
      break;
    case 3:
      changed = spoil(list.cellOffsets, at, value);
      break;
    case 4:
      changed = spoil(list.cells, at, value);
      break;
    case 5:
      changed = spoil(target.cellWireLists, at, value);
      break;
    default:
      changed = spoil(target.cellWirePositions, at, value);
      break;
  }
  if (changed) {
    try {
      (void)joinChunks(views, Runner{runInOrder, 1});
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
