// SPDX-License-Identifier: MIT
// The Python package's executor: the threads that velmora.tile and
// velmora.join hand the library's tasks to. Plain C++, so that it runs with
// the GIL released and is tested on its own.
#ifndef VELMORA_PYTHON_THREADS_H
#define VELMORA_PYTHON_THREADS_H

#include <Velmora/Progress.h>
#include <Velmora/TilingArrays.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace Velmora::python {

/// Runs `task(t)` for every t in [0, tasks) on up to `workers` threads, the
/// calling thread among them, never more threads than tasks, and returns
/// when all have finished. The first exception a task throws is rethrown
/// then; tasks not yet started are skipped after it. When a thread cannot
/// start, the threads started finish their current task and are joined,
/// and a std::system_error reading "cannot start thread: ..." is thrown;
/// tasks not yet started are skipped.
void runOnThreads(std::size_t tasks, unsigned workers,
                  const std::function<void(std::size_t)>& task);

/// Runs `work(hook)` on a thread of its own while the calling thread waits
/// and calls `poll(progress)` every `interval`, and at once when the work
/// has finished; `hook` notes the work's latest Progress (the one `poll`
/// receives; phase null before the first) and returns false once `poll`
/// has. When `poll` returns false or throws, the work is stopped at its
/// next check and waited for; then runWatched throws Cancelled (or what
/// `poll` threw), and what the work left (Cancelled::remains) is released
/// by a thread of its own that owns nothing else, so that the caller need
/// not wait for it. Otherwise what the work throws is rethrown. For calls made
/// with the GIL released: `poll` takes it for a moment to look at signals,
/// and the work never touches a Python object. std::system_error reading
/// "cannot start thread: ..." when the thread cannot start.
void runWatched(const std::function<void(const ProgressHook&)>& work,
                const std::function<bool(const Progress&)>& poll,
                std::chrono::milliseconds interval);

/// The one executor of the package: runOnThreads on `threads` threads at
/// most (never more than tasks); std::system_error (RuntimeError) when one
/// cannot start.
TaskExecutor executorOn(unsigned threads);

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_THREADS_H
