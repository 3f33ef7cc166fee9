// SPDX-License-Identifier: MIT
// Every allocation of each operation made to fail in turn: the operation must
// throw std::bad_alloc, leave its object as its header promises, and leave
// none of the allocations it made behind.
#include <Velmora/GeomCell.h>
#include <Velmora/GeomComputationalWire.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomPhysicalWire.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingCells.h>
#include <Velmora/TilingParts.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "ArrayChunks.h"
#include "CountingNew.h"
#include "Lattice.h"
#include "tiling/Parts.h"

namespace Velmora {
namespace {

using testing_alloc::Armed;
using testing_alloc::failureInjected;
using testing_alloc::largestArmedRequest;
using testing_alloc::liveArmedAllocations;
using Records = std::vector<DataMeasureStructure>;
using WireList = std::vector<const GeomWire*>;

// Runs `attempt(failAt)` for failAt = 0, 1, 2, ... until it completes
// without an injected failure; returns the number of failure points.
// `attempt` sets its objects up unarmed, runs the operation under
// `Armed armed(failAt)`, checks the guarantee when std::bad_alloc arrives
// and returns whether the operation completed.
template <class Attempt>
long long everyFailure(const char* name, Attempt attempt) {
  // An operation with three allocations fails at 0, 1 and 2 and completes at 3, so the value
  // returned is both the first index that was not reached and the number of failure points.
  long long failAt = 0;
  while (!attempt(failAt)) {
    // Stops at the first broken guarantee instead of repeating the same failure for each later
    // allocation. HasFailure covers the whole running test, so a failure noted before this call
    // ends the loop as well.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << name << ": guarantee broken at allocation " << failAt;
      break;
    }
    ++failAt;
  }
  std::printf("[ failures ] %-40s %lld failure points\n", name, failAt);
  // If not one failure was injected, the operation allocated nothing while armed, and the
  // guarantee was not put to the test at all.
  EXPECT_GT(failAt, 0) << name << ": no allocation failure was injected";
  return failAt;
}

// Copies the coordinates out by value, so that a registry and its copy, whose wires lie at
// different addresses, can be compared.
std::vector<Coordinates> coordsOf(const GeomDataSource& s) {
  std::vector<Coordinates> out;
  for (const GeomWire& w : s.get_wires()) {
    out.push_back(w.get_coord());
  }
  return out;
}

// Reduces each record to its first value, which is its key in the set, and its tags. front() needs
// a non-empty sequence; this holds because records without values are not taken into a set.
// Further values, such as the 4.5 in {4.0, 4.5}, are not compared.
std::vector<std::pair<double, std::vector<int>>> contents(const GeomPhysicalWire::DataSet& set) {
  std::vector<std::pair<double, std::vector<int>>> out;
  for (const DataMeasureStructure& r : set) {
    out.emplace_back(r.values.front(), r.tags);
  }
  return out;
}

// Allocations that one stored record holds: its set node and its non-empty
// sequences.
long long allocationsHeld(const DataMeasureStructure& r) {
  // An empty vector holds no storage, so {{4.0, 4.5}, {4}} counts 3 (node, values, tags) and
  // {{6.0}, {}} counts 2.
  return 1 + (r.values.empty() ? 0 : 1) + (r.tags.empty() ? 0 : 1);
}

TEST(AllocFailTest, AddWireLeavesTheRegistryUnchanged) {
  GeomDataSource base;
  for (int k = 1; k <= 20; ++k) {
    base.add_wire(GeomWire(k, 0, k, 1));
  }
  const auto before = coordsOf(base);
  everyFailure("add_wire", [&](long long failAt) {
    // A fresh copy for each attempt, made before arming, so its own allocations neither fail nor
    // count as left behind.
    GeomDataSource source = base;
    try {
      // Armed has to live inside the try block: unwinding destroys it before the handler runs, so
      // the checks there can allocate freely. The tests below rely on the same arrangement.
      const Armed armed(failAt);
      source.add_wire(GeomWire(99, 0, 7, 2));
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(coordsOf(source), before);
      // Counts only what was allocated while armed; the copy made above does not enter into it.
      EXPECT_EQ(liveArmedAllocations(), 0);
      return false;
    }
    EXPECT_EQ(source.get_wires().size(), before.size() + 1);
    return true;
  });
}

// `initialize` replaces the measurement data of a fresh `Holder`; under
// every failure it must leave the old record whole.
template <class Holder, class Initialize>
void expectAllOrNothing(const char* name, const Holder& fresh, Initialize initialize) {
  // Both sequences differ in length and content from the new record, so room for two entries is
  // not enough for the three that follow. A replacement broken off halfway, with new values beside
  // old tags, would match neither record.
  const DataMeasureStructure oldRecord{{1.0, 2.0}, {1, 2}};
  const DataMeasureStructure newRecord{{7.0, 8.0, 9.0}, {7, 8, 9}};
  everyFailure(name, [&](long long failAt) {
    Holder holder = fresh;
    initialize(holder, oldRecord);
    try {
      const Armed armed(failAt);
      initialize(holder, newRecord);
    } catch (const std::bad_alloc&) {
      // Values and tags are compared separately because the critical case is a failure between
      // them, when one sequence has its new storage and the other has not.
      EXPECT_EQ(holder.values, oldRecord.values);
      EXPECT_EQ(holder.tags, oldRecord.tags);
      EXPECT_EQ(liveArmedAllocations(), 0);
      return false;
    }
    EXPECT_EQ(holder.values, newRecord.values);
    EXPECT_EQ(holder.tags, newRecord.tags);
    return true;
  });
}

TEST(AllocFailTest, InitializeCellAndWireDataChangeAllOrNothing) {
  // Cell and wire name their initializer differently, so a lambda adapts each one; the holders
  // only need public `values` and `tags`.
  expectAllOrNothing("InitializeCellData", GeomCell(1, 2, 3),
                     [](GeomCell& c, const DataMeasureStructure& r) { c.InitializeCellData(r); });
  expectAllOrNothing(
      "InitializeWireData", GeomComputationalWire(1, 0, 1, 1),
      [](GeomComputationalWire& w, const DataMeasureStructure& r) { w.InitializeWireData(r); });
}

// The keys 1, 3, 5 and 7 leave gaps on purpose, so that the records offered below land before,
// between and on top of held ones, not just at the end.
const Records kHeld{{{1.0}, {1}}, {{3.0}, {3}}, {{5.0}, {5}}, {{7.0}, {7}}};
// New keys between the held ones, with repeats and records without a key.
const Records kOffered{{{4.0, 4.5}, {4}}, {{3.0}, {33}}, {{}, {0}},      {{2.0}, {2}},
                       {{4.0}, {44}},     {{6.0}, {}},   {{0.5}, {6, 6}}};

// `change` alters a wire holding `kHeld`; under every failure the wire must
// keep exactly those records, and on success hold `sizeAfter` of them.
template <class Change>
void expectSetUnchangedOnFailure(const char* name, Change change, std::size_t sizeAfter) {
  // Computed once from a wire built the same way as the one in each attempt, so the comparison
  // covers order and tags as well as the number of records.
  const auto before = contents(GeomPhysicalWire(0, 0, 1, 1, kHeld).get_dataSet());
  everyFailure(name, [&](long long failAt) {
    // Holding the records is part of the set-up and happens unarmed; only `change` itself meets
    // failures.
    GeomPhysicalWire wire(0, 0, 1, 1, kHeld);
    try {
      const Armed armed(failAt);
      change(wire);
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(contents(wire.get_dataSet()), before);
      EXPECT_EQ(liveArmedAllocations(), 0);
      return false;
    }
    EXPECT_EQ(wire.get_dataSet().size(), sizeAfter);
    return true;
  });
}

TEST(AllocFailTest, AddSingleWireDataLeavesTheSetUnchanged) {
  // Key 4 is not held yet, so success must add exactly one record and the expected size is 4 + 1 =
  // 5.
  expectSetUnchangedOnFailure(
      "addSingleWireData", [](GeomPhysicalWire& w) { w.addSingleWireData(kOffered[0]); },
      kHeld.size() + 1);
}

// Unlike the other changes to the set, this one may stop halfway: records accepted before the
// failure stay, but none may stay half inserted or out of turn.
TEST(AllocFailTest, AddWireDataSetKeepsTheAcceptedPrefix) {
  // What the set holds after the first k offered records have been inserted.
  std::vector<std::vector<std::pair<double, std::vector<int>>>> afterPrefix;
  // Runs up to and including the full size, which gives 8 states for 7 offered records.
  // Neighbouring states can be equal, because a rejected record changes nothing: after {3.0},
  // whose key is held already, the set is the same as before it.
  for (std::size_t k = 0; k <= kOffered.size(); ++k) {
    GeomPhysicalWire wire(0, 0, 1, 1, kHeld);
    wire.addWireDataSet(Records(kOffered.begin(), kOffered.begin() + static_cast<long>(k)));
    afterPrefix.push_back(contents(wire.get_dataSet()));
  }
  everyFailure("addWireDataSet", [&](long long failAt) {
    GeomPhysicalWire wire(0, 0, 1, 1, kHeld);
    try {
      const Armed armed(failAt);
      wire.addWireDataSet(kOffered);
    } catch (const std::bad_alloc&) {
      const auto now = contents(wire.get_dataSet());
      // Which prefix was reached is left open, since it depends on where the failing allocation
      // fell and several prefixes may look alike; matching one of them is enough.
      bool isPrefix = false;
      for (const auto& p : afterPrefix) {
        isPrefix = isPrefix || p == now;
      }
      EXPECT_TRUE(isPrefix);
      // Only the accepted records' own storage may remain.
      long long held = 0;
      // The records from kHeld were stored before arming and so are not among the counted
      // allocations. Anything else in the set was accepted while armed and accounts for its node
      // and sequences.
      for (const DataMeasureStructure& r : wire.get_dataSet()) {
        // The key alone tells the two kinds apart, because a set holds each key once. An offered
        // {3.0} was turned away, so the 3.0 found here is the held one.
        const bool wasHeld = std::any_of(kHeld.begin(), kHeld.end(), [&](const auto& h) {
          return h.values.front() == r.values.front();
        });
        held += wasHeld ? 0 : allocationsHeld(r);
      }
      // If only the first offered record got in, 3 allocations must be live: its node, its values
      // and its tags. More would mean that the record which failed left something behind.
      EXPECT_EQ(liveArmedAllocations(), held);
      return false;
    }
    EXPECT_EQ(contents(wire.get_dataSet()), afterPrefix.back());
    return true;
  });
}

TEST(AllocFailTest, InitializeWireDataSetAndConstructorAreAllOrNothing) {
  // This call replaces the held records instead of adding to them. Of the seven offered, the one
  // without values has no key and the second 4.0 is a repeat, which leaves the five keys 0.5, 2,
  // 3, 4 and 6.
  expectSetUnchangedOnFailure(
      "InitializeWireDataSet", [](GeomPhysicalWire& w) { w.InitializeWireDataSet(kOffered); }, 5U);
  everyFailure("GeomPhysicalWire(..., records)", [&](long long failAt) {
    try {
      const Armed armed(failAt);
      const GeomPhysicalWire wire(0, 0, 1, 1, kOffered);
      // The wire exists only inside the try block, so its content is checked there with a plain
      // comparison. The logic_error is not caught by the handler below and ends the test, so wrong
      // content cannot pass for an injected failure.
      if (wire.get_dataSet().size() != 5U) {
        throw std::logic_error("wrong content");
      }
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(liveArmedAllocations(), 0);
      return false;
    }
    return true;
  });
}

// A snapshot of a tiling's result that does not depend on its addresses.
struct Snapshot {
  Tiling::PointMap first, second, third;
  std::vector<Coordinates> cells;
  // Wires are kept as pointers because they belong to the test's own lists and stay where they
  // are; cells may move with the tiling's storage, so they appear as coordinates here and as
  // indices below.
  std::vector<std::vector<const GeomWire*>> wiresOfCell;
  std::vector<std::pair<const GeomWire*, std::vector<int>>> cellsOfWire;
  // The address of the cell storage, for tests that also demand that the cells have not moved. It
  // stays out of operator==, so that two tilings with equal content compare equal.
  const GeomCell* cellData;

