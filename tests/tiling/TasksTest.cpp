// SPDX-License-Identifier: MIT
// Work through the caller's executor: every task once, errors carried back,
// and rows cut into parts that cover them exactly.
#include "tiling/Tasks.h"

#include <gtest/gtest.h>

#include <Velmora/ParallelTiling.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

#include "ArrayChunks.h"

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

}  // namespace
