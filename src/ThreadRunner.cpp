// SPDX-License-Identifier: MIT
#include <Velmora/ThreadRunner.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace Velmora {

// Runs numbered tasks on several threads, the calling thread among them, and returns once those it
// started are joined. The threads draw task numbers from one shared counter; the first exception
// stops further draws and is rethrown to the caller.
void runOnThreads(std::size_t tasks, unsigned threads,
                  const std::function<void(std::size_t)>& task) {
  if (tasks == 0) {
    return;
  }
  // The calling thread counts as one: 8 threads for 3 tasks give 3, so 2 are started.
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
        // Only one thread gets false from exchange, so error has one writer, and the joins order
        // its write before the read below.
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
    // Threads already running draw no more tasks but must still be joined, since destroying a
    // joinable thread terminates the program.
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

TaskExecutor executorOnThreads(unsigned threads) {
  return [threads](std::size_t n, const std::function<void(std::size_t)>& task) {
    runOnThreads(n, threads, task);
  };
}

}  // namespace Velmora
