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
  checkArrays(arrays, name, ProgressHook());
}

void checkArrays(const TilingArrays& arrays, const std::string& name,
                 const ProgressHook& progress) {
  tiling_internal::Watch watch(progress);
  tiling_internal::checkOne(tiling_internal::viewOf(arrays), name,
                            tiling_internal::Watch::of(watch));
}

TilingArrays joinArrays(const std::vector<TilingArrays>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  return joinArrays(tiling_internal::pointersTo(chunks), parallel, executor, ProgressHook());
}

TilingArrays joinArrays(const std::vector<const TilingArrays*>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  return joinArrays(chunks, parallel, executor, ProgressHook());
}

TilingArrays joinArrays(const std::vector<TilingArrays>& chunks, std::size_t parallel,
                        const TaskExecutor& executor, const ProgressHook& progress) {
  return joinArrays(tiling_internal::pointersTo(chunks), parallel, executor, progress);
}

TilingArrays joinArrays(const std::vector<const TilingArrays*>& chunks, std::size_t parallel,
                        const TaskExecutor& executor, const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watch(progress);
  return joinArrayForms(chunks, Runner::of(executor, parallel, Watch::of(watch)), true);
}

TilingArrays tileArraysInChunks(const GeomDataSource& source,
                                const std::vector<const GeomWire*>& first,
                                const std::vector<const GeomWire*>& second,
                                const std::vector<const GeomWire*>& third, std::size_t chunks,
                                const TaskExecutor& executor) {
  return tileArraysInChunks(source, first, second, third, chunks, executor, ProgressHook());
}

TilingArrays tileArraysInChunks(const GeomDataSource& source,
                                const std::vector<const GeomWire*>& first,
                                const std::vector<const GeomWire*>& second,
                                const std::vector<const GeomWire*>& third, std::size_t chunks,
                                const TaskExecutor& executor, const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watchOf(progress);
  Watch* const watch = Watch::of(watchOf);
  chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(first.size(), 1));
  beginPhase(watch, "tile", first.size());
  if (chunks == 1 || firstListRepeats(first, second, third)) {
    return probedArrays(probeIndexed, source, first, second, third, watch);
  }
  std::vector<TilingArrays> parts = makeEach<TilingArrays>(
      chunks, executor,
      [&](std::size_t k) {
        return probedArrays(probeIndexed, source, pieceOf(first, k, chunks), second, third, watch);
      },
      watch);
  // Once stopped, the pieces go with the Cancelled rather than being
  // released as it unwinds (see Cancelled::remains).
  return keptOnStop(
      [&] { return joinArrayForms(pointersTo(parts), Runner::of(executor, chunks, watch), false); },
      parts);
}

}  // namespace Velmora
