// SPDX-License-Identifier: MIT
#include <Velmora/ThreadRunner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace {

using Velmora::runOnThreads;

// Checks that runOnThreads runs each task once, however many workers it is given, and that an
// error thrown by a task reaches the caller. Shared atomics count the runs, since tasks may run at
// the same time.
TEST(RunOnThreadsTest, RunsEveryTaskOnceOnAnyNumberOfThreads) {
  // Zero workers must still get the work done, and 64 exceed most of the task counts.
  for (const unsigned workers : {0U, 1U, 3U, 64U}) {
    for (const std::size_t tasks :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{200}}) {
      std::vector<std::atomic<int>> runs(tasks);
      runOnThreads(tasks, workers, [&](std::size_t t) { ++runs[t]; });
      for (std::size_t t = 0; t < tasks; ++t) {
        EXPECT_EQ(runs[t].load(), 1) << workers << " workers, task " << t;
      }
    }
  }
}

TEST(RunOnThreadsTest, RethrowsATaskErrorAfterEveryThreadHasFinished) {
  std::atomic<int> running{0};
  EXPECT_THROW(runOnThreads(100, 8,
                            [&](std::size_t t) {
                              ++running;
                              if (t == 13) {
                                // The throw skips the decrement at the end, so this path needs its
                                // own.
                                --running;
                                throw std::length_error("task 13");
                              }
                              --running;
                            }),
               std::length_error);
  // Anything above zero would mean that a task was still running when the call returned.
  EXPECT_EQ(running.load(), 0);
}

TEST(RunOnThreadsTest, TakesNoTaskAfterOneThrew) {
  std::atomic<int> ran{0};
  EXPECT_THROW(runOnThreads(10, 1,
                            [&](std::size_t) {
                              ++ran;
                              throw std::runtime_error("first");
                            }),
               std::runtime_error);
  // With a single worker the tasks run one after another, so the first error must leave the other
  // nine unstarted.
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
