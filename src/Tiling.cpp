// SPDX-License-Identifier: MIT
#include <Velmora/Tiling.h>

#include <Velmora/TaskExecutor.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tiling/Limits.h"
#include "tiling/Maps.h"
#include "tiling/Parts.h"
#include "tiling/Tasks.h"
#include "tiling/TilingJoin.h"

namespace Velmora {

// Builds, copies and joins Tilings, whose two maps hold pointers into the object's own cells
// vector. CreateCell and fromArrays turn the array form into a Maps object, which adopt swaps into
// a fresh result together with the list lengths. A plain copy of the maps would point at the other
// object's cells, so copying re-aims each pointer, while swapping leaves the cells at their
// addresses. join checks that the chunks agree, then takes their maps out and builds the result
// from them.
Tiling::Tiling(const Tiling& other)
    : cells(other.cells),
      firstWirePoints(other.firstWirePoints),
      secondWirePoints(other.secondWirePoints),
      thirdWirePoints(other.thirdWirePoints),
      lengths(other.lengths) {
  // Re-aim the cell pointers at this object's own cells.
  const auto own = [&](const GeomCell* c) {
    // The offset in the other's cells is the same here: a pointer to its element 2 becomes
    // &cells[2]. This needs cells to be copied already and not to grow afterwards.
    return &cells[static_cast<std::size_t>(c - other.cells.data())];
  };
  for (const auto& [cell, wires] : other.cellToWires) {
    // Re-aiming keeps the order of the keys, so each entry belongs at the end and the hint spares
    // a search.
    cellToWires.emplace_hint(cellToWires.end(), own(cell), wires);
  }
  for (const auto& [wire, itsCells] : other.wireToCells) {
    std::vector<const GeomCell*> mine;
    mine.reserve(itsCells.size());
    for (const GeomCell* c : itsCells) {
      mine.push_back(own(c));
    }
    wireToCells.emplace_hint(wireToCells.end(), wire, std::move(mine));
  }
}

Tiling& Tiling::operator=(const Tiling& other) {
  if (this != &other) {
    // The copying that may throw happens before this object changes; the old contents then go with
    // the temporary.
    Tiling copy(other);
    swap(copy);
  }
  return *this;
}

void Tiling::swap(Tiling& other) noexcept {
  cellToWires.swap(other.cellToWires);
  wireToCells.swap(other.wireToCells);
  cells.swap(other.cells);
  firstWirePoints.swap(other.firstWirePoints);
  secondWirePoints.swap(other.secondWirePoints);
  thirdWirePoints.swap(other.thirdWirePoints);
  std::swap(lengths, other.lengths);
}

namespace {

// Refuses chunks of other second or third lists, and first lists that
// together no longer fit int keys; returns the first lists' length.
std::size_t firstTotal(const std::vector<Tiling>& chunks) {
  // Reads the first chunk, so the caller must have ruled out an empty vector.
  const Tiling::ListLengths lead = chunks.front().get_listLengths();
  std::size_t total = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const Tiling::ListLengths l = chunks[k].get_listLengths();
    if (l.second != lead.second || l.third != lead.third) {
      throw std::invalid_argument("Tiling::join: chunk " + std::to_string(k) + " was tiled with " +
                                  std::to_string(l.second) + " second- and " +
                                  std::to_string(l.third) + " third-list wires, chunk 0 with " +
                                  std::to_string(lead.second) + " and " +
                                  std::to_string(lead.third));
    }
    total += l.first;
    // Tested after each addition, so the message names the chunk that passes the limit rather than
    // the last one.
    if (total > tiling_internal::kMaxItems) {
      throw std::invalid_argument("Tiling::join: with chunk " + std::to_string(k) +
                                  " the first lists hold more than " +
                                  std::to_string(tiling_internal::kMaxItems) + " wires");
    }
  }
  return total;
}

}  // namespace

void Tiling::CreateCell(const GeomDataSource& source, std::vector<const GeomWire*> firstWires,
                        std::vector<const GeomWire*> secondWires,
                        std::vector<const GeomWire*> thirdWires) {
  CreateCell(source, std::move(firstWires), std::move(secondWires), std::move(thirdWires),
             ProgressHook());
}

