// SPDX-License-Identifier: MIT
#include <Velmora/TilingParts.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tiling/Limits.h"
#include "tiling/Parts.h"
#include "tiling/Segments.h"
#include "tiling/Tasks.h"

namespace Velmora {

namespace tiling_internal {

/// The steps' way into the private parts of the public types.
struct PlanAccess {
  static const PartPlan& of(const TilingPlan& plan) { return *plan.plan_; }
  static CountedPart made(PartState state, PartCounts counts) {
    CountedPart part;
    part.state_ = std::make_unique<PartState>(std::move(state));
    part.counts_ = std::move(counts);
    return part;
  }
  static PartState* state(CountedPart& part) { return part.state_.get(); }
  static void release(CountedPart& part) noexcept {
    part.state_.reset();
    part.counts_ = PartCounts();
  }
};

namespace {

[[noreturn]] void refuseParts(const std::string& what) {
  throw std::invalid_argument("tiling parts: " + what);
}

bool byPoint(const SharedCell& a, const SharedCell& b) noexcept {
  return std::tie(a.point.x, a.point.y, a.point.z) < std::tie(b.point.x, b.point.y, b.point.z);
}

// The first numbers and shared cells of `counts`, one per part of `plan` in
// order, the counts checked; with `positions`, their counts by position
// checked too (numberRows reads them).
PartNumbers numberTotals(const PartPlan& plan, const std::vector<PartCounts>& counts,
                         bool positions) {
  const std::size_t parts = plan.parts;
  if (counts.size() != parts) {
    refuseParts("counts of " + std::to_string(counts.size()) + " parts for a plan of " +
                std::to_string(parts));
  }
  PartNumbers out;
  out.firstCell.assign(parts + 1, 0);
  out.firstCellWire.assign(parts + 1, 0);
  std::size_t sharedCount = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    const PartCounts& c = counts[k];
    if (c.part != k || c.cells < 0 || c.cellWires < 0 ||
        c.shared.size() > static_cast<std::size_t>(c.cells)) {
      refuseParts("counts " + std::to_string(k) + " are not those of part " + std::to_string(k));
    }
    for (int l = 0; positions && l < 3; ++l) {
      if (c.points[l].size() != plan.listSize(l) || c.wireCells[l].size() != plan.listSize(l)) {
        refuseParts("counts " + std::to_string(k) + ": list lengths differ from the plan's");
      }
    }
    out.firstCell[k + 1] = out.firstCell[k] + c.cells;
    out.firstCellWire[k + 1] = out.firstCellWire[k] + c.cellWires;
    if (static_cast<std::uint64_t>(out.firstCell[k + 1]) > kMaxItems) {
      throw std::bad_alloc();  // cell numbers must fit an int32_t
    }
    sharedCount += c.shared.size();
  }
  out.shared.reserve(sharedCount);
  for (std::size_t k = 0; k < parts; ++k) {
    for (const SharedCell& c : counts[k].shared) {
      out.shared.push_back(SharedCell{c.point, out.firstCell[k] + c.number});
    }
  }
  std::sort(out.shared.begin(), out.shared.end(), byPoint);
  for (std::size_t r = 1; r < out.shared.size(); ++r) {
    if (!byPoint(out.shared[r - 1], out.shared[r])) {
      refuseParts("two parts claim the cell " + std::to_string(out.shared[r].point.x) + ", " +
                  std::to_string(out.shared[r].point.y) + ", " +
                  std::to_string(out.shared[r].point.z));
    }
  }
  return out;
}

// The rows' side of a numbering, by list: the offsets of the point and cell
// rows, and where each part's segment of each row starts (part-major, parts
// x |list|), as Columns that the result takes over.
struct RowNumbers {
  Column<std::int64_t> pointOffsets[3];
  Column<std::int64_t> cellOffsets[3];
  Column<std::int64_t> pointStarts[3];
  Column<std::int64_t> cellStarts[3];
};

// The rows' numbers of `counts` (checked by numberTotals), summed by the
// tasks of `runner` (numberSegments).
RowNumbers numberRows(const PartPlan& plan, const std::vector<PartCounts>& counts,
                      const Runner& runner) {
  const std::size_t parts = plan.parts;
  RowNumbers out;
  std::vector<const std::int64_t*> lengths(6 * parts);
  SegmentTable tables[6];
  for (std::size_t t = 0; t < std::size(tables); ++t) {
    const int l = static_cast<int>(t / 2);
    const bool points = t % 2 == 0;  // else the cells
    const std::size_t n = plan.listSize(l);
    Column<std::int64_t>& offsets = points ? out.pointOffsets[l] : out.cellOffsets[l];
    Column<std::int64_t>& starts = points ? out.pointStarts[l] : out.cellStarts[l];
    offsets.resize(n + 1);
    starts.resize(parts * n);  // written by the tasks, each its rows
    const std::int64_t** const from = lengths.data() + t * parts;
    for (std::size_t k = 0; k < parts; ++k) {
      from[k] = (points ? counts[k].points[l] : counts[k].wireCells[l]).data();
    }
    tables[t] = SegmentTable{from, n, offsets.data(), starts.data()};
  }
  numberSegments(tables, std::size(tables), parts, runner);
  return out;
}

// The numbering of `counts` as numberParts gives it, on the calling thread.
PartNumbers numberFrom(const PartPlan& plan, const std::vector<PartCounts>& counts) {
  PartNumbers out = numberTotals(plan, counts, true);
  const RowNumbers rows = numberRows(plan, counts, Runner::of(runInOrder, 1));
  for (int l = 0; l < 3; ++l) {
    out.pointOffsets[l].assign(rows.pointOffsets[l].begin(), rows.pointOffsets[l].end());
    out.cellOffsets[l].assign(rows.cellOffsets[l].begin(), rows.cellOffsets[l].end());
    out.pointStarts[l].assign(rows.pointStarts[l].begin(), rows.pointStarts[l].end());
    out.cellStarts[l].assign(rows.cellStarts[l].begin(), rows.cellStarts[l].end());
  }
  return out;
}

// True when `numbers` has the shape of a numbering of `plan`'s parts.
bool fits(const PartPlan& plan, const PartNumbers& numbers) noexcept {
  if (numbers.firstCell.size() != plan.parts + 1 ||
      numbers.firstCellWire.size() != plan.parts + 1) {
    return false;
  }
  for (int l = 0; l < 3; ++l) {
    const std::size_t n = plan.listSize(l);
    if (numbers.pointOffsets[l].size() != n + 1 || numbers.cellOffsets[l].size() != n + 1 ||
        numbers.pointStarts[l].size() != plan.parts * n ||
        numbers.cellStarts[l].size() != plan.parts * n) {
      return false;
    }
  }
  return true;
}

// Refuses `parts` (one per part of `plan`, numbered by `numbers`, which
// fit it) unless each part holds exactly the values of each list that its
// segments of the rows, as `numbers` place them, add up to: so that the
// concatenation reads neither past a part's end nor leaves values behind.
void checkSegments(const PartPlan& plan, const PartNumbers& numbers,
                   const std::vector<WrittenPart>& parts) {
  const std::size_t count = plan.parts;
  const auto check = [&](const char* what, int l, const std::vector<std::int64_t>& offsets,
                         const std::vector<std::int64_t>& starts, auto sizeOf) {
    const std::size_t n = plan.listSize(l);
    // From 0, each row's segments in order: every sum below lies within
    // the last offset.
    if (offsets.front() != 0) {
      refuseParts("concatenateParts: the numbers' lists[" + std::to_string(l) + "]." + what +
                  " do not start at 0");
    }
    for (std::size_t k = 0; k < count; ++k) {
      std::int64_t total = 0;
      for (std::size_t q = 0; q < n; ++q) {
        const std::int64_t from = starts[k * n + q];
        const std::int64_t next = k + 1 < count ? starts[(k + 1) * n + q] : offsets[q + 1];
        if ((k == 0 && from != offsets[q]) || next < from) {
          refuseParts("concatenateParts: the numbers' segments of lists[" + std::to_string(l) +
                      "]." + what + " are out of order");
        }
        total += next - from;
      }
      const std::size_t held = sizeOf(parts[k]);
      if (static_cast<std::uint64_t>(total) != held) {
        refuseParts("concatenateParts: written part " + std::to_string(k) + " holds " +
                    std::to_string(held) + " of lists[" + std::to_string(l) + "]." + what +
                    ", its counts " + std::to_string(total));
      }
    }
  };
  for (int l = 0; l < 3; ++l) {
    check("points", l, numbers.pointOffsets[l], numbers.pointStarts[l],
          [l](const WrittenPart& w) { return w.points[l].size(); });
    check("cells", l, numbers.cellOffsets[l], numbers.cellStarts[l],
          [l](const WrittenPart& w) { return w.cellNumbers[l].size(); });
  }
}

// Refuses `parts` unless they are the parts of `plan` in order, each of the
// sizes that `numbers` give it, and their segments add up (checkSegments).
void checkWritten(const PartPlan& p, const PartNumbers& numbers,
                  const std::vector<WrittenPart>& parts) {
  const std::size_t count = p.parts;
  if (parts.size() != count || !fits(p, numbers)) {
    refuseParts("concatenateParts: " + std::to_string(parts.size()) +
                " written parts for a plan of " + std::to_string(count));
  }
  for (std::size_t k = 0; k < count; ++k) {
    const WrittenPart& w = parts[k];
    if (w.part != k ||
        static_cast<std::int64_t>(w.cells.size()) !=
            numbers.firstCell[k + 1] - numbers.firstCell[k] ||
        static_cast<std::int64_t>(w.cellWireLists.size()) !=
            numbers.firstCellWire[k + 1] - numbers.firstCellWire[k] ||
        w.cellWirePositions.size() != w.cellWireLists.size() ||
        w.cellWireOffsets.size() != w.cells.size()) {
      refuseParts("concatenateParts: written part " + std::to_string(k) + " is not part " +
                  std::to_string(k) + " of these numbers");
    }
  }
  checkSegments(p, numbers, parts);
}

// Appends to `into` the rows of one list's column, each row the segments
// of the parts `in` (member(part) their column) in part order: row q of
// part k starts at starts[k * n + q], the last part's ends at offsets[q + 1].
template <class Member, class Into>
void interleaveSegments(const std::vector<WrittenPart>& in, Member member,
                        const std::vector<std::int64_t>& offsets,
                        const std::vector<std::int64_t>& starts, std::size_t n, Into& into) {
  const std::size_t count = in.size();
  into.reserve(static_cast<std::size_t>(offsets.back()));
  std::vector<std::size_t> cursor(count, 0);
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::int64_t next = k + 1 < count ? starts[(k + 1) * n + q] : offsets[q + 1];
      const auto size = static_cast<std::size_t>(next - starts[k * n + q]);
      const auto at = member(in[k]).begin() + static_cast<std::ptrdiff_t>(cursor[k]);
      into.insert(into.end(), at, at + static_cast<std::ptrdiff_t>(size));
      cursor[k] += size;
    }
  }
}

