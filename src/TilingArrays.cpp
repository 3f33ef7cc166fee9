// SPDX-License-Identifier: MIT
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "tiling/ArrayJoin.h"
#include "tiling/Assembly.h"
#include "tiling/Index.h"
#include "tiling/Tasks.h"

namespace Velmora {

namespace {

const TilingArrays& ownArrays(const TilingArrays& a) noexcept { return a; }
const TilingArrays& pointedArrays(const TilingArrays* a) noexcept { return *a; }

// What no chunk gives: offsets alone.
TilingArrays emptyResult() {
  TilingArrays out;
  for (TilingArrays::List& list : out.lists) {
    list.pointOffsets.assign(1, 0);
    list.cellOffsets.assign(1, 0);
  }
  out.cellWireOffsets.assign(1, 0);
  return out;
}

template <class Chunks, class Arrays>
TilingArrays joinViews(const Chunks& chunks, Arrays&& arraysOf, std::size_t parallel,
                       const TaskExecutor& executor, bool checked) {
  if (chunks.empty()) {
    return emptyResult();
  }
  std::vector<tiling_internal::ChunkView> views;
  views.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    views.push_back(tiling_internal::viewOf(arraysOf(chunk)));
  }
  const tiling_internal::Runner runner{
      executor, static_cast<unsigned>(std::clamp<std::size_t>(parallel, 1, 1024))};
  return checked ? tiling_internal::joinChunks(views, runner)
                 : tiling_internal::joinTiled(views, runner);
}

}  // namespace

TilingArrays tileArrays(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                        const std::vector<const GeomWire*>& second,
                        const std::vector<const GeomWire*>& third) {
  using namespace tiling_internal;
  ProbeResult found = probeIndexed(source, first, second, third);
  if (found.crossings.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // crossing numbers must fit 32 bits
  }
  return assemble(found, first, second, third);
}

void checkArrays(const TilingArrays& arrays, const std::string& name) {
  tiling_internal::checkOne(tiling_internal::viewOf(arrays), name);
}

TilingArrays joinArrays(const std::vector<TilingArrays>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  return joinViews(chunks, ownArrays, parallel, executor, true);
}

TilingArrays joinArrays(const std::vector<const TilingArrays*>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  return joinViews(chunks, pointedArrays, parallel, executor, true);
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
  return joinViews(parts, ownArrays, chunks, executor, false);
}

}  // namespace Velmora
