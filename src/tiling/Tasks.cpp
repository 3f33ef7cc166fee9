// SPDX-License-Identifier: MIT
#include "Tasks.h"

#include <atomic>
#include <exception>

namespace Velmora::tiling_internal {

void runTasks(std::size_t tasks, const Runner& runner,
              const std::function<void(std::size_t)>& task) {
  if (tasks == 0) {
    return;
  }
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written once, by the task that set `failed`
  runner.executor(tasks, [&](std::size_t t) noexcept {
    if (failed.load(std::memory_order_relaxed)) {
      return;
    }
    try {
      task(t);
    } catch (...) {
      if (!failed.exchange(true)) {
        error = std::current_exception();
      }
    }
  });
  if (error) {
    std::rethrow_exception(error);
  }
}

}  // namespace Velmora::tiling_internal
