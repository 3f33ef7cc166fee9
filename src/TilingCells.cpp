// SPDX-License-Identifier: MIT
#include <Velmora/TilingCells.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "tiling/Cells.h"
#include "tiling/Limits.h"
#include "tiling/Lines.h"
#include "tiling/Numbering.h"
#include "tiling/Parts.h"
#include "tiling/Tasks.h"

namespace Velmora {

namespace tiling_internal {

namespace {

// What every part reads: the lists, the partners packed, their box, and
// where a point may be found by several rows, the plan that tells which
// row finds it first (null when every point is found by one row alone).
struct CellsPlan {
  // These are references and a pointer, so the lists, packed partners, box and line plan must
  // outlive all the tasks that read them.
  const WireList& first;
  const WireList& second;
  const WireList& third;
  std::size_t parts;
  const PartnerIndex& packedSecond;
  const PartnerIndex& packedThird;
  const Box& partners;
  const PartPlan* lines;
};

// The cells that part `part` finds before every earlier part, in the order
// it finds them.
Column<Coordinates> ownCellsOf(const CellsPlan& plan, const GeomDataSource& source,
                               std::size_t part, Watch* watch) {
  // The part's rows are begin up to but not including end. Its end is computed as the next part's
  // begin, so neighbours leave no gap and share no row.
  const std::size_t begin = partBegin(plan.first.size(), plan.parts, part);
  const std::size_t end = partBegin(plan.first.size(), plan.parts, part + 1);
  // A copy of the part's own rows for the table and its box. The probe still walks the whole first
  // list between begin and end, so row numbers keep their meaning across parts.
  const WireList piece(plan.first.begin() + static_cast<std::ptrdiff_t>(begin),
                       plan.first.begin() + static_cast<std::ptrdiff_t>(end));
  const std::uint64_t candidates =
      crossingCount(plan.first, begin, end, plan.packedSecond, plan.packedThird);
  Column<Coordinates> own;
  Column<Coordinates> found = withCellsTable(
      piece, partBox(piece, plan.partners), plan.partners, candidates, [&](auto& cells) {
        probeCells(
            source, plan.first, begin, end, plan.packedSecond, plan.packedThird, cells, watch,
            [&](const Coordinates& p) {
              // A row before begin means that an earlier part finds the point too and keeps it.
              // For rows 10 to 19, a point first found by row 4 is dropped and one first found by
              // row 12 is kept.
              if (plan.lines != nullptr && findingRow(*plan.lines, source, p, false) >= begin) {
                own.push_back(p);
              }
            });
      });
  // Without a line plan the callback keeps nothing and found is already the answer. With one,
  // found may also hold points of earlier parts, so own is returned.
  return plan.lines == nullptr ? found : own;
}

}  // namespace

Column<Coordinates> cellsInParts(const GeomDataSource& source, const WireList& first,
                                 const WireList& second, const WireList& third,
                                 std::size_t parallel, const TaskExecutor& executor, Watch* watch) {
  const Runner runner = Runner::of(executor, parallel, watch);
  // At most 1024 parts and at most one per first wire, but at least one: 4000 asked for with 300
  // wires gives 300, with 5000 wires 1024.
  const std::size_t parts = std::clamp<std::size_t>(std::clamp<std::size_t>(parallel, 1, 1024), 1,
                                                    std::max<std::size_t>(first.size(), 1));
  // The partners packed by two tasks, and the lines of the lists only where
  // a point may be found by several rows.
  std::optional<PartnerIndex> packed[2];
  // Stays empty when each point has a single finding row, which makes plan.lines null below.
  std::optional<PartPlan> lines;
  const bool oneRow = soleAxisOneWirePerLine(first) >= 0;
  // Each task fills an object of its own, numbers 0 and 1 the packed partners and number 2 the
  // line plan, so they need no lock. All must be done before the plan below dereferences them.
  runTasks(oneRow ? 2 : 3, runner, [&](std::size_t k) {
    if (k < 2) {
      packed[k].emplace(k == 0 ? second : third);
    } else {
      lines.emplace(first, second, third, parts);
    }
  });
  Box partners;
  partners.cover(second);
  partners.cover(third);
  const CellsPlan plan{first,      second,     third,    parts,
                       *packed[0], *packed[1], partners, lines ? &*lines : nullptr};
  std::vector<Column<Coordinates>> own = makeEach<Column<Coordinates>>(
      parts, runner, [&](std::size_t k) { return ownCellsOf(plan, source, k, watch); });
  // Running totals of the parts' sizes: 3, 0 and 2 cells give starts 0, 3, 3 and 5, the last being
  // the size of the whole.
  std::vector<std::size_t> start(parts + 1, 0);
  for (std::size_t k = 0; k < parts; ++k) {
    start[k + 1] = start[k] + own[k].size();
  }
  if (start[parts] > kMaxItems) {
    throw std::bad_alloc();  // cell numbers must fit an int32_t
  }
  return keptOnStop(
      [&] {
        Column<Coordinates> out;
        // A lone part's column is moved out whole, without a copy or a "write" phase.
        if (parts == 1) {
          out = std::move(own[0]);
          return out;
        }
        // Sized before the tasks start, as growing it later would move elements under their
        // writers. Each part then fills only start[k] up to start[k + 1].
        out.resize(start[parts]);
        beginPhase(watch, "write", parts);
        runTasks(parts, Runner::of(executor, parts, watch), [&](std::size_t k) {
          std::copy(own[k].begin(), own[k].end(),
                    out.begin() + static_cast<std::ptrdiff_t>(start[k]));
          Column<Coordinates>().swap(own[k]);  // released by the thread that wrote it
          stepPhase(watch, 1);
        });
        return out;
      },
      own);
}

}  // namespace tiling_internal

Column<Coordinates> tileCells(const GeomDataSource& source,
                              const std::vector<const GeomWire*>& first,
                              const std::vector<const GeomWire*>& second,
                              const std::vector<const GeomWire*>& third) {
  return tiling_internal::cellsAlone(source, first, second, third, nullptr);
}

Column<Coordinates> tileCells(const GeomDataSource& source,
                              const std::vector<const GeomWire*>& first,
                              const std::vector<const GeomWire*>& second,
                              const std::vector<const GeomWire*>& third, std::size_t parallel,
                              const TaskExecutor& executor) {
  return tileCells(source, first, second, third, parallel, executor, ProgressHook());
}

Column<Coordinates> tileCells(const GeomDataSource& source,
                              const std::vector<const GeomWire*>& first,
                              const std::vector<const GeomWire*>& second,
                              const std::vector<const GeomWire*>& third, std::size_t parallel,
                              const TaskExecutor& executor, const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watch(progress);
  Watch* const w = Watch::of(watch);
  // Begun here for both ways below, as cellsInParts opens only the "write" phase itself.
  beginPhase(w, "tile", first.size());
  // A parallel of 0 or 1, or a first list of at most one wire, leaves nothing to divide, so the
  // executor is not used.
  if (std::min<std::size_t>(parallel, first.size()) <= 1) {
    return cellsAlone(source, first, second, third, w);
  }
  return cellsInParts(source, first, second, third, parallel, executor, w);
}

}  // namespace Velmora
