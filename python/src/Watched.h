// SPDX-License-Identifier: MIT
// Long calls of the package that Ctrl-C stops: the library's work runs on
// a thread of its own with the GIL released, while the calling thread
// looks at Python's signals every 20 ms and hands the progress to a
// callable.
#ifndef VELMORA_PYTHON_SRC_WATCHED_H
#define VELMORA_PYTHON_SRC_WATCHED_H

#include <Velmora/Progress.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

#include "Threads.h"

namespace Velmora::python {

/// How often the calling thread looks at signals and progress.
inline constexpr std::chrono::milliseconds kPollInterval{20};

/// (done, total) of a call's Progress as the Python caller sees it, total
/// fixed for the call and done never decreasing.
using ProgressScale = std::function<std::pair<std::size_t, std::size_t>(const Progress&)>;

/// Runs `work(hook)` with the GIL released on a thread of its own
/// (runWatched), passing `hook` to the library's call. Every 20 ms the
/// calling thread takes the GIL, runs Python's signal handlers
/// (PyErr_CheckSignals) and, when `callback` is a callable, calls
/// callback(done, total) with the work's progress through `scale` when done
/// has moved, and once more with done == total when the work has succeeded.
/// A handler that raises (KeyboardInterrupt on Ctrl-C) or a callback that
/// raises stops the work at its next check; once it has stopped, that
/// exception is raised and nothing the work made is kept.
/// REQUIRES: the GIL is held; `work` touches no Python object.
inline void runInterruptibly(const std::function<void(const ProgressHook&)>& work,
                             const pybind11::object& callback = pybind11::none(),
                             const ProgressScale& scale = {}) {
  namespace py = pybind11;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  bool interrupted = false;
  std::size_t shown = kNone;
  std::size_t total = 0;
  const bool reports = !callback.is_none() && scale;
  const auto poll = [&](const Progress& p) {
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      interrupted = true;  // the handler's exception is set; raised below
      return false;
    }
    if (reports && p.phase != nullptr) {
      const std::pair<std::size_t, std::size_t> at = scale(p);
      total = at.second;
      if (at.first != shown) {
        shown = at.first;
        callback(at.first, at.second);
      }
    }
    return true;
  };
  try {
    const py::gil_scoped_release released;
    runWatched(work, poll, kPollInterval);
  } catch (const Cancelled&) {
    if (interrupted) {
      throw py::error_already_set();
    }
    throw;
  }
  if (reports && shown != total) {
    callback(total, total);
  }
}

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_WATCHED_H