// The target of part `k` in the whole result `out`, numbered by `numbers`
// and `rows`.
PartTarget targetIn(TilingArrays& out, const PartPlan& plan, const PartNumbers& numbers,
                    const RowNumbers& rows, std::size_t k, bool cellsAsFound) {
  PartTarget to;
  to.cellsAsFound = cellsAsFound;
  to.cells = to.cellsAsFound ? nullptr : out.cells.data() + numbers.firstCell[k];
  for (int l = 0; l < 3; ++l) {
    const std::size_t n = plan.listSize(l);
    to.points[l] = out.lists[l].points.data();
    to.pointStart[l] = rows.pointStarts[l].data() + k * n;
    to.cellNumbers[l] = out.lists[l].cells.data();
    to.cellStart[l] = rows.cellStarts[l].data() + k * n;
  }
  to.cellWireOffsets = out.cellWireOffsets.data() + numbers.firstCell[k];
  to.cellWireBase = numbers.firstCellWire[k];
  to.cellWireLists = out.cellWireLists.data() + numbers.firstCellWire[k];
  to.cellWirePositions = out.cellWirePositions.data() + numbers.firstCellWire[k];
  return to;
}

// The whole result that `numbers` and `rows` number, for `parts` parts,
// sized on the calling thread: its columns are left unwritten (the parts
// write every element), so sizing them costs only the allocation, and the
// pages are faulted in by their writers. Allocated here, they come from the
// calling thread's heap, which keeps what the previous result freed; sized
// by tasks, each would come from a worker's heap, which maps blocks this
// large afresh and returns them on release, so every call faulted its
// result in anew.
TilingArrays sizedResult(const PartNumbers& numbers, const RowNumbers& rows, std::size_t parts,
                         bool cellsAsFound) {
  TilingArrays out;
  const auto cellCount = static_cast<std::size_t>(numbers.firstCell[parts]);
  const auto wireEntries = static_cast<std::size_t>(numbers.firstCellWire[parts]);
  if (!cellsAsFound) {  // else the cells are the one part's probe's
    out.cells.resize(cellCount);
  }
  for (int l = 0; l < 3; ++l) {
    out.lists[l].points.resize(static_cast<std::size_t>(rows.pointOffsets[l].back()));
    out.lists[l].cells.resize(static_cast<std::size_t>(rows.cellOffsets[l].back()));
  }
  out.cellWireOffsets.resize(cellCount + 1);
  out.cellWireLists.resize(wireEntries);
  out.cellWirePositions.resize(wireEntries);
  out.cellWireOffsets[cellCount] = static_cast<std::int64_t>(wireEntries);
  return out;
}

}  // namespace