void Tiling::CreateCell(const GeomDataSource& source, std::vector<const GeomWire*> firstWires,
                        std::vector<const GeomWire*> secondWires,
                        std::vector<const GeomWire*> thirdWires, const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watchOf(progress);
  Watch* const watch = Watch::of(watchOf);
  // Built apart from this object and swapped in at the end, so a throw or a stop leaves the
  // earlier tiling as it was.
  Tiling result;
  if (!firstWires.empty()) {
    // The array form as tileArrays makes it on one thread, then the maps
    // from it; the array form is released before the call returns.
    const TilingArrays arrays =
        tileInPlace(source, firstWires, secondWires, thirdWires, 1, runInOrder, watch);
    const WireList* const lists[3] = {&firstWires, &secondWires, &thirdWires};
    beginPhase(watch, "maps", 1);
    result.adopt(mapsOf(arrays, lists, Runner{runInOrder, 1, watch}));
    stepPhase(watch);
  }
  // Set even for an empty first list, whose maps stay empty: lists of 0, 5 and 6 wires give
  // lengths 0, 5 and 6, which join compares with those of other chunks.
  result.lengths = ListLengths{firstWires.size(), secondWires.size(), thirdWires.size()};
  swap(result);
}

Tiling Tiling::fromArrays(const TilingArrays& arrays, std::vector<const GeomWire*> first,
                          std::vector<const GeomWire*> second, std::vector<const GeomWire*> third) {
  return fromArrays(arrays, std::move(first), std::move(second), std::move(third), 1, runInOrder);
}

Tiling Tiling::fromArrays(const TilingArrays& arrays, std::vector<const GeomWire*> first,
                          std::vector<const GeomWire*> second, std::vector<const GeomWire*> third,
                          std::size_t parallel, const TaskExecutor& executor) {
  return fromArrays(arrays, std::move(first), std::move(second), std::move(third), parallel,
                    executor, ProgressHook());
}

Tiling Tiling::fromArrays(const TilingArrays& arrays, std::vector<const GeomWire*> first,
                          std::vector<const GeomWire*> second, std::vector<const GeomWire*> third,
                          std::size_t parallel, const TaskExecutor& executor,
                          const ProgressHook& progress) {
  using namespace tiling_internal;
  Watch watchOf(progress);
  Watch* const watch = Watch::of(watchOf);
  // The order matters: adopt takes points[0], points[1] and points[2] as those of the first,
  // second and third list.
  const WireList* const lists[3] = {&first, &second, &third};
  Tiling result;
  beginPhase(watch, "maps", 1);
  result.adopt(mapsOf(arrays, lists, Runner::of(executor, parallel, watch)));
  stepPhase(watch);
  result.lengths = ListLengths{first.size(), second.size(), third.size()};
  return result;
}

// Swaps rather than assigns, so that nothing is allocated, the cell pointers in both maps stay
// valid, and what this object held before ends up in maps. join relies on the last to empty its
// chunks.
void Tiling::adopt(tiling_internal::Maps&& maps) noexcept {
  firstWirePoints.swap(maps.points[0]);
  secondWirePoints.swap(maps.points[1]);
  thirdWirePoints.swap(maps.points[2]);
  cells.swap(maps.cells);
  cellToWires.swap(maps.cellToWires);
  wireToCells.swap(maps.wireToCells);
}

Tiling Tiling::join(std::vector<Tiling>&& chunks) {
  using namespace tiling_internal;
  if (chunks.empty()) {
    return Tiling();
  }
  // Comes before the single-chunk return, so one chunk is held to the size limit too.
  const std::size_t first = firstTotal(chunks);
  if (chunks.size() == 1) {
    return Tiling(std::move(chunks.front()));
  }
  Tiling result;
  // This call and the vector after it may allocate and throw, so both come before the loop that
  // empties the chunks.
  PreparedJoin prepared = prepareJoin(chunks, Runner{runInOrder, 1});
  std::vector<Maps> taken(chunks.size());
  // Nothing below throws: the result is made in the chunks' own nodes.
  result.lengths = ListLengths{first, chunks.front().lengths.second, chunks.front().lengths.third};
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // A swap with an empty Maps: taken[k] receives the chunk's maps and the chunk is left with
    // none.
    chunks[k].adopt(std::move(taken[k]));
    // Cleared to match the emptied maps. The result's lengths were read from chunk 0 earlier, as
    // they would be lost here.
    chunks[k].lengths = ListLengths{};
  }
  result.adopt(mapsInNodes(prepared, taken));
  return result;
}

}  // namespace Velmora
