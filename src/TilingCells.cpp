// SPDX-License-Identifier: MIT
#include <Velmora/TilingCells.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "tiling/Cells.h"
#include "tiling/Limits.h"
#include "tiling/Numbering.h"
#include "tiling/Parts.h"
#include "tiling/Tasks.h"

namespace Velmora {

namespace tiling_internal {

namespace {

// True when every point is found by one first-list row alone: the first
// list has at most one axis, and no line of it stands at two positions.
bool oneRowPerPoint(const PartPlan& plan) {
  int axes = 0;
  for (int a = 0; a < 3; ++a) {
    axes += plan.firstLines.hasAxis(a) ? 1 : 0;
  }
  if (axes > 1) {
    return false;
  }
  for (const GeomWire* w : plan.first) {
    if (w->axis() != WireAxis::None) {
      const LineIndex::Range r = plan.firstLines.on(static_cast<int>(w->axis()), w->get_coord());
      if (r.end - r.begin > 1) {
        return false;
      }
    }
  }
  return true;
}

// The cells that part `part` of `plan` finds before every earlier part, in
// the order it finds them.
std::vector<Coordinates> ownCellsOf(const PartPlan& plan, const PackedPartners& second,
                                    const PackedPartners& third, bool oneRow,
                                    const GeomDataSource& source, std::size_t part, Watch* watch) {
  const std::size_t begin = plan.begin(part);
  const std::size_t end = plan.end(part);
  const WireList piece(plan.first.begin() + static_cast<std::ptrdiff_t>(begin),
                       plan.first.begin() + static_cast<std::ptrdiff_t>(end));
  const std::uint64_t candidates = candidateCount(plan.first, begin, end, second, third);
  std::vector<Coordinates> own;
  std::vector<Coordinates> found =
      withCellsTable(piece, partBox(piece, plan.second, plan.third), plan.partnerBox, candidates,
                     [&](auto& cells) {
                       probeCells(source, plan.first, begin, end, second, third, cells, watch,
                                  [&](const Coordinates& p) {
                                    if (!oneRow && findingRow(plan, source, p, false) >= begin) {
                                      own.push_back(p);
                                    }
                                  });
                     });
  return oneRow ? found : own;
}

}  // namespace

std::vector<Coordinates> cellsInParts(const GeomDataSource& source, const WireList& first,
                                      const WireList& second, const WireList& third,
                                      std::size_t parallel, const TaskExecutor& executor,
                                      Watch* watch) {
  const Runner runner = Runner::of(executor, parallel, watch);
  const PartPlan plan(first, second, third, std::clamp<std::size_t>(parallel, 1, 1024), &runner);
  const bool oneRow = oneRowPerPoint(plan);
  const PackedPartners packedSecond(second);
  const PackedPartners packedThird(third);
  const std::size_t parts = plan.parts;
  std::vector<std::vector<Coordinates>> own = makeEach<std::vector<Coordinates>>(
      parts, executor,
      [&](std::size_t k) {
        return ownCellsOf(plan, packedSecond, packedThird, oneRow, source, k, watch);
      },
      watch);
  std::vector<std::size_t> start(parts + 1, 0);
  for (std::size_t k = 0; k < parts; ++k) {
    start[k + 1] = start[k] + own[k].size();
  }
  if (start[parts] > kMaxItems) {
    throw std::bad_alloc();  // cell numbers must fit an int32_t
  }
  return keptOnStop(
      [&] {
        std::vector<Coordinates> out;
        if (parts == 1) {
          out = std::move(own[0]);
          return out;
        }
        out.resize(start[parts]);
        beginPhase(watch, "write", parts);
        runTasks(parts, Runner::of(executor, parts, watch), [&](std::size_t k) {
          std::copy(own[k].begin(), own[k].end(),
                    out.begin() + static_cast<std::ptrdiff_t>(start[k]));
          std::vector<Coordinates>().swap(own[k]);  // released by the thread that wrote it
          stepPhase(watch, 1);
        });
        return out;
      },
      own);
}

}  // namespace tiling_internal

std::vector<Coordinates> tileCells(const GeomDataSource& source,
                                   const std::vector<const GeomWire*>& first,
                                   const std::vector<const GeomWire*>& second,
                                   const std::vector<const GeomWire*>& third) {
  return tiling_internal::cellsAlone(source, first, second, third, nullptr);
}

std::vector<Coordinates> tileCells(const GeomDataSource& source,
                                   const std::vector<const GeomWire*>& first,
                                   const std::vector<const GeomWire*>& second,
                                   const std::vector<const GeomWire*>& third, std::size_t parallel,
                                   const TaskExecutor& executor) {
  return tileCells(source, first, second, third, parallel, executor, ProgressHook());
}

std::vector<Coordinates> tileCells(const GeomDataSource& source,
                                   const std::vector<const GeomWire*>& first,
                                   const std::vector<const GeomWire*>& second,
                                   const std::vector<const GeomWire*>& third, std::size_t parallel,
                                   const TaskExecutor& executor, const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watch(progress);
  Watch* const w = Watch::of(watch);
  beginPhase(w, "tile", first.size());
  if (std::min<std::size_t>(parallel, first.size()) <= 1) {
    return cellsAlone(source, first, second, third, w);
  }
  return cellsInParts(source, first, second, third, parallel, executor, w);
}

}  // namespace Velmora
