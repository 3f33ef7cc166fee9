// SPDX-License-Identifier: MIT
// Work through the caller's executor: every task once, errors carried back,
// rows cut into parts that cover them exactly, and a watch that reports and
// stops them.
#include "tiling/Tasks.h"

#include <gtest/gtest.h>

#include <Velmora/ParallelTiling.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ArrayChunks.h"
#include "HookLog.h"

namespace {

using namespace Velmora::tiling_internal;
namespace support = Velmora::support;

TEST(RunTasksTest, RunsEveryTaskOnceAndCarriesTheFirstErrorBack) {
  for (const unsigned parallel : {1U, 3U}) {
    std::vector<std::atomic<int>> runs(50);
    runTasks(50, support::runner(parallel), [&](std::size_t t) { ++runs[t]; });
    for (std::size_t t = 0; t < runs.size(); ++t) {
      EXPECT_EQ(runs[t].load(), 1) << parallel << " at once, task " << t;
    }
  }
  // The executor is asked for as many tasks as may run at once, never more.
  for (const unsigned parallel : {1U, 3U, 80U}) {
    std::size_t asked = 0;
    std::atomic<int> ran{0};
    runTasks(50,
             Runner{[&](std::size_t n, const std::function<void(std::size_t)>& task) {
                      asked = n;
                      support::onThreads(n, task);
                    },
                    parallel},
             [&](std::size_t) { ++ran; });
    EXPECT_EQ(asked, std::min<std::size_t>(50, parallel));
    EXPECT_EQ(ran.load(), 50);
  }
  // In order on one thread: nothing after the task that threw.
  std::atomic<int> ran{0};
  EXPECT_THROW(runTasks(10, Runner{Velmora::runInOrder, 1},
                        [&](std::size_t) {
                          ++ran;
                          throw std::runtime_error("first");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 1);
}

TEST(ForPartsTest, PartsCoverTheRowsOnceInOrderWithoutOverflow) {
  for (const unsigned parallel : {1U, 3U, 64U}) {
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1001}}) {
      std::vector<std::atomic<int>> seen(n);
      forParts(n, support::runner(parallel), [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          ++seen[i];
        }
      });
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(seen[i].load(), 1) << parallel << " at once, " << n << " rows, row " << i;
      }
    }
  }
  // Near the top of size_t the product n * r would overflow.
  const std::size_t huge = ~std::size_t{0} - 3;
  EXPECT_EQ(partBegin(huge, 4, 4), huge);
  EXPECT_LE(partBegin(huge, 4, 1), partBegin(huge, 4, 2));
}

TEST(WatchTest, PhasesBeginAtZeroAndStopForGood) {
  support::HookLog log(4);
  const Velmora::ProgressHook hook = log.hook();
  Watch watch(hook);
  ASSERT_EQ(Watch::of(watch), &watch);
  watch.begin("tile", 10);
  watch.step(6);
  watch.step(6);  // never past the total
  watch.begin("maps", 1);
  EXPECT_THROW(watch.step(), Velmora::Cancelled);  // call 4 said stop
  EXPECT_TRUE(watch.stopped());
  EXPECT_THROW(watch.step(), Velmora::Cancelled);
  watch.begin("join", 2);  // no call once stopped
  ASSERT_EQ(log.reports().size(), 4U);
  EXPECT_EQ(log.reports()[2].done, 10U);
  EXPECT_EQ(log.phases(), (std::vector<std::string>{"tile", "maps"}));
  EXPECT_EQ(log.phaseFault(false), "");
  // An empty hook: nothing to watch.
  const Velmora::ProgressHook none;
  Watch idle(none);
  EXPECT_EQ(Watch::of(idle), nullptr);
}

TEST(RunTasksTest, AWatchStopsTheTasksAndTheCallThrowsCancelled) {
  // In order: each task reports when done; none starts after the stop.
  for (const std::size_t stopAt : {std::size_t{1}, std::size_t{5}, std::size_t{50}}) {
    support::HookLog log(stopAt);
    const Velmora::ProgressHook hook = log.hook();
    Watch watch(hook);
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(runTasks(50, Runner{Velmora::runInOrder, 1, &watch}, [&](std::size_t) { ++ran; }),
                 Velmora::Cancelled);
    EXPECT_EQ(ran.load(), stopAt);
    EXPECT_EQ(log.reports().size(), stopAt);
  }
  // On threads: the running tasks finish, no other starts, no call after
  // the stop, never two at once.
  support::HookLog log(5);
  const Velmora::ProgressHook hook = log.hook();
  Watch watch(hook);
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(runTasks(500, Runner{support::onThreads, 4, &watch}, [&](std::size_t) { ++ran; }),
               Velmora::Cancelled);
  EXPECT_LE(ran.load(), 5U + 3U);
  EXPECT_EQ(log.reports().size(), 5U);
  EXPECT_FALSE(log.overlapped());
  // A task's own exception comes first, even when the watch has stopped.
  support::HookLog first(1);
  const Velmora::ProgressHook firstHook = first.hook();
  Watch stopping(firstHook);
  EXPECT_THROW(runTasks(3, Runner{Velmora::runInOrder, 1, &stopping},
                        [&](std::size_t) {
                          stopping.advance(0);  // says stop
                          throw std::runtime_error("piece");
                        }),
               std::runtime_error);
  // What the hook throws propagates as a task's exception.
  support::HookLog throwing(2, true);
  const Velmora::ProgressHook throwingHook = throwing.hook();
  Watch thrower(throwingHook);
  EXPECT_THROW(runTasks(10, Runner{support::onThreads, 3, &thrower}, [](std::size_t) {}),
               support::HookError);
  EXPECT_EQ(throwing.reports().size(), 2U);
}