TilingArrays tileInPlace(const GeomDataSource& source, const WireList& first,
                         const WireList& second, const WireList& third, std::size_t parallel,
                         const TaskExecutor& executor, Watch* watch) {
  beginPhase(watch, "tile", first.size());
  // One part (one task, or at most one first-list wire) runs on the calling
  // thread alone. Else at most `parallel` tasks at once, each taking the
  // next part as it frees up: a part on a slower or busier core holds the
  // call up by one part of several per task, not by a task's share.
  const bool onePart = std::min<std::size_t>(parallel, first.size()) <= 1;
  const Runner runner =
      onePart ? Runner{runInOrder, 1, watch} : Runner::of(executor, parallel, watch);
  const PartPlan plan(first, second, third, onePart ? 1 : partsForThreads(runner.parallel),
                      onePart ? nullptr : &runner);
  const std::size_t parts = plan.parts;
  std::vector<PartCounts> counts(parts);
  std::vector<PartState> states = makeEach<PartState>(parts, runner, [&](std::size_t k) {
    return countPartState(plan, source, k, counts[k], watch);
  });
  return keptOnStop(
      [&] {
        const PartNumbers numbers = numberTotals(plan, counts, true);
        RowNumbers rows = numberRows(plan, counts, runner);
        counts = std::vector<PartCounts>();
        // One part's cells are its probe's column as found: taken, not copied.
        const bool cellsAsFound = parts == 1;
        TilingArrays out = sizedResult(numbers, rows, parts, cellsAsFound);
        // One part's writing is the end of its "tile" phase, as its
        // checks are.
        if (!onePart) {
          beginPhase(watch, "write", parts);
        }
        runTasks(parts, runner, [&](std::size_t k) {
          writePartState(plan, states[k], numbers.firstCell[k], numbers.shared,
                         targetIn(out, plan, numbers, rows, k, cellsAsFound), watch);
          if (cellsAsFound) {
            out.cells = std::move(states[k].probed.cellPoints);
          }
          states[k] = PartState();  // released by the task that wrote it
          stepPhase(watch, onePart ? 0 : 1);
        });
        for (int l = 0; l < 3; ++l) {
          out.lists[l].pointOffsets = std::move(rows.pointOffsets[l]);
          out.lists[l].cellOffsets = std::move(rows.cellOffsets[l]);
        }
        return out;
      },
      states);
}

}  // namespace tiling_internal

