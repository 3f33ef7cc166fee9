// SPDX-License-Identifier: MIT
/// @file
/// Where the library's parallel calls run their tasks: the executor that
/// the caller hands in, and `runInOrder`, the executor of the calling
/// thread. The library starts no thread of its own: `executorOnThreads`
/// (`ThreadRunner.h`) is its executor on threads, for callers without one.
#ifndef VELMORA_TASKEXECUTOR_H
#define VELMORA_TASKEXECUTOR_H

#include <cstddef>
#include <functional>

namespace Velmora {

/// Runs tasks where the caller chooses: `executor(count, task)` must call
/// `task(k)` exactly once for each k < count, on any threads and in any
/// order, and return when all calls have returned. The tasks never throw.
/// What the executor itself throws (a thread that cannot start) propagates
/// out of the call that handed it the tasks, after every task it started
/// has returned. `runInOrder` runs them on the calling thread.
using TaskExecutor = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;

/// An executor that runs the tasks one after another on the calling thread,
/// in increasing k.
inline void runInOrder(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t k = 0; k < count; ++k) {
    task(k);
  }
}

}  // namespace Velmora

#endif  // VELMORA_TASKEXECUTOR_H
