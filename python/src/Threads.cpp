// SPDX-License-Identifier: MIT
#include "Threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace Velmora::python {

void runOnThreads(std::size_t tasks, unsigned workers,
                  const std::function<void(std::size_t)>& task) {
  if (tasks == 0) {
    return;
  }
  const std::size_t threads = std::min<std::size_t>(std::max(1U, workers), tasks);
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
    started.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
      started.emplace_back(run);
    }
  } catch (...) {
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

TaskExecutor executorOn(unsigned threads) {
  return [threads](std::size_t n, const std::function<void(std::size_t)>& task) {
    runOnThreads(n, threads, task);
  };
}

}  // namespace Velmora::python