using tiling_internal::PartPlan;
using tiling_internal::PlanAccess;

TilingPlan::TilingPlan(const std::vector<const GeomWire*>& first,
                       const std::vector<const GeomWire*>& second,
                       const std::vector<const GeomWire*>& third, std::size_t parts)
    : plan_(std::make_shared<const PartPlan>(first, second, third, parts)) {}

std::size_t TilingPlan::parts() const noexcept { return plan_->parts; }
std::size_t TilingPlan::begin(std::size_t part) const noexcept { return plan_->begin(part); }
std::size_t TilingPlan::end(std::size_t part) const noexcept { return plan_->end(part); }

CountedPart::CountedPart() = default;
CountedPart::CountedPart(CountedPart&&) noexcept = default;
CountedPart& CountedPart::operator=(CountedPart&&) noexcept = default;
CountedPart::~CountedPart() = default;

CountedPart countPart(const GeomDataSource& source, const TilingPlan& plan, std::size_t part,
                      const ProgressHook& progress) {
  using namespace tiling_internal;
  const PartPlan& p = PlanAccess::of(plan);
  if (part >= p.parts) {
    throw std::out_of_range("countPart: part " + std::to_string(part) + " of a plan of " +
                            std::to_string(p.parts));
  }
  Watch watchOf(progress);
  Watch* const watch = Watch::of(watchOf);
  beginPhase(watch, "tile", p.end(part) - p.begin(part));
  PartCounts counts;
  PartState state = countPartState(p, source, part, counts, watch);
  return PlanAccess::made(std::move(state), std::move(counts));
}

