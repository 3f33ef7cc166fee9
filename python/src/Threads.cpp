// SPDX-License-Identifier: MIT
#include "Threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Velmora::python {

namespace {

// A thread that could not start, said so: the system's reason alone
// ("Resource temporarily unavailable") does not tell what failed.
[[noreturn]] void cannotStart(const std::system_error& e) {
  throw std::system_error(e.code(), "cannot start thread");
}

// What the work's thread and the watching thread share.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  Progress latest{nullptr, 0, 0};
  bool finished = false;
  std::atomic<bool> stop{false};
  std::exception_ptr workError;
  std::shared_ptr<const void> remains;  // of a stopped call: released on a thread of its own

  // The work's hook: keeps its progress; false once stopped.
  bool report(const Progress& p) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      latest = p;
    }
    return !stop.load(std::memory_order_relaxed);
  }

  // Runs the work, keeping what it throws, then says it has finished.
  void run(const std::function<void(const ProgressHook&)>& work,
           const ProgressHook& hook) noexcept {
    try {
      work(hook);
    } catch (const Cancelled& c) {
      remains = c.remains();
      workError = std::make_exception_ptr(Cancelled());  // without the remains
    } catch (...) {
      workError = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    changed.notify_all();
  }

  // Calls poll with the latest progress every `interval` and at the end
  // until the work has finished, stopping the work when poll returns false
  // or throws; returns what it threw.
  std::exception_ptr pollUntilFinished(const std::function<bool(const Progress&)>& poll,
                                       std::chrono::milliseconds interval) {
    std::exception_ptr pollError;
    bool done = false;
    while (!done) {
      Progress now{nullptr, 0, 0};
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, interval, [&] { return finished; });
        done = finished;
        now = latest;
      }
      if (stop.load(std::memory_order_relaxed)) {
        continue;  // stopping: only waits for the work
      }
      try {
        if (!poll(now)) {
          stop.store(true, std::memory_order_relaxed);
        }
      } catch (...) {
        pollError = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
    }
    return pollError;
  }

  // The call's storage, gigabytes at large sides, is released after the
  // exception is raised rather than before: by a thread that owns it and
  // nothing else (or here, when no thread can start).
  void releaseRemains() noexcept {
    try {
      if (remains) {
        std::thread([held = std::move(remains)]() mutable noexcept { held.reset(); }).detach();
      }
    } catch (const std::system_error&) {
    }
    remains.reset();
  }
};

}  // namespace

void runWatched(const std::function<void(const ProgressHook&)>& work,
                const std::function<bool(const Progress&)>& poll,
                std::chrono::milliseconds interval) {
  Watch watch;
  const ProgressHook hook = [&](const Progress& p) { return watch.report(p); };
  std::thread worker;
  try {
    worker = std::thread([&]() noexcept { watch.run(work, hook); });
  } catch (const std::system_error& e) {
    cannotStart(e);
  }
  const std::exception_ptr pollError = watch.pollUntilFinished(poll, interval);
  worker.join();
  watch.releaseRemains();
  if (pollError) {
    std::rethrow_exception(pollError);
  }
  if (watch.workError) {
    std::rethrow_exception(watch.workError);
  }
  if (watch.stop.load()) {
    throw Cancelled();  // stopped after the work's last check: nothing is kept
  }
}

}  // namespace Velmora::python
