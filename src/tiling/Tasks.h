// SPDX-License-Identifier: MIT
// Work cut into parts and run through the caller's executor: the one way
// the tiling's parts use more than one thread. The library starts no
// thread itself.
#ifndef VELMORA_SRC_TILING_TASKS_H
#define VELMORA_SRC_TILING_TASKS_H

#include <Velmora/Progress.h>
#include <Velmora/TaskExecutor.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace Velmora::tiling_internal {

/// The hook of one public call, shared by all its pieces of work: keeps
/// the phase and its count, serialises the calls to the hook, and once the
/// hook has asked to stop (or thrown) tells every later check so without
/// calling it again. Thread-safe.
class Watch {
 public:
  /// Watches through `hook`, which outlives this object; an empty hook
  /// reports nothing and never stops.
  explicit Watch(const ProgressHook& hook) noexcept : hook_(hook ? &hook : nullptr) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  /// The watch of `hook` when it is set, else null (nothing to watch).
  static Watch* of(Watch& watch) noexcept { return watch.hook_ != nullptr ? &watch : nullptr; }

  /// True once the hook has returned false or thrown. Relaxed: the check
  /// of every piece, which only needs to see the stop soon.
  [[nodiscard]] bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }

  /// Starts `phase` (static storage) of `total` pieces and reports done 0.
  void begin(const char* phase, std::size_t total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
    done_ = 0;
    total_ = total;
    report();
  }

  /// Counts `pieces` more of the phase finished (never past its total) and
  /// reports; `advance(0)` only reports, for a check between pieces.
  void advance(std::size_t pieces) {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = std::min(total_, done_ + pieces);
    report();
  }

  /// Throws Cancelled once the hook has asked to stop.
  void throwIfStopped() const {
    if (stopped()) {
      throw Cancelled();
    }
  }

  /// `advance(pieces)`, then throwIfStopped: the check point of serial
  /// work.
  void step(std::size_t pieces = 1) {
    advance(pieces);
    throwIfStopped();
  }

 private:
  // Under the lock. A hook that throws stops the call too.
  void report() {
    if (hook_ == nullptr || stopped()) {
      return;
    }
    bool goOn = false;
    try {
      goOn = (*hook_)(Progress{phase_, done_, total_});
    } catch (...) {
      stop_.store(true, std::memory_order_relaxed);
      throw;
    }
    if (!goOn) {
      stop_.store(true, std::memory_order_relaxed);
    }
  }

  const ProgressHook* hook_;
  std::mutex mutex_;
  const char* phase_ = "";
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  std::atomic<bool> stop_{false};
};

/// Moves `held` into the remains of `stop`, to be released with the
/// exception rather than while it unwinds; when there is no room for that,
/// `held` stays where it is and is released there.
template <class T>
void keepOnStop(Cancelled& stop, T& held) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<T>, "kept by moving, never by a copy");
  try {
    stop.keep(std::make_shared<const T>(std::move(held)));
  } catch (...) {  // std::bad_alloc: released while unwinding, as without remains
  }
}

/// Runs `body()` and returns what it returns; when it throws Cancelled,
/// `held...` go with the exception (keepOnStop) before it propagates.
template <class Body, class... Held>
decltype(auto) keptOnStop(Body&& body, Held&... held) {
  try {
    return body();
  } catch (Cancelled& stop) {
    (keepOnStop(stop, held), ...);
    throw;
  }
}

/// Starts `phase` of `total` pieces on `watch` when there is one.
inline void beginPhase(Watch* watch, const char* phase, std::size_t total) {
  if (watch != nullptr) {
    watch->begin(phase, total);
    watch->throwIfStopped();
  }
}

/// A check point of a serial loop at step i: `watch->step(0)` every
/// `mask` + 1 steps (a power of two) when there is a watch.
inline void pollEvery(Watch* watch, std::size_t i, std::size_t mask) {
  if (watch != nullptr && (i & mask) == mask) {
    watch->step(0);
  }
}

/// `watch->step(pieces)` when there is a watch: a check point.
inline void stepPhase(Watch* watch, std::size_t pieces = 1) {
  if (watch != nullptr) {
    watch->step(pieces);
  }
}

/// Elements a vector grows by between two checks of a watch in
/// `resizeWatched`: a few milliseconds of initialising its storage.
inline constexpr std::size_t kElementsPerCheck = std::size_t{1} << 20;

