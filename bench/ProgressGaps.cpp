// SPDX-License-Identifier: MIT
// How soon a progress hook can stop each long call, and what the hook
// costs: for each call on a lattice of side L, the longest time between two
// hook calls (and from the start to the first, and from the last to the
// return), which bounds the delay between a hook's false and the call's
// end; and the time of tileArraysInChunks with and without a hook.
//
//   velmora_progress_gaps [L] [threads] [repeats]   (default 256 4 5)
#include <Velmora/GeomDataSource.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Progress.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Lattice.h"

namespace {

using namespace Velmora;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

TaskExecutor onThreads(unsigned threads) {
  return [threads](std::size_t n, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t k = next++; k < n; k = next++) {
        task(k);
      }
    };
    for (std::size_t t = 1; t < std::min<std::size_t>(n, threads); ++t) {
      pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
      t.join();
    }
  };
}

// Runs `call` with a hook that notes when it is called, and prints the
// longest gaps.
void gaps(const char* name, const std::function<void(const ProgressHook&)>& call) {
  std::vector<double> at;
  std::vector<Progress> seen;
  std::vector<std::string> phase;
  // The longest time between two calls made on one thread: with many
  // threads reporting, a thread held up shows here and not in the gaps.
  std::vector<std::pair<std::thread::id, double>> lastOn;
  double longestOnOne = 0;
  std::string longestOnOneAt;
  at.reserve(1 << 20);
  seen.reserve(1 << 20);
  const Clock::time_point start = Clock::now();
  call([&](const Progress& p) {
    at.push_back(since(start));
    seen.push_back(p);
    const std::thread::id self = std::this_thread::get_id();
    auto on =
        std::find_if(lastOn.begin(), lastOn.end(), [&](const auto& e) { return e.first == self; });
    if (on == lastOn.end()) {
      lastOn.emplace_back(self, at.back());
    } else {
      if (at.back() - on->second > longestOnOne) {
        longestOnOne = at.back() - on->second;
        longestOnOneAt =
            std::string(p.phase) + " " + std::to_string(p.done) + "/" + std::to_string(p.total);
      }
      on->second = at.back();
    }
    if (phase.empty() || phase.back() != p.phase) {
      phase.emplace_back(p.phase);
    }
    return true;
  });
  const double total = since(start);
  double longest = 0;
  double prev = 0;
  std::size_t where = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i] - prev > longest) {
      longest = at[i] - prev;
      where = i;
    }
    prev = at[i];
  }
  if (std::getenv("VELMORA_GAPS_ALL") != nullptr) {
    for (std::size_t i = 1; i < at.size(); ++i) {
      if (at[i] - at[i - 1] > 0.03) {
        std::printf("  gap %.1f ms before %s %zu/%zu (call %zu)\n", 1e3 * (at[i] - at[i - 1]),
                    seen[i].phase, seen[i].done, seen[i].total, i);
      }
    }
  }
  if (where > 0) {
    std::printf("  the longest gap ends at %s %zu/%zu, after %s %zu/%zu\n", seen[where].phase,
                seen[where].done, seen[where].total, seen[where - 1].phase, seen[where - 1].done,
                seen[where - 1].total);
  }
  if (lastOn.size() > 1) {
    std::printf("  the longest gap on one of %zu threads: %.1f ms, ending at %s\n", lastOn.size(),
                1e3 * longestOnOne, longestOnOneAt.c_str());
  }
  std::string phases;
  for (const std::string& p : phase) {
    phases += (phases.empty() ? "" : ",") + p;
  }
  std::printf(
      "%-34s %8.3f s  %7zu hook calls  longest gap %6.1f ms  (first after %6.1f ms, "
      "last %6.1f ms before the end)  phases %s\n",
      name, total, at.size(), 1e3 * std::max(longest, total - prev),
      1e3 * (at.empty() ? total : at.front()), 1e3 * (total - prev), phases.c_str());
}

