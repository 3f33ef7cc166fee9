// SPDX-License-Identifier: MIT
// Work cut into parts and run through the caller's executor: the one way
// the tiling's parts use more than one thread. The library starts no
// thread itself.
#ifndef VELMORA_SRC_TILING_TASKS_H
#define VELMORA_SRC_TILING_TASKS_H

#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace Velmora::tiling_internal {

/// Where tasks run: `executor(count, task)` calls `task(k)` once for each
/// k < count, on any threads, and returns when all have returned (the
/// contract of `TaskExecutor`); `parallel` (at least 1) is how many may run
/// at once, for which the work is cut into parts.
struct Runner {
  TaskExecutor executor;
  unsigned parallel = 1;

  /// The runner of a public call's `parallel` argument: clamped to 1 ..
  /// 1024, which bounds the parts cut for it.
  static Runner of(const TaskExecutor& executor, std::size_t parallel) {
    return Runner{executor, static_cast<unsigned>(std::clamp<std::size_t>(parallel, 1, 1024))};
  }
};

/// Runs `task(t)` for every t in [0, tasks) through `runner`'s executor and
/// returns when all have finished. The executor is handed at most
/// `runner.parallel` tasks, each of which runs the next of the tasks
/// until none is left, in increasing t. The first exception a task throws
/// is rethrown then; tasks not yet started are skipped after it. What the
/// executor itself throws propagates.
void runTasks(std::size_t tasks, const Runner& runner,
              const std::function<void(std::size_t)>& task);

/// How many parts rows [0, n) are cut into for `runner`: a few per task
/// that may run at once, so that an uneven part does not hold the others
/// up; never more than n.
inline std::size_t partsFor(std::size_t n, const Runner& runner) noexcept {
  return std::min<std::size_t>(n, std::size_t{4} * runner.parallel);
}

/// The first row of part r of `parts` over rows [0, n): n * r / parts,
/// without the product overflowing. Part r is [partBegin(r), partBegin(r + 1)).
inline std::size_t partBegin(std::size_t n, std::size_t parts, std::size_t r) noexcept {
  return parts == 0 ? 0 : n / parts * r + n % parts * r / parts;
}

/// Runs task(part, from, to) for the parts of rows [0, n) through `runner`.
inline void forParts(std::size_t n, const Runner& runner,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& task) {
  const std::size_t parts = partsFor(n, runner);
  runTasks(parts, runner,
           [&](std::size_t r) { task(r, partBegin(n, parts, r), partBegin(n, parts, r + 1)); });
}

/// The results of make(k) for each k < count, each made by its own task
/// of `executor` (the tasks run on any threads, in any order). The first
/// exception in k order is rethrown once the executor has returned; what
/// the executor itself throws propagates.
template <class T, class Make>
std::vector<T> makeEach(std::size_t count, const TaskExecutor& executor, Make&& make) {
  std::vector<T> out(count);
  std::vector<std::exception_ptr> errors(count);
  executor(count, [&](std::size_t k) {
    try {
      out[k] = make(k);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
  return out;
}

/// Piece k of `count` contiguous pieces of `list`.
template <class T>
std::vector<T> pieceOf(const std::vector<T>& list, std::size_t k, std::size_t count) {
  const std::size_t from = partBegin(list.size(), count, k);
  const std::size_t to = partBegin(list.size(), count, k + 1);
  return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(from),
                        list.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_TASKS_H
