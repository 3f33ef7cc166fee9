// SPDX-License-Identifier: MIT
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tiling/ArrayJoin.h"
#include "tiling/Parts.h"
#include "tiling/Tasks.h"

namespace Velmora {

// Offers the array form of a tiling: making it, checking it and joining several into one. The
// functions are thin entries that fill in defaults and pass the work to tiling_internal. Overloads
// without a ProgressHook supply an empty one, and those that take chunks by value convert them to
// pointers, so each family ends in a single overload that does the call. That last overload keeps
// a Watch on its stack and hands down the pointer from Watch::of.
TilingArrays tileArrays(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                        const std::vector<const GeomWire*>& second,
                        const std::vector<const GeomWire*>& third) {
  using namespace tiling_internal;
  // One task, run in order, with a null watch, so no progress is reported.
  return tileInPlace(source, first, second, third, 1, runInOrder, nullptr);
}

void checkArrays(const TilingArrays& arrays, const std::string& name) {
  checkArrays(arrays, name, ProgressHook());
}

void checkArrays(const TilingArrays& arrays, const std::string& name,
                 const ProgressHook& progress) {
  // A named local because checkOne gets a pointer from it, which must stay valid until the check
  // ends.
  tiling_internal::Watch watch(progress);
  tiling_internal::checkOne(tiling_internal::viewOf(arrays), name,
                            tiling_internal::Watch::of(watch));
}

TilingArrays joinArrays(const std::vector<TilingArrays>& chunks, std::size_t parallel,
                        const TaskExecutor& executor) {
  // The pointers lead into the caller's vector, which must stay unchanged until the join returns.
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
  // The Runner carries both the limit on parallel tasks and the watch, so joinArrayForms needs no
  // separate progress argument.
  return joinArrayForms(chunks, Runner::of(executor, parallel, Watch::of(watch)));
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
  // The chunk count is passed on as the parallel limit; tileInPlace works out the number of parts
  // from it.
  return tileArrays(source, first, second, third, chunks, executor, progress);
}

TilingArrays tileArrays(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                        const std::vector<const GeomWire*>& second,
                        const std::vector<const GeomWire*>& third, std::size_t parallel,
                        const TaskExecutor& executor) {
  return tileArrays(source, first, second, third, parallel, executor, ProgressHook());
}

TilingArrays tileArrays(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                        const std::vector<const GeomWire*>& second,
                        const std::vector<const GeomWire*>& third, std::size_t parallel,
                        const TaskExecutor& executor, const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watch(progress);
  // tileInPlace takes the smaller of parallel and the first list's length, and at 1 or less works
  // as one part without the executor: 8 tasks for a single first wire still give one part.
  return tileInPlace(source, first, second, third, parallel, executor, Watch::of(watch));
}

}  // namespace Velmora
