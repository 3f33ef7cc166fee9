// SPDX-License-Identifier: MIT
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tiling/ArrayJoin.h"
#include "tiling/Assembly.h"
#include "tiling/Index.h"
#include "tiling/Tasks.h"

namespace Velmora {

TilingArrays tileArrays(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                        const std::vector<const GeomWire*>& second,
                        const std::vector<const GeomWire*>& third) {
  using namespace tiling_internal;
  return probedArrays(probeIndexed, source, first, second, third);
}

void checkArrays(const TilingArrays& arrays, const std::string& name) {
  tiling_internal::checkOne(tiling_internal::viewOf(arrays), name);
}

TilingArrays joinArrays(const std::vector<TilingArrays>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  return tiling_internal::joinArrayForms(tiling_internal::pointersTo(chunks),
                                         tiling_internal::Runner::of(executor, parallel), true);
}

TilingArrays joinArrays(const std::vector<const TilingArrays*>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  return tiling_internal::joinArrayForms(chunks, tiling_internal::Runner::of(executor, parallel),
                                         true);
}

TilingArrays tileArraysInChunks(const GeomDataSource& source,
                                const std::vector<const GeomWire*>& first,
                                const std::vector<const GeomWire*>& second,
                                const std::vector<const GeomWire*>& third, std::size_t chunks,
                                const TaskExecutor& executor) {
  chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(first.size(), 1));
  if (chunks == 1 || tiling_internal::firstListRepeats(first, second, third)) {
    return tileArrays(source, first, second, third);
  }
  const std::vector<TilingArrays> parts =
      tiling_internal::makeEach<TilingArrays>(chunks, executor, [&](std::size_t k) {
        return tileArrays(source, tiling_internal::pieceOf(first, k, chunks), second, third);
      });
  return tiling_internal::joinArrayForms(tiling_internal::pointersTo(parts),
                                         tiling_internal::Runner::of(executor, chunks), false);
}

}  // namespace Velmora
