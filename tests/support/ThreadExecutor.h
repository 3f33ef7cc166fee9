// SPDX-License-Identifier: MIT
// An executor on threads for the tests of the parallel parts: a few threads
// take the tasks in turn, so that the parts really run at once.
#ifndef VELMORA_TESTS_SUPPORT_THREADEXECUTOR_H
#define VELMORA_TESTS_SUPPORT_THREADEXECUTOR_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace Velmora::support {

// Runs task(k) for each k < n on up to four threads, the calling thread
// among them, and returns when all have run; a thread that cannot start is
// rethrown after that. The tasks must not throw.
inline void onThreads(std::size_t n, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < n; k = next++) {
      task(k);
    }
  };
  std::vector<std::thread> pool;
  std::exception_ptr failure;
  try {
    for (std::size_t t = 1; t < std::min<std::size_t>(n, 4); ++t) {
      pool.emplace_back(work);
    }
  } catch (...) {  // a thread that cannot start: the others finish the tasks
    failure = std::current_exception();
  }
  work();
  for (std::thread& t : pool) {
    t.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_THREADEXECUTOR_H
