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
                    const TaskExecutor& executor) {
  std::vector<Tiling> parts =
      tiling_internal::makeEach<Tiling>(chunks, executor, [&](std::size_t k) {
        Tiling t;
        t.CreateCell(source, tiling_internal::pieceOf(first, k, chunks), second, third);
        return t;
      });
  return Tiling::join(std::move(parts));
}

}  // namespace

Tiling tileInChunks(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                    const std::vector<const GeomWire*>& second,
                    const std::vector<const GeomWire*>& third, std::size_t chunks,
                    const TaskExecutor& executor) {
  using namespace tiling_internal;
  chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(first.size(), 1));
  if (chunks == 1) {
    Tiling t;
    t.CreateCell(source, first, second, third);
    return t;
  }
  if (firstListRepeats(first, second, third)) {
    return joinedPieces(source, first, second, third, chunks, executor);
  }
  TilingArrays joined;
  {
    const std::vector<TilingArrays> parts =
        makeEach<TilingArrays>(chunks, executor, [&](std::size_t k) {
          return probedArrays(source, pieceOf(first, k, chunks), second, third);
        });
    joined = joinArrayForms(pointersTo(parts), Runner::of(executor, chunks), false);
  }  // the pieces released before the maps take their storage
  return Tiling::fromArrays(joined, first, second, third, chunks, executor);
}

}  // namespace Velmora
