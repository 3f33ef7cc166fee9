// SPDX-License-Identifier: MIT
#include "Tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Velmora::tiling_internal {

void runTasks(std::size_t tasks, const Runner& runner,
              const std::function<void(std::size_t)>& task) {
  if (tasks == 0) {
    return;
  }
  // As many workers as may run at once, each taking the next task until
  // none is left: the executor starts no more than that, and a slow task
  // holds up only its own worker.
  const std::size_t workers = std::min<std::size_t>(tasks, std::max(1U, runner.parallel));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written once, by the task that set `failed`
  std::mutex leftLock;
  std::vector<std::shared_ptr<const void>> left;  // what stopped tasks left
  Watch* const watch = runner.watch;
  const auto goOn = [&] {
    return !failed.load(std::memory_order_relaxed) && (watch == nullptr || !watch->stopped());
  };
  runner.executor(workers, [&](std::size_t) noexcept {
    for (std::size_t t = next++; t < tasks && goOn(); t = next++) {
      try {
        task(t);
        if (watch != nullptr) {
          watch->advance(0);
        }
      } catch (const Cancelled& c) {
        // the watch has stopped (a check inside the task): thrown below
        if (std::shared_ptr<const void> r = c.remains()) {
          try {
            const std::lock_guard<std::mutex> lock(leftLock);
            left.push_back(std::move(r));
          } catch (...) {  // no room: released here
          }
        }
      } catch (...) {
        if (!failed.exchange(true)) {
          error = std::current_exception();
        }
      }
    }
  });
  if (error) {
    std::rethrow_exception(error);
  }
  if (watch != nullptr && watch->stopped()) {
    Cancelled stop;
    keepOnStop(stop, left);
    throw stop;
  }
}

}  // namespace Velmora::tiling_internal
