// SPDX-License-Identifier: MIT
// The one task runner on threads: what the Python package, the example and
// the tests hand the library as their executor. The library itself starts
// no thread. Header-only: it holds no state, so each program that uses it
// carries its own copy without linking the library's internals beside the
// shared library.
#ifndef VELMORA_SRC_TILING_THREADS_H
#define VELMORA_SRC_TILING_THREADS_H

#include <Velmora/TaskExecutor.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace Velmora::tiling_internal {

/// Runs `task(t)` for every t in [0, tasks) on up to `threads` threads (0
/// counts as 1), the calling thread among them, never more threads than
/// tasks, each thread taking the next task when it is done with one; returns
/// when all have finished. The first exception a task throws is rethrown
/// then; tasks not yet started are skipped after it. When a thread cannot
/// start, no further task is begun, the threads started finish their
/// current task and are joined, and a std::system_error reading "cannot
/// start thread: ..." (the system's reason) is thrown.
inline void runOnThreads(std::size_t tasks, unsigned threads,
                         const std::function<void(std::size_t)>& task) {
  if (tasks == 0) {
    return;
  }
  const std::size_t count = std::min<std::size_t>(std::max(1U, threads), tasks);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written once, by the thread that set `failed`
  const auto run = [&]() noexcept {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tasks) {
        return;
      }
      try {
        task(t);
      } catch (...) {
        if (!failed.exchange(true)) {
          error = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> started;
  std::exception_ptr startError;
  try {
    started.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) {
      try {
        started.emplace_back(run);
      } catch (const std::system_error& e) {
        // The system's reason alone ("Resource temporarily unavailable")
        // does not say what failed.
        throw std::system_error(e.code(), "cannot start thread");
      }
    }
  } catch (...) {  // a thread that cannot start, or no room to hold them
    startError = std::current_exception();
    failed.store(true);
  }
  if (!startError) {
    run();
  }
  for (std::thread& th : started) {
    th.join();
  }
  if (startError) {
    std::rethrow_exception(startError);
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

/// The executor of runOnThreads on `threads` threads at most.
inline TaskExecutor executorOnThreads(unsigned threads) {
  return [threads](std::size_t n, const std::function<void(std::size_t)>& task) {
    runOnThreads(n, threads, task);
  };
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_THREADS_H
