// SPDX-License-Identifier: MIT
// A progress hook for the tests of the long calls: it records every report,
// notices two calls at once and a call after it said stop, and says stop
// (or throws) at a chosen call; and the checks of a call's hook contract
// built on it.
#ifndef VELMORA_TESTS_SUPPORT_HOOKLOG_H
#define VELMORA_TESTS_SUPPORT_HOOKLOG_H

#include <Velmora/Progress.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Velmora::support {

// What a hook that throws throws, told apart from anything the library
// throws.
struct HookError {};

// A hook that goes on until its call `stopAt` (counted from 1; 0: never),
// which returns false, or throws HookError when `throws` is set.
class HookLog {
 public:
  struct Report {
    std::string phase;
    std::size_t done;
    std::size_t total;
  };

  explicit HookLog(std::size_t stopAt = 0, bool throws = false)
      : stopAt_(stopAt), throws_(throws) {}
  HookLog(const HookLog&) = delete;
  HookLog& operator=(const HookLog&) = delete;

  // The hook; it refers to this object.
  ProgressHook hook() {
    return [this](const Progress& p) { return called(p); };
  }

  [[nodiscard]] const std::vector<Report>& reports() const { return reports_; }
  [[nodiscard]] bool overlapped() const { return overlapped_; }
  [[nodiscard]] bool calledAfterStop() const { return afterStop_; }

  // "" or the first report that breaks the phases' rules: each phase
  // begins at done = 0, done never falls and never passes its total, the
  // total is fixed; and when `finished`, each phase ends at done = total.
  [[nodiscard]] std::string phaseFault(bool finished) const {
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      const Report& r = reports_[i];
      const std::string at = "report " + std::to_string(i) + " (" + r.phase + " " +
                             std::to_string(r.done) + "/" + std::to_string(r.total) + "): ";
      const bool begins = i == 0 || reports_[i - 1].phase != r.phase;
      if (begins && r.done != 0) return at + "a phase begins above 0";
      if (!begins && r.done < reports_[i - 1].done) return at + "done falls";
      if (!begins && r.total != reports_[i - 1].total) return at + "the total changes";
      if (r.done > r.total) return at + "done passes the total";
      const bool ends = i + 1 == reports_.size() || reports_[i + 1].phase != r.phase;
      if (finished && ends && r.done != r.total) return at + "a phase ends short";
    }
    return "";
  }

  // The phases in the order reported, each once per run of reports.
  [[nodiscard]] std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const Report& r : reports_) {
      if (out.empty() || out.back() != r.phase) {
        out.push_back(r.phase);
      }
    }
    return out;
  }

 private:
  bool called(const Progress& p) {
    if (inside_.exchange(true)) {
      overlapped_ = true;
    }
    if (said_) {
      afterStop_ = true;
    }
    reports_.push_back(Report{p.phase, p.done, p.total});
    std::this_thread::yield();  // gives another thread's call the time to overlap
    const bool last = stopAt_ != 0 && reports_.size() == stopAt_;
    said_ = said_ || last;
    inside_.store(false);
    if (last && throws_) {
      throw HookError{};
    }
    return !last;
  }

  std::size_t stopAt_;
  bool throws_;
  std::vector<Report> reports_;
  std::atomic<bool> inside_{false};
  bool overlapped_ = false;
  bool said_ = false;
  bool afterStop_ = false;
};

// The calls at which to stop a call that `log` saw run to its end: each of
// the first dozen, the first and the last of each phase, the middle one
// and the last two.
inline std::set<std::size_t> stopsToTry(const HookLog& log) {
  const std::vector<HookLog::Report>& r = log.reports();
  std::set<std::size_t> out;
  for (std::size_t k = 1; k <= std::min<std::size_t>(r.size(), 12); ++k) {
    out.insert(k);
  }
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i == 0 || r[i - 1].phase != r[i].phase) {
      out.insert(i + 1);
      out.insert(i);  // the last of the phase before; 0 for none
    }
  }
  out.insert(r.size() / 2);
  out.insert(r.size() - 1);
  out.insert(r.size());
  out.erase(0);
  return out;
}

// A long call run with the hook it is given.
using HookedCall = std::function<void(const ProgressHook&)>;

// The contract of `call`'s hook: a hook that always goes on sees phases
// that rise from 0 to their totals (the phases `expected`, in order), never
// two calls at once; a hook that stops at call k, for k from the first to
// the last (stopsToTry), makes the call throw Cancelled and nothing else, and
// is not called again; one that throws at call k makes the call throw
// that, and is not called again either.
inline void expectHookContract(const HookedCall& call, const std::vector<std::string>& expected) {
  HookLog goOn;
  call(goOn.hook());
  EXPECT_FALSE(goOn.overlapped());
  EXPECT_EQ(goOn.phaseFault(true), "");
  EXPECT_EQ(goOn.phases(), expected);
  const std::size_t calls = goOn.reports().size();
  for (const std::size_t k : stopsToTry(goOn)) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (throws ? "throws" : "stops") << " at call " << k << " of " << calls);
      HookLog log(k, throws);
      bool cancelled = false;
      bool hookError = false;
      try {
        call(log.hook());
      } catch (const Cancelled&) {
        cancelled = true;
      } catch (const HookError&) {
        hookError = true;
      } catch (...) {
        ADD_FAILURE() << "threw something else";
      }
      EXPECT_EQ(cancelled, !throws);
      EXPECT_EQ(hookError, throws);
      EXPECT_EQ(log.reports().size(), k);
      EXPECT_FALSE(log.calledAfterStop());
      EXPECT_FALSE(log.overlapped());
      EXPECT_EQ(log.phaseFault(false), "");
    }
  }
}

}  // namespace Velmora::support

#endif  // VELMORA_TESTS_SUPPORT_HOOKLOG_H