PartNumbers numberParts(const TilingPlan& plan, const std::vector<PartCounts>& counts) {
  return tiling_internal::numberFrom(PlanAccess::of(plan), counts);
}

PartNumbers numberPartsForWriters(const TilingPlan& plan, const std::vector<PartCounts>& counts) {
  return tiling_internal::numberTotals(PlanAccess::of(plan), counts, false);
}

WrittenPart writePart(const TilingPlan& plan, CountedPart&& part, const PartNumbers& numbers) {
  using namespace tiling_internal;
  const PartPlan& p = PlanAccess::of(plan);
  // The part is released once it is written, not before: on a throw it is
  // left as it was, to be written again.
  const PartCounts& counts = part.counts();
  PartState* const state = PlanAccess::state(part);
  if (state == nullptr) {
    refuseParts("writePart: the part has been written or moved from");
  }
  if (state->plan != &p) {
    refuseParts("writePart: the part was counted under another plan");
  }
  const std::size_t k = state->part;
  if (numbers.firstCell.size() != p.parts + 1 || numbers.firstCellWire.size() != p.parts + 1 ||
      numbers.firstCell[k + 1] - numbers.firstCell[k] != counts.cells ||
      numbers.firstCellWire[k + 1] - numbers.firstCellWire[k] != counts.cellWires) {
    refuseParts("writePart: numbers of other counts for part " + std::to_string(k));
  }
  WrittenPart out;
  out.part = k;
  out.firstCell = numbers.firstCell[k];
  out.firstCellWire = numbers.firstCellWire[k];
  out.cells.resize(static_cast<std::size_t>(counts.cells));
  PartTarget to;
  for (int l = 0; l < 3; ++l) {
    const std::size_t n = p.listSize(l);
    std::vector<std::int64_t>& pointStart = out.pointOffsets[l];
    std::vector<std::int64_t>& cellStart = out.cellOffsets[l];
    pointStart.resize(n + 1);
    cellStart.resize(n + 1);
    std::int64_t points = 0;
    std::int64_t cells = 0;
    for (std::size_t q = 0; q < n; ++q) {
      pointStart[q] = points;
      cellStart[q] = cells;
      points += counts.points[l][q];
      cells += counts.wireCells[l][q];
    }
    pointStart[n] = points;
    cellStart[n] = cells;
    out.points[l].resize(static_cast<std::size_t>(points));
    out.cellNumbers[l].resize(static_cast<std::size_t>(cells));
    to.points[l] = out.points[l].data();
    to.pointStart[l] = pointStart.data();
    to.cellNumbers[l] = out.cellNumbers[l].data();
    to.cellStart[l] = cellStart.data();
  }
  out.cellWireOffsets.resize(static_cast<std::size_t>(counts.cells));
  out.cellWireLists.resize(static_cast<std::size_t>(counts.cellWires));
  out.cellWirePositions.resize(static_cast<std::size_t>(counts.cellWires));
  to.cells = out.cells.data();
  to.cellWireOffsets = out.cellWireOffsets.data();
  to.cellWireBase = numbers.firstCellWire[k];
  to.cellWireLists = out.cellWireLists.data();
  to.cellWirePositions = out.cellWirePositions.data();
  writePartState(p, *state, numbers.firstCell[k], numbers.shared, to, nullptr);
  PlanAccess::release(part);
  return out;
}

