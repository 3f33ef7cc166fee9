// SPDX-License-Identifier: MIT
// The Python package's watched calls: the thread that a long call runs on
// while the caller polls for signals (the library's tasks run on the
// library's executorOnThreads, Velmora/ThreadRunner.h). Plain C++, so that
// it runs with the GIL released.
#ifndef VELMORA_PYTHON_THREADS_H
#define VELMORA_PYTHON_THREADS_H

#include <Velmora/Progress.h>

#include <chrono>
#include <functional>

namespace Velmora::python {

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

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_THREADS_H
