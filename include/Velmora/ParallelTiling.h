// SPDX-License-Identifier: MIT
/// @file
/// One tiling split into chunks of the first list, run through an executor
/// that the caller hands in, and joined exactly. The library itself starts
/// no thread: the executor decides where the chunks run.
#ifndef VELMORA_PARALLELTILING_H
#define VELMORA_PARALLELTILING_H

#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace Velmora {

/// An executor that runs the tasks one after another on the calling thread.
inline void runInOrder(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t k = 0; k < count; ++k) {
    task(k);
  }
}

/// The tiling of `first` against `second` and `third`, equal in every part
/// to `Tiling::CreateCell` on the same lists, made as `chunks` contiguous
/// pieces of `first` tiled by the executor's tasks and joined with
/// `Tiling::join`.
///
/// `executor(count, task)` must call `task(k)` exactly once for each
/// k < count, on any threads and in any order, and return when all calls
/// have returned. The tasks never throw; each only reads the lists and
/// `source` and writes its own chunk. For example, with one thread per
/// chunk:
///
/// @code
/// Tiling t = tileInChunks(source, first, second, third, 8,
///     [](std::size_t n, const std::function<void(std::size_t)>& task) {
///       std::vector<std::thread> threads;
///       for (std::size_t k = 0; k < n; ++k) threads.emplace_back(task, k);
///       for (std::thread& t : threads) t.join();
///     });
/// @endcode
///
/// `chunks` is clamped to 1 .. max(1, |first|). REQUIRES: the preconditions
/// of `CreateCell`; `source` and the wires are not changed while the
/// executor runs.
/// Exceptions: what a chunk's `CreateCell` or the join throws
/// (`std::bad_alloc`), rethrown after the executor returns (the first
/// chunk's in list order); whatever the executor itself throws.
/// Cost: the probes spread over the tasks, plus one join.
template <class Executor>
Tiling tileInChunks(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                    const std::vector<const GeomWire*>& second,
                    const std::vector<const GeomWire*>& third, std::size_t chunks,
                    Executor&& executor) {
  chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(first.size(), 1));
  std::vector<Tiling> parts(chunks);
  std::vector<std::exception_ptr> errors(chunks);
  const std::function<void(std::size_t)> task = [&](std::size_t k) {
    try {
      const auto from = static_cast<std::ptrdiff_t>(first.size() * k / chunks);
      const auto to = static_cast<std::ptrdiff_t>(first.size() * (k + 1) / chunks);
      parts[k].CreateCell(source,
                          std::vector<const GeomWire*>(first.begin() + from, first.begin() + to),
                          second, third);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::forward<Executor>(executor)(chunks, task);
  for (const std::exception_ptr& error : errors) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
  return Tiling::join(std::move(parts));
}

}  // namespace Velmora

#endif  // VELMORA_PARALLELTILING_H