TilingArrays concatenateParts(const TilingPlan& plan, const PartNumbers& numbers,
                              std::vector<WrittenPart>&& parts) {
  using namespace tiling_internal;
  const PartPlan& p = PlanAccess::of(plan);
  const std::size_t count = p.parts;
  checkWritten(p, numbers, parts);
  TilingArrays out;
  const std::vector<WrittenPart>& in = parts;
  const auto cellCount = static_cast<std::size_t>(numbers.firstCell[count]);
  out.cells.reserve(cellCount);
  out.cellWireOffsets.reserve(cellCount + 1);
  out.cellWireLists.reserve(static_cast<std::size_t>(numbers.firstCellWire[count]));
  out.cellWirePositions.reserve(static_cast<std::size_t>(numbers.firstCellWire[count]));
  for (const WrittenPart& w : in) {
    out.cells.insert(out.cells.end(), w.cells.begin(), w.cells.end());
    out.cellWireOffsets.insert(out.cellWireOffsets.end(), w.cellWireOffsets.begin(),
                               w.cellWireOffsets.end());
    out.cellWireLists.insert(out.cellWireLists.end(), w.cellWireLists.begin(),
                             w.cellWireLists.end());
    out.cellWirePositions.insert(out.cellWirePositions.end(), w.cellWirePositions.begin(),
                                 w.cellWirePositions.end());
  }
  out.cellWireOffsets.push_back(numbers.firstCellWire[count]);
  // Each row is the parts' segments in part order (checked above to lie
  // within each part and to take all of it).
  for (int l = 0; l < 3; ++l) {
    const std::size_t n = p.listSize(l);
    out.lists[l].pointOffsets.assign(numbers.pointOffsets[l].begin(),
                                     numbers.pointOffsets[l].end());
    out.lists[l].cellOffsets.assign(numbers.cellOffsets[l].begin(), numbers.cellOffsets[l].end());
    interleaveSegments(
        in, [l](const WrittenPart& w) -> const auto& { return w.points[l]; },
        numbers.pointOffsets[l], numbers.pointStarts[l], n, out.lists[l].points);
    interleaveSegments(
        in, [l](const WrittenPart& w) -> const auto& { return w.cellNumbers[l]; },
        numbers.cellOffsets[l], numbers.cellStarts[l], n, out.lists[l].cells);
  }
  parts.clear();
  return out;
}

}  // namespace Velmora