// Runs `call` with a hook that says stop at its first call `after` seconds
// from the start, for each of `afters`, and prints how long the call took
// from there to end with Cancelled, and in brackets how long the release of
// what it left with the exception (Cancelled::remains) took then: with the
// gaps, what a stop costs.
void stopDelays(const char* name, const std::function<void(const ProgressHook&)>& call,
                const std::vector<double>& afters) {
  std::string delays;
  double longest = 0;
  for (const double after : afters) {
    const Clock::time_point start = Clock::now();
    Clock::time_point said{};
    Clock::time_point caught{};
    bool stopped = false;
    try {
      call([&](const Progress& p) {
        if (stopped || since(start) < after) {
          return !stopped;
        }
        if (std::getenv("VELMORA_GAPS_ALL") != nullptr) {
          std::printf("  stop at %s %zu/%zu\n", p.phase, p.done, p.total);
        }
        stopped = true;
        said = Clock::now();
        return false;
      });
    } catch (const Cancelled&) {
      caught = Clock::now();
    }  // what the call left is released here, with the exception
    if (!stopped) {
      delays += " (ended first)";
      continue;
    }
    const double d = std::chrono::duration<double>(caught - said).count();
    longest = std::max(longest, d);
    char text[48];
    std::snprintf(text, sizeof text, " %.1f (+%.0f)", 1e3 * d, 1e3 * since(caught));
    delays += text;
  }
  std::printf("%-34s from the hook's false to Cancelled:%s ms; longest %.1f ms\n", name,
              delays.c_str(), 1e3 * longest);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int L = argc > 1 ? std::atoi(argv[1]) : 256;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  const support::Lattice lattice(L);
  const GeomDataSource source;
  const TaskExecutor executor = onThreads(threads);
  std::printf("L = %d, %u threads\n", L, threads);

  if (repeats > 0) {
    // The cost of the checks: the same call with and without a hook that
    // always goes on, in pairs after a pair for warming up, the order
    // swapped from pair to pair; the median of each, and the median of the
    // pairs' ratios, which the machine's drift affects least.
    for (const std::size_t chunks : {std::size_t{1}, std::size_t{threads}}) {
      std::vector<double> with, without, ratio;
      const ProgressHook goOn = [](const Progress&) { return true; };
      const auto timed = [&](bool hooked) {
        const Clock::time_point t = Clock::now();
        if (hooked) {
          (void)tileArraysInChunks(source, lattice.first, lattice.second, lattice.third, chunks,
                                   executor, goOn);
        } else {
          (void)tileArraysInChunks(source, lattice.first, lattice.second, lattice.third, chunks,
                                   executor);
        }
        return since(t);
      };
      timed(false);
      timed(true);
      for (int r = 0; r < repeats; ++r) {
        double a = 0;
        double b = 0;
        if (r % 2 == 0) {
          a = timed(false);
          b = timed(true);
        } else {
          b = timed(true);
          a = timed(false);
        }
        without.push_back(a);
        with.push_back(b);
        ratio.push_back(b / a);
      }
      const double a = median(without);
      const double b = median(with);
      std::printf(
          "tileArraysInChunks, %zu chunk(s): %.4f s without a hook, %.4f s with (medians of %d), "
          "%+.2f %%; median of the pairs' ratios %+.2f %%\n",
          chunks, a, b, repeats, 100.0 * (b - a) / a, 100.0 * (median(ratio) - 1.0));
      if (threads == 1) {
        break;  // one chunk only
      }
    }
  }

  if (std::getenv("VELMORA_STOP_DELAYS") != nullptr) {
    std::vector<double> afters;
    for (int k = 0; k < 10; ++k) {
      afters.push_back(0.2 + 0.13 * k);
    }
    for (const std::size_t chunks : {std::size_t{1}, std::size_t{threads}}) {
      stopDelays(("tileArraysInChunks, " + std::to_string(chunks) + " chunk(s)").c_str(),
                 [&](const ProgressHook& hook) {
                   (void)tileArraysInChunks(source, lattice.first, lattice.second, lattice.third,
                                            chunks, executor, hook);
                 },
                 afters);
    }
  }

  for (const std::size_t chunks : {std::size_t{1}, std::size_t{threads}}) {
    TilingArrays kept;  // released after the timing, as a caller keeps it
    gaps(("tileArraysInChunks, " + std::to_string(chunks) + " chunk(s)").c_str(),
         [&](const ProgressHook& hook) {
           kept = tileArraysInChunks(source, lattice.first, lattice.second, lattice.third, chunks,
                                     executor, hook);
         });
  }
  std::vector<TilingArrays> chunks;
  for (std::size_t k = 0; k < threads; ++k) {
    const std::size_t n = lattice.first.size();
    const std::vector<const GeomWire*> piece(
        lattice.first.begin() + static_cast<std::ptrdiff_t>(n * k / threads),
        lattice.first.begin() + static_cast<std::ptrdiff_t>(n * (k + 1) / threads));
    chunks.push_back(tileArrays(source, piece, lattice.second, lattice.third));
  }
  TilingArrays whole;
  gaps("joinArrays",
       [&](const ProgressHook& hook) { whole = joinArrays(chunks, threads, executor, hook); });
  gaps("checkArrays", [&](const ProgressHook& hook) { checkArrays(whole, "whole", hook); });
  if (L <= 128) {
    Tiling t;
    gaps("tileInChunks", [&](const ProgressHook& hook) {
      t = tileInChunks(source, lattice.first, lattice.second, lattice.third, threads, executor,
                       hook);
    });
    gaps("Tiling::CreateCell", [&](const ProgressHook& hook) {
      t.CreateCell(source, lattice.first, lattice.second, lattice.third, hook);
    });
  }
  return 0;
}