  explicit Snapshot(const Tiling& t)
      : first(t.get_firstWirePoints()),
        second(t.get_secondWirePoints()),
        third(t.get_thirdWirePoints()),
        cellData(t.get_cells().data()) {
    for (const GeomCell& c : t.get_cells()) {
      cells.push_back(c.get_coord());
      // at() throws if a cell has no entry, so a snapshot can only be taken of a tiling whose
      // cells are all mapped.
      wiresOfCell.push_back(t.get_cellToWires().at(&c));
    }
    for (const auto& [wire, cs] : t.get_wireToCells()) {
      std::vector<int> indices;
      for (const GeomCell* c : cs) {
        indices.push_back(c->index);
      }
      cellsOfWire.emplace_back(wire, indices);
    }
  }
  bool operator==(const Snapshot& o) const {
    return first == o.first && second == o.second && third == o.third && cells == o.cells &&
           wiresOfCell == o.wiresOfCell && cellsOfWire == o.cellsOfWire;
  }
};

// The three lists point into `wires`. Moving a Lists keeps these pointers good, since the vector
// hands over its storage; a copy would still point into the original's wires.
struct Lists {
  std::vector<GeomWire> wires;
  WireList first, second, third;
};

// A small full lattice (dense cell numbering), or one spread over the whole
// coordinate range (hashed cell numbering), with repeats and a bad wire.
Lists makeLists(bool spread) {
  Lists l;
  // One far position is enough to stretch the box of possible points over the coordinate range,
  // while the number of crossings stays the same as in the small lattice.
  const int positions[] = {1, 2, 3, spread ? INT_MAX : 4};
  // 4 * 4 pairs give 16 wires along each axis, 48 in all, which cross in 4 * 4 * 4 = 64 points.
  // This is the 64 that the tests below expect in both layouts.
  for (const int a : positions) {
    for (const int b : positions) {
      l.wires.emplace_back(0, 0, a, b);
      l.wires.emplace_back(0, a, 0, b);
      l.wires.emplace_back(0, a, b, 0);
    }
  }
  // No coordinate is zero, so this wire crosses nothing. As number 48 it falls into the first list
  // (48 % 3 == 0), which thus has 17 entries.
  l.wires.emplace_back(0, 1, 2, 3);
  // The loop above adds an x-, a y- and a z-wire in turn, so k % 3 sorts them by axis. It has to
  // come after the last emplace_back, as growth of `wires` would move the elements these pointers
  // refer to.
  for (std::size_t k = 0; k < l.wires.size(); ++k) {
    (k % 3 == 0 ? l.first : k % 3 == 1 ? l.second : l.third).push_back(&l.wires[k]);
  }
  // Puts one y-wire twice into the second list and once into the third. It adds no new point, so
  // the cell count stays 64 while the handling of repeats is exercised.
  l.second.push_back(l.second.front());
  l.third.push_back(l.second.front());
  return l;
}

TEST(AllocFailTest, CreateCellKeepsThePreviousResult) {
  for (const bool spread : {false, true}) {
    const Lists lists = makeLists(spread);
    const GeomDataSource source;
    // The previous result is smaller than the new one, then larger: its
    // storage is partly reused either way.
    // With a hook too, which builds the maps in ranges.
    std::size_t calls = 0;
    // Counts its calls and returns true, so it lets the operation run on to its end.
    const ProgressHook hook = [&calls](const Progress&) { return ++calls != 0; };
    for (const bool largerBefore : {false, true}) {
      for (const bool hooked : {false, true}) {
        const std::string name = std::string("CreateCell, ") + (spread ? "hashed" : "dense") +
                                 " cells, " + (largerBefore ? "larger" : "smaller") + " before" +
                                 (hooked ? ", hooked" : "");
        everyFailure(name.c_str(), [&](long long failAt) {
          Tiling tiling;
          // "Larger" gives the first list an extra wire on top of the full lists; "smaller" uses
          // two first wires and no third list. Either way the object already holds a real result
          // when the failure comes.
          if (largerBefore) {
            WireList more = lists.first;
            more.push_back(lists.second[0]);
            tiling.CreateCell(source, more, lists.second, lists.third);
          } else {
            tiling.CreateCell(source, {lists.first[0], lists.first[1]}, lists.second, {});
          }
          const Snapshot before(tiling);
          try {
            const Armed armed(failAt);
            tiling.CreateCell(source, lists.first, lists.second, lists.third,
                              hooked ? hook : ProgressHook());
          } catch (const std::bad_alloc&) {
            EXPECT_TRUE(Snapshot(tiling) == before);
            // Equal content is not enough: the storage must be the very same, so that cell
            // pointers taken before the failed call remain valid.
            EXPECT_EQ(tiling.get_cells().data(), before.cellData);
            EXPECT_EQ(liveArmedAllocations(), 0);
            return false;
          }
          EXPECT_EQ(tiling.get_cells().size(), 64U);
          return true;
        });
      }
    }
  }
}

TEST(AllocFailTest, TileArraysAndFromArraysLeakNothing) {
  for (const bool spread : {false, true}) {
    const Lists lists = makeLists(spread);
    const GeomDataSource source;
    const std::string name = std::string("tileArrays, ") + (spread ? "hashed" : "dense") + " cells";
    everyFailure(name.c_str(), [&](long long failAt) {
      try {
        const Armed armed(failAt);
        // There is no earlier object to preserve here, only a result to return, so the guarantee
        // comes down to leaving nothing allocated when the call throws.
        const TilingArrays arrays = tileArrays(source, lists.first, lists.second, lists.third);
        EXPECT_EQ(arrays.cells.size(), 64U);
        return true;
      } catch (const std::bad_alloc&) {
        EXPECT_EQ(liveArmedAllocations(), 0);
        return false;
      }
    });
    // Made again outside the armed scope, so the next series of failures strikes the conversion
    // alone and not the making of its input.
    const TilingArrays arrays = tileArrays(source, lists.first, lists.second, lists.third);
    everyFailure((std::string("Tiling::fromArrays, ") + (spread ? "hashed" : "dense")).c_str(),
                 [&](long long failAt) {
                   try {
                     const Armed armed(failAt);
                     const Tiling t =
                         Tiling::fromArrays(arrays, lists.first, lists.second, lists.third);
                     EXPECT_EQ(t.get_cells().size(), 64U);
                     return true;
                   } catch (const std::bad_alloc&) {
                     EXPECT_EQ(liveArmedAllocations(), 0);
                     return false;
                   }
                 });
  }
}

TEST(AllocFailTest, JoinLeavesTheChunksAsTheyWere) {
  for (const bool spread : {false, true}) {
    const Lists lists = makeLists(spread);
    const std::string name =
        std::string("Tiling::join, ") + (spread ? "spread" : "small") + " lattice";
    everyFailure(name.c_str(), [&](long long failAt) {
      // Three chunks of the first list, the middle one repeating the first's
      // wires so that chunks share cells.
      const std::size_t n = lists.first.size();
      // Rebuilt for each attempt, because a join that succeeds uses the chunks up.
      std::vector<Tiling> chunks(3);
      // The chunks take wires [0, 2), [0, 3) and [3, 17) of the first list. Together they cover
      // it, so the joined tiling has the 64 cells of the whole lattice although two wires were
      // tiled twice.
      chunks[0].CreateCell(GeomDataSource(), WireList(lists.first.begin(), lists.first.begin() + 2),
                           lists.second, lists.third);
      chunks[1].CreateCell(GeomDataSource(), WireList(lists.first.begin(), lists.first.begin() + 3),
                           lists.second, lists.third);
      chunks[2].CreateCell(
          GeomDataSource(),
          WireList(lists.first.begin() + 3, lists.first.begin() + static_cast<std::ptrdiff_t>(n)),
          lists.second, lists.third);
      std::vector<Snapshot> before;
      for (const Tiling& chunk : chunks) {
        before.emplace_back(chunk);
      }
      std::size_t cells = 0;
      try {
        const Armed armed(failAt);
        // std::move by itself moves nothing, it only permits join to take the storage. For the
        // check below to hold, join must not touch a chunk while one of its allocations can still
        // fail.
        cells = Tiling::join(std::move(chunks)).get_cells().size();
      } catch (const std::bad_alloc&) {
        for (std::size_t k = 0; k < chunks.size(); ++k) {
          EXPECT_TRUE(Snapshot(chunks[k]) == before[k]) << "chunk " << k;
        }
        EXPECT_EQ(liveArmedAllocations(), 0);
        return false;
      }
      EXPECT_EQ(cells, 64U);
      return true;
    });
  }
}

TEST(AllocFailTest, TheDenseCellTableStaysWithinItsCap) {
  // Lists whose box of possible crossing points has 2^23 points and which
  // make as many probes (repeated wires), so the dense table would pay off
  // were it not capped at 16 MiB. The x- and y-wires stand at different z,
  // so nothing crosses and no other storage grows large.
  const GeomWire xLow(0, 0, 1, 1), xHigh(0, 0, 2048, 1);
  const GeomWire yLow(0, 1, 0, 2), yHigh(0, 2048, 0, 2);
  // 4096 * 2048 = 2^23 pairs to probe, as many as the box has points. One low wire in each list is
  // enough to set the other corner of the box, so the rest can be repeats.
  WireList first(4096, &xHigh), second(2048, &yHigh);
  first.front() = &xLow;
  second.front() = &yLow;
  Tiling tiling;
  {
    const Armed measuring(-1);  // counts, never fails
    tiling.CreateCell(GeomDataSource(), first, second, {});
  }
  EXPECT_TRUE(tiling.get_cells().empty());
  // The cap is 2^24 bytes for a box of 2^23 points, so a full table with more than two bytes per
  // point would exceed it and show up here as the largest request.
  EXPECT_LE(largestArmedRequest(), std::size_t{16} << 20);
}

TEST(AllocFailTest, MoreCrossingsThan32BitNumbersAreRefusedBeforeAnyAllocation) {
  using namespace tiling_internal;
  const GeomWire x(0, 0, 1, 1);
  const WireList first(3, &x);
  const WireList none;
  // The smallest plan that yields a part to reserve for. What its wires cross does not matter,
  // since the test hands the crossing counts to reserveProbe itself.
  const PartPlan plan(first, none, none, 1);
  // Held in 64 bits so that `most + 1` below really is 2^32 and does not wrap around to 0.
  const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  {
    PartState s = partStateOf(plan, 0);
    const Armed measuring(-1);  // counts, never fails
    EXPECT_THROW(reserveProbe(s, most + 1), std::bad_alloc);
    // The exception alone would not tell a refused count from a failed reservation; a largest
    // request of 0 shows that the count was turned away first.
    EXPECT_EQ(largestArmedRequest(), 0U) << "storage was asked for";
  }
  // 2^32 - 1 crossings can be numbered: the count goes on to the
  // reservations, the first of which is made to fail here.
  bool refused = false;
  // Both outcomes throw std::bad_alloc, so this flag tells them apart: true means that the count
  // was accepted and the exception came from the reservation.
  bool injected = false;
  {
    PartState s = partStateOf(plan, 0);
    // Failing the very first allocation also keeps the test from really asking for storage for
    // 2^32 - 1 crossings.
    const Armed failFirst(0);
    try {
      reserveProbe(s, most);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    injected = failureInjected();
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(injected) << "refused before any allocation";
  EXPECT_EQ(liveArmedAllocations(), 0);
}

TEST(AllocFailTest, CopyAssigningATilingIsAllOrNothing) {
  const Lists lists = makeLists(false);
  const GeomDataSource source;
  // `full` is only read by the assignment, so one source serves all attempts, while the target is
  // built anew each time.
  Tiling full;
  full.CreateCell(source, lists.first, lists.second, lists.third);
  everyFailure("Tiling::operator=", [&](long long failAt) {
    Tiling tiling;
    // The target starts with a result of its own from one first-list wire, so an assignment that
    // cleared or partly overwrote it before failing would not match the snapshot.
    tiling.CreateCell(source, {lists.first[0]}, lists.second, lists.third);
    const Snapshot before(tiling);
    try {
      const Armed armed(failAt);
      tiling = full;
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(Snapshot(tiling) == before);
      EXPECT_EQ(liveArmedAllocations(), 0);
      return false;
    }
    EXPECT_EQ(tiling.get_cells().size(), full.get_cells().size());
    return true;
  });
}

TEST(AllocFailTest, TileInChunksFailsWithAnyChunk) {
  // A part that throws fails the whole tiling: nothing is written without
  // it. Distinct first-list wires, and a repeated one in two parts.
  for (const bool repeat : {false, true}) {
    Lists lists = makeLists(false);
    if (repeat) {
      // Appended at the end, the copy stands as far as possible from the first entry, which puts
      // the two into different ones of the three parts. It leaves the cell count at 64.
      lists.first.push_back(lists.first.front());
    }
    everyFailure(repeat ? "tileInChunks, 3 chunks, a wire twice" : "tileInChunks, 3 chunks",
                 [&](long long failAt) {
                   std::size_t cells = 0;
                   try {
                     const Armed armed(failAt);
                     cells = tileInChunks(GeomDataSource(), lists.first, lists.second, lists.third,
                                          3, runInOrder)
                                 .get_cells()
                                 .size();
                   } catch (const std::bad_alloc&) {
                     EXPECT_EQ(liveArmedAllocations(), 0);
                     return false;
                   }
                   EXPECT_EQ(cells, 64U);
                   return true;
                 });
  }
}

TEST(AllocFailTest, TheTilingInPartsAndEachOfItsStepsLeakNothing) {
  // Lists with repeated wires (shared cells, segments gathered) and a
  // simple lattice (each part's own row table), dense and spread.
  const support::Lattice lattice(4, true);
  for (const int kind : {0, 1, 2}) {
    // Built for the lattice kind as well, where it goes unused; the references below then refer to
    // `lattice`, which outlives the loop.
    const Lists made = makeLists(kind == 1);
    const WireList& first = kind == 2 ? lattice.first : made.first;
    const WireList& second = kind == 2 ? lattice.second : made.second;
    const WireList& third = kind == 2 ? lattice.third : made.third;
    const GeomDataSource source;
    // Taken from an unarmed run in one piece, so the parts are measured against the undivided
    // result.
    const std::size_t expected = tileArrays(source, first, second, third).cells.size();
    const std::string kindName = kind == 0 ? "repeats" : (kind == 1 ? "spread" : "lattice");
    // Each step reports a number that has to equal `expected`. Steps that produce no cells return
    // `expected` if their own check holds and 0 if not, so they fit the same scheme.
    const auto attempt = [&](const char* step, const std::function<std::size_t()>& call) {
      everyFailure((std::string(step) + ", " + kindName).c_str(), [&](long long failAt) {
        std::size_t cells = 0;
        try {
          const Armed armed(failAt);
          cells = call();
        } catch (const std::bad_alloc&) {
          EXPECT_EQ(liveArmedAllocations(), 0);
          return false;
        }
        EXPECT_EQ(cells, expected);
        return true;
      });
    };
    attempt("tileArrays in 3 parts",
            [&] { return tileArrays(source, first, second, third, 3, runInOrder).cells.size(); });
    const TilingPlan plan(first, second, third, 3);
    attempt("TilingPlan", [&] {
      const TilingPlan p(first, second, third, 3);
      return p.parts() == 3 ? expected : 0;
    });
    // The steps depend on each other: numbering needs the counts of all parts, and writing a part
    // needs that numbering. Each step's input is therefore prepared unarmed before the step itself
    // is made to fail.
    std::vector<PartCounts> counts;
    for (std::size_t k = 0; k < 3; ++k) {
      counts.push_back(countPart(source, plan, k).counts());
    }
    attempt("countPart",
            [&] { return countPart(source, plan, 2).counts().part == 2 ? expected : 0; });
    const PartNumbers numbers = numberParts(plan, counts);
    // The last entry of firstCell has to equal the number of cells of the whole tiling, which ties
    // the numbering of the three parts to the undivided result.
    attempt("numberParts",
            [&] { return static_cast<std::size_t>(numberParts(plan, counts).firstCell.back()); });
    std::vector<WrittenPart> written;
    for (std::size_t k = 0; k < 3; ++k) {
      // Each part is counted a second time, since only its counts were kept above and writePart
      // takes over the counted part itself.
      written.push_back(writePart(plan, countPart(source, plan, k), numbers));
    }
    everyFailure(("writePart, " + kindName).c_str(), [&](long long failAt) {
      // Counted anew for each attempt because writePart is handed the part as an rvalue; done
      // before arming, so failures strike the writing only.
      CountedPart part = countPart(source, plan, 1);
      try {
        const Armed armed(failAt);
        (void)writePart(plan, std::move(part), numbers);
      } catch (const std::bad_alloc&) {
        EXPECT_EQ(liveArmedAllocations(), 0);
        return false;
      }
      return true;
    });
    everyFailure(("concatenateParts, " + kindName).c_str(), [&](long long failAt) {
      // concatenateParts may take the storage of its parts, so each attempt works on a copy and
      // `written` stays whole for the next.
      std::vector<WrittenPart> parts = written;
      std::size_t cells = 0;
      try {
        const Armed armed(failAt);
        cells = concatenateParts(plan, numbers, std::move(parts)).cells.size();
      } catch (const std::bad_alloc&) {
        EXPECT_EQ(liveArmedAllocations(), 0);
        return false;
      }
      EXPECT_EQ(cells, expected);
      return true;
    });
  }
}

TEST(AllocFailTest, TheCellsAloneLeakNothing) {
  // Repeats (cells found by several parts), spread points (the hashed
  // table) and a lattice (one row per point), whole and in parts.
  const support::Lattice lattice(4, true);
  for (const int kind : {0, 1, 2}) {
    const Lists made = makeLists(kind == 1);
    const WireList& first = kind == 2 ? lattice.first : made.first;
    const WireList& second = kind == 2 ? lattice.second : made.second;
    const WireList& third = kind == 2 ? lattice.third : made.third;
    const GeomDataSource source;
    // Keeps the cells themselves, not just their number, so that the three calls below must agree
    // with tileArrays in content and order.
    const Column<Coordinates> expected = tileArrays(source, first, second, third).cells;
    const std::string kindName = kind == 0 ? "repeats" : (kind == 1 ? "spread" : "lattice");
    std::size_t calls = 0;
    const ProgressHook hook = [&calls](const Progress&) { return ++calls != 0; };
    // The lambdas hold references to this round's lists, source and hook, all of which outlive the
    // table.
    const std::function<Column<Coordinates>()> calls3[] = {
        [&] { return tileCells(source, first, second, third); },
        [&] { return tileCells(source, first, second, third, 3, runInOrder); },
        [&] { return tileCells(source, first, second, third, 3, runInOrder, hook); },
    };
    const char* const names[] = {"tileCells", "tileCells in 3 parts", "tileCells, hooked"};
    for (std::size_t c = 0; c < std::size(calls3); ++c) {
      everyFailure((std::string(names[c]) + ", " + kindName).c_str(), [&](long long failAt) {
        // Declared outside the try block so that the result can be compared after disarming, when
        // the comparison and its messages may allocate.
        Column<Coordinates> cells;
        try {
          const Armed armed(failAt);
          cells = calls3[c]();
        } catch (const std::bad_alloc&) {
          EXPECT_EQ(liveArmedAllocations(), 0);
          return false;
        }
        EXPECT_EQ(cells, expected);
        return true;
      });
    }
  }
}

TEST(AllocFailTest, ArrayJoinAndItsCheckLeakNothing) {
  using namespace tiling_internal;
  for (const bool spread : {false, true}) {
    const Lists lists = makeLists(spread);
    // Each list as rows of its own, as the array form names wires.
    support::Rows rows;
    for (int l = 0; l < 3; ++l) {
      for (const GeomWire* w : l == 0 ? lists.first : l == 1 ? lists.second : lists.third) {
        // Stores the wire by value, so a pointer that stands twice in a list becomes two rows with
        // equal coordinates.
        rows.rows[l].push_back(*w);
      }
    }
    const support::ArrayChunks chunks(rows, {2, 3});
    // Chunks and views are set up once, unarmed, and serve all attempts: the join reads them and
    // returns a new result, so a failed attempt leaves its input fit for the next.
    const std::vector<ChunkView> views = chunks.views();
    const std::string name = std::string("array join, ") + (spread ? "spread" : "small");
    everyFailure(name.c_str(), [&](long long failAt) {
      std::size_t cells = 0;
      try {
        const Armed armed(failAt);
        cells = joinChunks(views, Runner{runInOrder, 3}).cells.size();
      } catch (const std::bad_alloc&) {
        EXPECT_EQ(liveArmedAllocations(), 0);
        return false;
      }
      EXPECT_EQ(cells, 64U);
      return true;
    });
  }
}

TEST(AllocFailTest, ArrayJoinOfSharedCellsLeaksNothing) {
  using namespace tiling_internal;
  // A first list of x- and y-wires through the same points, one x-wire
  // twice: every cell is found by two rows, most of them in two chunks, so
  // that the join resolves them along the rows' lines.
  support::Rows rows;
  // The six x-wires (0, a, b) of the first list meet the y-wires (k, 0, b), k = 1..3, in 6 * 3 =
  // 18 points. The first list's y-wires cross the z-wires in points that are among these, so they
  // add shared cells but no new ones.
  for (const int a : {1, 2, 3}) {
    for (const int b : {1, 2}) {
      rows.rows[0].emplace_back(0, 0, a, b);
      rows.rows[0].emplace_back(0, a, 0, b);
      rows.rows[1].emplace_back(0, a, 0, b);
      rows.rows[2].emplace_back(0, a, b, 0);
    }
  }
  rows.rows[0].push_back(rows.rows[0].front());
  const support::ArrayChunks chunks(rows, {3, 8});
  const std::vector<ChunkView> views = chunks.views();
  // Comes from tiling all rows as a single range, so the join is checked against the result
  // without any cut between chunks.
  const std::size_t expected = rows.arrays(0, rows.rows[0].size()).cells.size();
  everyFailure("array join of shared cells", [&](long long failAt) {
    std::size_t cells = 0;
    try {
      const Armed armed(failAt);
      cells = joinChunks(views, Runner{runInOrder, 3}).cells.size();
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(liveArmedAllocations(), 0);
      return false;
    }
    EXPECT_EQ(cells, expected);
    return true;
  });
}

TEST(AllocFailTest, HookedCallsLeakNothing) {
  // The hook's paths: smaller parts, the phases' counts, the pieces that
  // relay to the call's hook. The hook itself allocates nothing.
  const Lists lists = makeLists(false);
  WireList repeating = lists.first;  // a wire in two parts
  // The same wire at both ends of the first list makes two parts find the same cells, which the
  // joined result may hold only once.
  repeating.push_back(lists.first.front());
  support::Rows rows;
  for (int l = 0; l < 3; ++l) {
    for (const GeomWire* w : l == 0 ? lists.first : l == 1 ? lists.second : lists.third) {
      rows.rows[l].push_back(*w);
    }
  }
  const support::ArrayChunks chunks(rows, {2, 3});
  const TilingArrays arrays = tileArrays(GeomDataSource(), lists.first, lists.second, lists.third);
  const GeomDataSource source;
  std::size_t calls = 0;
  const ProgressHook hook = [&calls](const Progress&) { return ++calls != 0; };
  struct Case {
    const char* name;
    // Reducing each call to a cell count lets results of different types share one table and one
    // loop.
    std::function<std::size_t()> cells;  // the call, giving its result's cells
  };
  const Case cases[] = {
      {"tileArraysInChunks, hooked",
       [&] {
         return tileArraysInChunks(source, lists.first, lists.second, lists.third, 3, runInOrder,
                                   hook)
             .cells.size();
       }},
      {"tileInChunks, hooked",
       [&] {
         return tileInChunks(source, lists.first, lists.second, lists.third, 3, runInOrder, hook)
             .get_cells()
             .size();
       }},
      {"tileInChunks, a wire twice, hooked",
       [&] {
         return tileInChunks(source, repeating, lists.second, lists.third, 3, runInOrder, hook)
             .get_cells()
             .size();
       }},
      {"joinArrays, hooked",
       [&] { return joinArrays(chunks.arrays, 3, runInOrder, hook).cells.size(); }},
      {"checkArrays, hooked",
       [&] {
         // checkArrays hands back no result, so the cell count of the arrays it was given stands
         // in, and completing without an exception is what counts.
         checkArrays(chunks.arrays[1], "chunk", hook);
         return chunks.arrays[1].cells.size();
       }},
      {"Tiling::fromArrays, hooked",
       [&] {
         return Tiling::fromArrays(arrays, lists.first, lists.second, lists.third, 3, runInOrder,
                                   hook)
             .get_cells()
             .size();
       }},
  };
  for (const Case& c : cases) {
    // One unarmed run first: it gives the count to expect and shows that the call completes when
    // no allocation fails.
    const std::size_t want = c.cells();
    everyFailure(c.name, [&](long long failAt) {
      std::size_t cells = 0;
      try {
        const Armed armed(failAt);
        cells = c.cells();
      } catch (const std::bad_alloc&) {
        EXPECT_EQ(liveArmedAllocations(), 0);
        return false;
      }
      EXPECT_EQ(cells, want);
      return true;
    });
  }
  // Shows that the hook was really called; otherwise the cases would have passed without entering
  // the paths they are meant for.
  EXPECT_GT(calls, 0U);
}

}  // namespace
}  // namespace Velmora
