// SPDX-License-Identifier: MIT
/// @file
/// The library's task runner on threads: an executor (`TaskExecutor.h`) for
/// callers without a thread pool of their own, the one that the Python
/// package and the example hand the parallel calls. The library starts no
/// thread of its own: only these two calls start threads, when they are
/// called or their executor is handed in, and every thread they start has
/// finished when they return or throw.
#ifndef VELMORA_THREADRUNNER_H
#define VELMORA_THREADRUNNER_H

#include <Velmora/TaskExecutor.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <functional>

namespace Velmora {

/// Runs `task(t)` once for every t in [0, tasks), on up to `threads` threads
/// (0 counts as 1) and never more threads than tasks, the calling thread
/// among them: each thread takes the next t when it is done with one, so t
/// is taken in increasing order but the calls may run at once and end in
/// any order. Returns when every call has returned; with no task, at once,
/// starting no thread. The threads are started for this call and joined
/// before it returns or throws; none is kept.
///
/// REQUIRES: `task` may be called from several threads at once.
/// Exceptions: the first exception that a task throws is rethrown once
/// every thread has finished, the tasks not yet begun then skipped; when a
/// thread cannot start, no further task is begun, the threads started
/// finish their current task and are joined, and a std::system_error
/// reading "cannot start thread: ..." (the system's reason) is thrown;
/// std::bad_alloc when no room can be found to hold the threads. Cost: the
/// tasks, plus starting and joining min(threads, tasks) - 1 threads.
VELMORA_EXPORT void runOnThreads(std::size_t tasks, unsigned threads,
                                 const std::function<void(std::size_t)>& task);

/// The executor that calls `runOnThreads(count, threads, task)`: for the
/// parallel calls (`tileArrays`, `joinArrays`, ...), whose tasks then run on
/// up to `threads` threads. Cheap to copy: it holds the count alone.
/// Exceptions: std::bad_alloc.
VELMORA_EXPORT TaskExecutor executorOnThreads(unsigned threads);

}  // namespace Velmora

#endif  // VELMORA_THREADRUNNER_H
