// SPDX-License-Identifier: MIT
// The array join against the Tiling join: lists of rows decoded from the
// input (small coordinates, many repeats, ill-formed wires) tiled in chunks
// cut at fuzzer-chosen points; each chunk's arrays joined must equal the
// arrays of the joined Tilings, on one thread (and for some inputs on
// three). Then one value
// of one chunk's arrays is changed: the join must refuse the arrays or
// join them, and never read out of range (the sanitizer build says so).
#include <Velmora/GeomDataSource.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ArrayJoin.h"
#include "FuzzInput.h"

using namespace Velmora;
using namespace Velmora::array_join;

namespace {

using WireList = std::vector<const GeomWire*>;

template <class T>
bool same(const Buffer<T>& a, const Buffer<T>& b) {
  return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

bool same(const JoinedArrays& a, const JoinedArrays& b) {
  bool ok = same(a.cells, b.cells) && same(a.wireOffsets, b.wireOffsets) &&
            same(a.wireLists, b.wireLists) && same(a.wirePositions, b.wirePositions);
  for (int l = 0; l < 3; ++l) {
    ok = ok && same(a.lists[l].offsets, b.lists[l].offsets) &&
         same(a.lists[l].points, b.lists[l].points) &&
         same(a.lists[l].cellOffsets, b.lists[l].cellOffsets) &&
         same(a.lists[l].cells, b.lists[l].cells);
  }
  return ok;
}

// Sets value `at` (modulo the size) of `b` to `v`; false for an empty buffer.
template <class T>
bool spoil(Buffer<T>& b, std::uint32_t at, std::int64_t v) {
  if (b.size() == 0) {
    return false;
  }
  b[at % b.size()] = static_cast<T>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::vector<GeomWire> rows[3];
  for (auto& list : rows) {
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
  const auto pointers = [&](int l, std::size_t from, std::size_t to) {
    WireList out;
    for (std::size_t i = from; i < to; ++i) {
      out.push_back(&rows[l][i]);
    }
    return out;
  };
  std::vector<std::size_t> cuts(in.byte() % 5U);
  for (std::size_t& cut : cuts) {
    cut = in.byte() % (rows[0].size() + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(rows[0].size());

  std::vector<Tiling> tilings(cuts.size());
  std::vector<JoinedArrays> chunks;
  std::size_t from = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    tilings[k].CreateCell(GeomDataSource(), pointers(0, from, cuts[k]),
                          pointers(1, 0, rows[1].size()), pointers(2, 0, rows[2].size()));
    const WireRows named[3] = {{rows[0].data() + from, cuts[k] - from},
                               {rows[1].data(), rows[1].size()},
                               {rows[2].data(), rows[2].size()}};
    chunks.push_back(arraysOf(tilings[k], named));
    from = cuts[k];
  }
  const Tiling whole = Tiling::join(std::move(tilings));
  const WireRows all[3] = {{rows[0].data(), rows[0].size()},
                           {rows[1].data(), rows[1].size()},
                           {rows[2].data(), rows[2].size()}};
  const JoinedArrays expected = arraysOf(whole, all);
  std::vector<ChunkView> views;
  for (const JoinedArrays& a : chunks) {
    views.push_back(viewOf(a));
  }
  fuzz::check(same(joinChunks(views, 1), expected), "array join on one thread");
  if (in.byte() % 8 == 0) {  // threads are slow to start under the sanitizers
    fuzz::check(same(joinChunks(views, 3), expected), "array join on three threads");
  }

  // One value changed: refused, or joined without reading out of range.
  JoinedArrays& target = chunks[in.byte() % chunks.size()];
  const std::uint8_t part = in.byte();
  const std::uint32_t at = static_cast<std::uint32_t>(in.byte()) << 8 | in.byte();
  const std::int64_t value = static_cast<std::int64_t>(in.byte() % 8U) - 2;
  ListArrays& list = target.lists[part % 3];
  bool changed = false;
  switch ((part / 3) % 7) {
    case 0:
      changed = spoil(target.cells, at, value);
      break;
    case 1:
      changed = spoil(list.offsets, at, value);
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
      changed = spoil(target.wireLists, at, value);
      break;
    default:
      changed = spoil(target.wirePositions, at, value);
      break;
  }
  if (changed) {
    try {
      (void)joinChunks(views, 1);
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
