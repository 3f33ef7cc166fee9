// SPDX-License-Identifier: MIT
#include <Velmora/ParallelTiling.h>

#include <algorithm>
#include <utility>

#include "tiling/ArrayJoin.h"
#include "tiling/Assembly.h"
#include "tiling/Tasks.h"

namespace Velmora {

namespace {

// Each piece tiled by CreateCell and the tilings joined: for lists in which
// a first-list wire stands at another position, which the array join,
// knowing positions rather than wires, would count once per piece.
Tiling joinedPieces(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                    const std::vector<const GeomWire*>& second,
                    const std::vector<const GeomWire*>& third, std::size_t chunks,
                    const TaskExecutor& executor, tiling_internal::Watch* watch) {
  using namespace tiling_internal;
  // A piece's own hook only relays the checks to the call's watch, which
  // counts the pieces' wires when each is done.
  const ProgressHook relay = [watch](const Progress&) {
    watch->advance(0);
    return !watch->stopped();
  };
  std::vector<Tiling> parts = makeEach<Tiling>(
      chunks, executor,
      [&](std::size_t k) {
        Tiling t;
        std::vector<const GeomWire*> piece = pieceOf(first, k, chunks);
        const std::size_t wires = piece.size();
        t.CreateCell(source, std::move(piece), second, third,
                     watch != nullptr ? relay : ProgressHook());
        stepPhase(watch, wires);
        return t;
      },
      watch);
  return Tiling::join(std::move(parts));
}

}  // namespace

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
  chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(first.size(), 1));
  if (chunks == 1) {
    Tiling t;
    t.CreateCell(source, first, second, third, progress);
    return t;
  }
  Watch watchOf(progress);
  Watch* const watch = Watch::of(watchOf);
  beginPhase(watch, "tile", first.size());
  if (firstListRepeats(first, second, third)) {
    return joinedPieces(source, first, second, third, chunks, executor, watch);
  }
  TilingArrays joined;
  {
    std::vector<TilingArrays> parts = makeEach<TilingArrays>(
        chunks, executor,
        [&](std::size_t k) {
          return probedArrays(source, pieceOf(first, k, chunks), second, third, watch);
        },
        watch);
    // Once stopped, the pieces and the joined arrays go with the Cancelled
    // rather than being released as it unwinds (see Cancelled::remains).
    joined = keptOnStop(
        [&] {
          return joinArrayForms(pointersTo(parts), Runner::of(executor, chunks, watch), false);
        },
        parts);
  }  // the pieces released before the maps take their storage
  return keptOnStop(
      [&] { return Tiling::fromArrays(joined, first, second, third, chunks, executor, progress); },
      joined);
}

}  // namespace Velmora
