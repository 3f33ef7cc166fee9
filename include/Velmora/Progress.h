// SPDX-License-Identifier: MIT
/// @file
/// Progress and cancellation of the library's long calls: a hook that the
/// call hands where it stands, between pieces of work, and that stops the
/// call by returning false.
#ifndef VELMORA_PROGRESS_H
#define VELMORA_PROGRESS_H

#include <Velmora/velmora_export.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Velmora {

/// Where a long call stands, handed to its hook between pieces of work.
///
/// `phase` names what the call is doing, a short stable name with static
/// storage: "tile" (first-list wires probed; `total` is their count),
/// "write" (parts of a tiling in parts written), "join" (steps of a join
/// of array results), "maps" (steps of building
/// the maps of a `Tiling`), "check" (steps of checking arrays from
/// elsewhere). `done` counts the pieces of that phase finished so far, at
/// most `total`; within a phase it never decreases and `total` is fixed.
/// A call runs its phases one after the other, each reported from done = 0
/// to done = total when it is not stopped.
struct Progress {
  const char* phase;  ///< "tile", "write", "join", "maps" or "check"
  std::size_t done;   ///< pieces of the phase finished
  std::size_t total;  ///< pieces of the phase in all
};

/// Called by a long call between pieces of work (never inside the probe of
/// a pair of wires), on whichever thread finished the piece, the calling
/// thread or one of the executor's; never two calls at once, and each call
/// sees everything reported before it. Returns true to go on, false to stop
/// the call: no further piece starts, the pieces running finish, and the
/// call throws `Cancelled`, leaving nothing, as when it throws anything
/// else. After it has returned false it is not called again during that
/// call. What it throws propagates from the call as a piece's exception
/// would. It should return quickly: the pieces of every thread wait for it.
///
/// An empty hook reports nothing and never stops the call.
using ProgressHook = std::function<bool(const Progress&)>;

/// Thrown by a call whose hook returned false; what() reads "cancelled".
///
/// The large storage that the stopped call had made (finished pieces, a
/// join half built) goes with the exception rather than being released
/// while it unwinds, which at millions of crossings takes a good part of a
/// second: it is released with the last copy of the exception, or of
/// `remains()`. A caller that must answer at once, as on Ctrl-C, takes
/// `remains()` and releases it on another thread.
class VELMORA_EXPORT Cancelled : public std::runtime_error {
 public:
  /// The exception a cancelled call throws.
  Cancelled();
  /// Copies read alike; copying never throws.
  Cancelled(const Cancelled&) = default;
  /// Copies read alike; copying never throws.
  Cancelled& operator=(const Cancelled&) = default;
  ~Cancelled() override;

  /// What the stopped call left to release; null when nothing. Shared with
  /// the copies of the exception. No throw.
  [[nodiscard]] std::shared_ptr<const void> remains() const noexcept;

  /// Adds `what` to the remains (the library's calls do, as they unwind).
  /// Throws std::bad_alloc, leaving the remains as they were.
  void keep(std::shared_ptr<const void> what);

 private:
  std::shared_ptr<const void> remains_;
};

}  // namespace Velmora

#endif  // VELMORA_PROGRESS_H