TEST(MakeEachTest, AStoppedWatchMakesNothingMoreAndThrowsCancelled) {
  support::HookLog log(3);
  const Velmora::ProgressHook hook = log.hook();
  Watch watch(hook);
  watch.begin("tile", 10);  // call 1
  std::size_t made = 0;
  EXPECT_THROW((void)makeEach<int>(10, Runner{Velmora::runInOrder, 1, &watch},
                                   [&](std::size_t k) {
                                     ++made;
                                     watch.step();  // call 2; piece 0 done is call 3, a stop
                                     return static_cast<int>(k);
                                   }),
               Velmora::Cancelled);
  EXPECT_EQ(made, 1U);
  // A piece's other exception is rethrown before Cancelled.
  support::HookLog other(1);
  const Velmora::ProgressHook otherHook = other.hook();
  Watch stopping(otherHook);
  EXPECT_THROW((void)makeEach<int>(4, Runner{support::onThreads, 4, &stopping},
                                   [&](std::size_t k) -> int {
                                     if (k == 0) {
                                       stopping.advance(0);
                                       throw std::runtime_error("piece");
                                     }
                                     return 1;
                                   }),
               std::runtime_error);
}

TEST(MakeEachTest, PiecesGoToTasksAsTheyFreeUpAndTheFirstErrorInOrderWins) {
  // The executor is asked for as many tasks as may run at once; every
  // piece is made once, in its place.
  for (const unsigned parallel : {1U, 3U, 80U}) {
    std::size_t asked = 0;
    const std::vector<int> made =
        makeEach<int>(50,
                      Runner{[&](std::size_t n, const std::function<void(std::size_t)>& task) {
                               asked = n;
                               support::onThreads(n, task);
                             },
                             parallel},
                      [](std::size_t k) { return static_cast<int>(k) * 2; });
    EXPECT_EQ(asked, std::min<std::size_t>(50, parallel));
    for (std::size_t k = 0; k < made.size(); ++k) {
      EXPECT_EQ(made[k], static_cast<int>(k) * 2);
    }
  }
  // Piece 3 fails first in time, piece 1 (started before it) after it:
  // piece 1's error is the one thrown.
  std::atomic<bool> threeFailed{false};
  try {
    (void)makeEach<int>(4, Runner{support::onThreads, 4}, [&](std::size_t k) -> int {
      if (k == 3) {
        threeFailed = true;
        throw std::runtime_error("three");
      }
      if (k == 1) {
        while (!threeFailed) {
          std::this_thread::yield();
        }
        throw std::runtime_error("one");
      }
      return 0;
    });
    ADD_FAILURE() << "not thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "one");
  }
}

TEST(CancelledTest, RemainsGoWithTheExceptionAndItsCopies) {
  auto thing = std::make_shared<int>(7);
  const std::weak_ptr<int> seen = thing;
  std::optional<Velmora::Cancelled> copy;
  {
    Velmora::Cancelled stop;
    EXPECT_EQ(stop.remains(), nullptr);
    stop.keep(std::move(thing));
    stop.keep(std::make_shared<int>(8));
    copy.emplace(stop);
  }
  EXPECT_FALSE(seen.expired());  // the copy holds it
  std::shared_ptr<const void> taken = copy->remains();
  copy.reset();
  EXPECT_FALSE(seen.expired());
  taken.reset();
  EXPECT_TRUE(seen.expired());
  EXPECT_STREQ(Velmora::Cancelled().what(), "cancelled");
}

TEST(CancelledTest, WhatAStoppedPieceMadeGoesWithTheCancelled) {
  // keptOnStop moves what it holds into the exception, and the runners
  // gather what their stopped pieces left.
  const auto made = std::make_shared<int>(1);
  std::vector<std::shared_ptr<int>> held = {made};
  try {
    keptOnStop([] { throw Velmora::Cancelled(); }, held);
    ADD_FAILURE() << "not thrown";
  } catch (const Velmora::Cancelled& stop) {
    EXPECT_TRUE(held.empty());
    EXPECT_NE(stop.remains(), nullptr);
  }
  for (const bool runner : {false, true}) {
    SCOPED_TRACE(runner ? "runTasks" : "makeEach");
    // Piece 1's check says stop: piece 0 done is reported first.
    support::HookLog log(2);
    const Velmora::ProgressHook hook = log.hook();
    Watch watch(hook);
    std::weak_ptr<int> left;
    const auto piece = [&](std::size_t k) {
      if (k == 1) {
        auto mine = std::make_shared<int>(2);
        left = mine;
        keptOnStop(
            [&] {
              watch.step(0);  // says stop: Cancelled
            },
            mine);
      }
      return static_cast<int>(k);
    };
    try {
      if (runner) {
        runTasks(3, Runner{Velmora::runInOrder, 1, &watch}, [&](std::size_t k) { (void)piece(k); });
      } else {
        (void)makeEach<int>(3, Runner{Velmora::runInOrder, 1, &watch}, piece);
      }
      ADD_FAILURE() << "not stopped";
    } catch (const Velmora::Cancelled& stop) {
      EXPECT_FALSE(left.expired());  // held by the exception
      std::shared_ptr<const void> remains = stop.remains();
      EXPECT_NE(remains, nullptr);
    }
    EXPECT_TRUE(left.expired());  // released with it
  }
}

}  // namespace
