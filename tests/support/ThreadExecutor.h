// SPDX-License-Identifier: MIT
// An executor on threads for the tests of the parallel parts: a few threads
// take the tasks in turn, so that the parts really run at once.
#ifndef VELMORA_TESTS_SUPPORT_THREADEXECUTOR_H
#define VELMORA_TESTS_SUPPORT_THREADEXECUTOR_H

#include <cstddef>
#include <functional>

#include <Velmora/ThreadRunner.h>

namespace Velmora::support {

// Runs task(k) for each k < n on up to four threads, the calling thread
// among them (the library's runner, runOnThreads), and returns when all
// have run.
inline void onThreads(std::size_t n, const std::function<void(std::size_t)>& task) {
  runOnThreads(n, 4, task);
}

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_THREADEXECUTOR_H