/// `v.resize(n)`, with a check of `watch` (when there is one) between
/// steps of kElementsPerCheck elements: value-initialising a large
/// std::vector is a serial pass over its storage (a Column's resize leaves
/// numbers unwritten and costs little). The storage is reserved once. Throws
/// what `resize` throws, or Cancelled once the watch has stopped (`v` then
/// holds a prefix of the new elements).
template <class Vector>
void resizeWatched(Vector& v, std::size_t n, Watch* watch) {
  if (watch == nullptr || n <= v.size() + kElementsPerCheck) {
    v.resize(n);
    return;
  }
  v.reserve(n);
  while (v.size() < n) {
    v.resize(std::min(n, v.size() + kElementsPerCheck));
    watch->step(0);
  }
}

/// Where tasks run: `executor(count, task)` calls `task(k)` once for each
/// k < count, on any threads, and returns when all have returned (the
/// contract of `TaskExecutor`); `parallel` (at least 1) is how many may run
/// at once, for which the work is cut into parts. With a `watch`, every
/// task reports to it when it has finished, no task starts once it has
/// stopped, and the work is cut into parts of at most kRowsPerPiece rows,
/// so that a stop takes effect soon.
struct Runner {
  TaskExecutor executor;
  unsigned parallel = 1;
  Watch* watch = nullptr;

  /// The runner of a public call's `parallel` argument: clamped to 1 ..
  /// 1024, which bounds the parts cut for it.
  static Runner of(const TaskExecutor& executor, std::size_t parallel, Watch* watch = nullptr) {
    return Runner{executor, static_cast<unsigned>(std::clamp<std::size_t>(parallel, 1, 1024)),
                  watch};
  }
};

/// The most rows of a part cut for a watched runner: a few milliseconds of
/// the join's or the maps' work per part.
inline constexpr std::size_t kRowsPerPiece = std::size_t{1} << 16;

/// Runs `task(t)` for every t in [0, tasks) through `runner`'s executor and
/// returns when all have finished. The executor is handed at most
/// `runner.parallel` tasks, each of which runs the next of the tasks
/// until none is left, in increasing t. The first exception a task throws
/// is rethrown then; tasks not yet started are skipped after it. What the
/// executor itself throws propagates. With a watch, each task reports to it
/// when done (`advance(0)`); once it has stopped no task starts, and the
/// call throws Cancelled when all have returned (a task's exception first).
void runTasks(std::size_t tasks, const Runner& runner,
              const std::function<void(std::size_t)>& task);

/// How many parts rows [0, n) are cut into for `runner`: a few per task
/// that may run at once, so that an uneven part does not hold the others
/// up; never more than n. A watched runner cuts parts of at most
/// kRowsPerPiece rows.
inline std::size_t partsFor(std::size_t n, const Runner& runner) noexcept {
  const std::size_t few = std::size_t{4} * runner.parallel;
  const std::size_t small = runner.watch == nullptr ? 0 : (n + kRowsPerPiece - 1) / kRowsPerPiece;
  return std::min<std::size_t>(n, std::max(few, small));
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

/// The results of make(k) for each k < count, made by the tasks of
/// `runner` as runTasks runs them: at most `runner.parallel` at once, each
/// taking the next k as it frees up, so that a slow piece holds up only its
/// own thread. The first exception in k order is rethrown once the executor
/// has returned (the pieces not yet started are skipped after one, and all
/// below it have started); what the executor itself throws propagates. With
/// a watch, each piece reports to it when done, a piece that would start
/// after it has stopped makes nothing, and Cancelled is thrown then (a
/// piece's Cancelled counts as none: it only says the watch stopped), the
/// results made and what the stopped pieces left going with it
/// (keepOnStop).
template <class T, class Make>
std::vector<T> makeEach(std::size_t count, const Runner& runner, Make&& make) {
  std::vector<T> out(count);
  std::vector<std::exception_ptr> errors(count);
  const auto firstError = [&] {
    for (const std::exception_ptr& error : errors) {
      if (error) {
        std::rethrow_exception(error);
      }
    }
  };
  try {
    runTasks(count, runner, [&](std::size_t k) {
      try {
        out[k] = make(k);
      } catch (const Cancelled&) {
        throw;  // runTasks keeps what it left
      } catch (...) {
        errors[k] = std::current_exception();
        throw;  // no further piece starts
      }
    });
  } catch (Cancelled& stop) {
    firstError();
    keepOnStop(stop, out);  // the pieces made, beside what the others left
    throw;
  } catch (...) {
    firstError();
    throw;  // the executor's own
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
