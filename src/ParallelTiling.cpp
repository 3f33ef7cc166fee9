// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>

#include <algorithm>

#include "tiling/Parts.h"
#include "tiling/Tasks.h"

namespace Velmora {

// Tiles three wire lists into a Tiling, either directly through CreateCell or by building arrays
// through the executor and turning them into maps. This overload adds an empty ProgressHook and
// forwards to the one below.
Tiling tileInChunks(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                    const std::vector<const GeomWire*>& second,
                    const std::vector<const GeomWire*>& third, std::size_t chunks,
                    const TaskExecutor& executor) {
  return tileInChunks(source, first, second, third, chunks, executor, ProgressHook());
}

Tiling tileInChunks(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                    const std::vector<const GeomWire*>& second,
                    const std::vector<const GeomWire*>& third, std::size_t chunks,
                    const TaskExecutor& executor, const ProgressHook& progress) {
  using namespace tiling_internal;
  // An empty first list still gives an upper bound of 1, as clamp needs one not below its lower
  // bound. With 3 first wires, 8 chunks become 3 and 0 become 1.
  chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(first.size(), 1));
  // One chunk never reaches the executor.
  if (chunks == 1) {
    Tiling t;
    t.CreateCell(source, first, second, third, progress);
    return t;
  }
  Watch watchOf(progress);
  Watch* const watch = Watch::of(watchOf);
  TilingArrays arrays = tileInPlace(source, first, second, third, chunks, executor, watch);
  // Once stopped, the arrays go with the Cancelled rather than being
  // released as it unwinds (see Cancelled::remains).
  return keptOnStop(
      [&] { return Tiling::fromArrays(arrays, first, second, third, chunks, executor, progress); },
      arrays);
}

}  // namespace Velmora
