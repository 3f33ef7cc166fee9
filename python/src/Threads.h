// SPDX-License-Identifier: MIT
// The Python package's executor: the threads that velmora.tile and
// velmora.join hand the library's tasks to. Plain C++, so that it runs with
// the GIL released and is tested on its own.
#ifndef VELMORA_PYTHON_THREADS_H
#define VELMORA_PYTHON_THREADS_H

#include <Velmora/TilingArrays.h>

#include <cstddef>
#include <functional>

namespace Velmora::python {

/// Runs `task(t)` for every t in [0, tasks) on up to `workers` threads, the
/// calling thread among them, never more threads than tasks, and returns
/// when all have finished. The first exception a task throws is rethrown
/// then; tasks not yet started are skipped after it. When a thread cannot
/// start, the threads started finish their current task and are joined,
/// and the std::system_error is rethrown; tasks not yet started are
/// skipped.
void runOnThreads(std::size_t tasks, unsigned workers,
                  const std::function<void(std::size_t)>& task);

/// The one executor of the package: runOnThreads on `threads` threads at
/// most (never more than tasks); std::system_error (RuntimeError) when one
/// cannot start.
TaskExecutor executorOn(unsigned threads);

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_THREADS_H
