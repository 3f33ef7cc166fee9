// SPDX-License-Identifier: MIT
/// @file
/// One tiling split into chunks of the first list, run through an executor
/// that the caller hands in, and joined exactly. The library itself starts
/// no thread: the executor decides where the chunks run.
#ifndef VELMORA_PARALLELTILING_H
#define VELMORA_PARALLELTILING_H

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Progress.h>
#include <Velmora/TaskExecutor.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace Velmora {

/// The tiling of `first` against `second` and `third`, equal in every part
/// to `Tiling::CreateCell` on the same lists, made as `chunks` contiguous
/// pieces of `first` probed by the executor's tasks, every pair as
/// `CreateCell` probes it.
///
/// `executor(count, task)` must call `task(k)` exactly once for each
/// k < count, on any threads and in any order, and return when all calls
/// have returned. The tasks never throw; each only reads the lists and
/// `source` and writes its own part. For example, with one thread per
/// task:
///
/// @code
/// Tiling t = tileInChunks(source, first, second, third, 8,
///     [](std::size_t n, const std::function<void(std::size_t)>& task) {
///       std::vector<std::thread> threads;
///       for (std::size_t k = 0; k < n; ++k) threads.emplace_back(task, k);
///       for (std::thread& t : threads) t.join();
///     });
/// @endcode
///
/// The tiling is made in array form in `chunks` parts written in place
/// (`tileArrays` with `parallel` = `chunks`, Velmora/TilingParts.h), and
/// the maps are then built by the executor's tasks as `Tiling::fromArrays`
/// builds them: each task builds the nodes of a range of keys, and the
/// ranges are spliced in order. One chunk is `CreateCell` itself.
///
/// `chunks` is clamped to 1 .. max(1, |first|); the executor is asked for
/// at most `chunks` tasks at once. REQUIRES: the preconditions of
/// `CreateCell`; `source` and the wires are not changed while the executor
/// runs.
/// Exceptions: what a part's probe throws (`std::bad_alloc`), the first
/// part's in list order; what the maps throw (`std::bad_alloc`); whatever
/// the executor itself throws. Nothing is leaked.
/// Cost: the crossings spread over the tasks, plus the maps, mostly in the
/// tasks.
VELMORA_EXPORT Tiling tileInChunks(const GeomDataSource& source,
                                   const std::vector<const GeomWire*>& first,
                                   const std::vector<const GeomWire*>& second,
                                   const std::vector<const GeomWire*>& third, std::size_t chunks,
                                   const TaskExecutor& executor);

/// `tileInChunks`, reporting to `progress` and stopped by it (see
/// `ProgressHook`): phase "tile" (`total` |first|, `done` the first-list
/// wires probed, reported every 64 wires of each part on the thread that
/// probes them), then "write" (one step per part written) and "maps" (as
/// `Tiling::fromArrays`, one step), the hook called after every part; one
/// chunk reports as `CreateCell` with a hook. When the hook returns false,
/// the parts stop at their next report, no part starts, and `Cancelled` is
/// thrown; nothing is returned or leaked. An empty hook is the call without
/// one.
VELMORA_EXPORT Tiling tileInChunks(const GeomDataSource& source,
                                   const std::vector<const GeomWire*>& first,
                                   const std::vector<const GeomWire*>& second,
                                   const std::vector<const GeomWire*>& third, std::size_t chunks,
                                   const TaskExecutor& executor, const ProgressHook& progress);

}  // namespace Velmora

#endif  // VELMORA_PARALLELTILING_H
