// SPDX-License-Identifier: MIT
// The rows' offsets and the parts' segment starts summed by tasks over
// blocks of rows: the same numbers as the sums written out, for any runner,
// several tables at once (empty ones among them), and a stop.
#include "tiling/Segments.h"

#include <gtest/gtest.h>

#include <Velmora/Progress.h>
#include <Velmora/TaskExecutor.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "ArrayChunks.h"
#include "HookLog.h"

namespace {

using namespace Velmora::tiling_internal;
namespace support = Velmora::support;

// Part k's lengths of one list's n rows, and the numbers written out.
struct Table {
  std::vector<std::vector<std::int64_t>> lengths;  // parts x n
  std::vector<const std::int64_t*> rows;
  std::vector<std::int64_t> offsets;
  std::vector<std::int64_t> starts;

  Table(std::size_t parts, std::size_t n, std::mt19937& random) : lengths(parts) {
    std::uniform_int_distribution<int> length(0, 5);
    for (std::vector<std::int64_t>& part : lengths) {
      for (std::size_t q = 0; q < n; ++q) {
        part.push_back(random() % 3 == 0 ? 0 : length(random));  // many rows empty
      }
      rows.push_back(part.data());
    }
    offsets.assign(n + 1, -1);
    starts.assign(parts * n, -1);
  }

  [[nodiscard]] SegmentTable view() {
    return SegmentTable{rows.data(), offsets.size() - 1, offsets.data(), starts.data()};
  }

  // Row by row, part by part.
  void expectSums() const {
    const std::size_t n = offsets.size() - 1;
    std::int64_t at = 0;
    for (std::size_t q = 0; q < n; ++q) {
      ASSERT_EQ(offsets[q], at) << "row " << q;
      for (std::size_t k = 0; k < lengths.size(); ++k) {
        ASSERT_EQ(starts[k * n + q], at) << "part " << k << ", row " << q;
        at += lengths[k][q];
      }
    }
    EXPECT_EQ(offsets[n], at);
  }
};

TEST(NumberSegmentsTest, SumsAsWrittenOutForEveryRunnerAndTable) {
  const Velmora::ProgressHook goOn = [](const Velmora::Progress&) { return true; };
  Watch watch(goOn);
  struct Case {
    const char* name;
    Runner runner;
  };
  // Watched, blocks of at most kRowsPerPiece rows: three of them at the
  // longest list.
  const Case runners[] = {
      {"in order", Runner{Velmora::runInOrder, 1}},
      {"3 at once", support::runner(3)},
      {"8 at once", support::runner(8)},
      {"watched", Runner{support::onThreads, 2, &watch}},
  };
  for (const Case& c : runners) {
    for (const std::size_t parts :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(parts) + " parts");
      std::mt19937 random(static_cast<unsigned>(parts) + 11);
      // An empty list between others, one of a row, one of fewer rows than
      // blocks, one of several watched blocks.
      std::vector<Table> tables;
      for (const std::size_t n : {std::size_t{5}, std::size_t{0}, std::size_t{1}, std::size_t{2},
                                  std::size_t{1000}, 2 * kRowsPerPiece + 3}) {
        tables.emplace_back(parts, n, random);
      }
      std::vector<SegmentTable> views;
      for (Table& t : tables) {
        views.push_back(t.view());
      }
      numberSegments(views.data(), views.size(), parts, c.runner);
      for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE("table " + std::to_string(t));
        tables[t].expectSums();
      }
    }
  }
}

TEST(NumberSegmentsTest, AStoppedWatchThrowsCancelled) {
  support::HookLog log(1);  // the first report says stop
  const Velmora::ProgressHook hook = log.hook();
  Watch watch(hook);
  std::mt19937 random(3);
  Table table(4, 3 * kRowsPerPiece, random);
  const SegmentTable view = table.view();
  EXPECT_THROW(numberSegments(&view, 1, 4, Runner{Velmora::runInOrder, 1, &watch}),
               Velmora::Cancelled);
  EXPECT_EQ(log.reports().size(), 1U);  // one block summed, none after it
}

}  // namespace
