// SPDX-License-Identifier: MIT
#include <Velmora/Tiling.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "tiling/Assembly.h"
#include "tiling/Join.h"
#include "tiling/Limits.h"
#include "tiling/Maps.h"
#include "tiling/Probe.h"

namespace Velmora {

Tiling::Tiling(const Tiling& other)
    : cells(other.cells),
      firstWirePoints(other.firstWirePoints),
      secondWirePoints(other.secondWirePoints),
      thirdWirePoints(other.thirdWirePoints),
      lengths(other.lengths) {
  // Re-aim the cell pointers at this object's own cells.
  const auto own = [&](const GeomCell* c) {
    return &cells[static_cast<std::size_t>(c - other.cells.data())];
  };
  for (const auto& [cell, wires] : other.cellToWires) {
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

void Tiling::CreateCell(const GeomDataSource& source, std::vector<const GeomWire*> firstWires,
                        std::vector<const GeomWire*> secondWires,
                        std::vector<const GeomWire*> thirdWires) {
  using namespace tiling_internal;
  Tiling result;
  if (!firstWires.empty()) {
    ProbeResult probed = probe(source, firstWires, secondWires, thirdWires);
    if (probed.crossings.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::bad_alloc();  // crossing numbers must fit 32 bits
    }
    const TilingArrays arrays = assemble(probed, firstWires, secondWires, thirdWires);
    result =
        fromArrays(arrays, std::move(firstWires), std::move(secondWires), std::move(thirdWires));
  } else {
    result.lengths = ListLengths{0, secondWires.size(), thirdWires.size()};
  }
  swap(result);
}

Tiling Tiling::fromArrays(const TilingArrays& arrays, std::vector<const GeomWire*> first,
                          std::vector<const GeomWire*> second, std::vector<const GeomWire*> third) {
  using namespace tiling_internal;
  const WireList* const lists[3] = {&first, &second, &third};
  Tiling result;
  result.firstWirePoints = pointMapOf(arrays.lists[0]);
  result.secondWirePoints = pointMapOf(arrays.lists[1]);
  result.thirdWirePoints = pointMapOf(arrays.lists[2]);
  result.cells = makeCells(arrays.cells);
  result.cellToWires = cellToWiresOf(arrays, lists, result.cells);
  result.wireToCells = wireToCellsOf(arrays, lists, result.cells);
  result.lengths = ListLengths{first.size(), second.size(), third.size()};
  return result;
}

Tiling Tiling::join(std::vector<Tiling>&& chunks) {
  using namespace tiling_internal;
  if (chunks.empty()) {
    return Tiling();
  }

  // 1. Refuse chunks of other second or third lists, and first lists that
  //    together no longer fit int keys.
  const ListLengths& lead = chunks.front().lengths;
  std::vector<int> firstOffset;
  firstOffset.reserve(chunks.size());
  std::size_t firstTotal = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const ListLengths& l = chunks[k].lengths;
    if (l.second != lead.second || l.third != lead.third) {
      throw std::invalid_argument("Tiling::join: chunk " + std::to_string(k) + " was tiled with " +
                                  std::to_string(l.second) + " second- and " +
                                  std::to_string(l.third) + " third-list wires, chunk 0 with " +
                                  std::to_string(lead.second) + " and " +
                                  std::to_string(lead.third));
    }
    firstOffset.push_back(static_cast<int>(firstTotal));
    firstTotal += l.first;
    if (firstTotal > kMaxItems) {
      throw std::invalid_argument("Tiling::join: with chunk " + std::to_string(k) +
                                  " the first lists hold more than " + std::to_string(kMaxItems) +
                                  " wires");
    }
  }
  if (chunks.size() == 1) {
    return Tiling(std::move(chunks.front()));
  }

  // 2. The plan: everything that takes storage, with the chunks only read.
  std::vector<PointMap*> firsts, seconds, thirds;
  std::vector<CellToWires*> cellMaps;
  std::vector<WireToCells*> wireMaps;
  std::vector<const std::vector<GeomCell>*> chunkCells;
  for (Tiling& chunk : chunks) {
    firsts.push_back(&chunk.firstWirePoints);
    seconds.push_back(&chunk.secondWirePoints);
    thirds.push_back(&chunk.thirdWirePoints);
    cellMaps.push_back(&chunk.cellToWires);
    wireMaps.push_back(&chunk.wireToCells);
    chunkCells.push_back(&chunk.cells);
  }
  Tiling result;
  JoinedCells joined = joinCells(chunkCells);
  const auto numberOf = [&](std::size_t k, const GeomCell* cell) {
    return joined.number[k][static_cast<std::size_t>(cell - chunks[k].cells.data())];
  };

  const KeyUnion<PointMap> secondKeys = unionOfKeys(seconds);
  const KeyUnion<PointMap> thirdKeys = unionOfKeys(thirds);
  std::vector<std::vector<Coordinates>> secondMerged = concatenateShared(secondKeys);
  std::vector<std::vector<Coordinates>> thirdMerged = concatenateShared(thirdKeys);

  // The wires of each cell that several chunks found: the earliest chunk's,
  // then each later chunk's not yet listed (lists are short: a linear scan).
  const auto wiresOf = [&](std::size_t k, std::size_t c) -> const std::vector<const GeomWire*>& {
    return chunks[k].cellToWires.find(&chunks[k].cells[c])->second;
  };
  std::vector<StoredNumber> sharedCell(joined.cells.size());
  std::vector<std::vector<const GeomWire*>> cellMerged;
  for (const auto& [k, c] : joined.repeats) {
    const std::uint32_t n = joined.number[k][c];
    if (sharedCell[n].empty()) {
      sharedCell[n] = StoredNumber::of(cellMerged.size());
      cellMerged.push_back(wiresOf(joined.firstChunk[n], joined.firstCell[n]));
    }
    std::vector<const GeomWire*>& list = cellMerged[sharedCell[n].get()];
    for (const GeomWire* w : wiresOf(k, c)) {
      if (std::find(list.begin(), list.end(), w) == list.end()) {
        list.push_back(w);
      }
    }
  }

  // The cells of each wire that several chunks hold, aimed at the joined
  // cells, repeats left out; only a cell that several chunks found can
  // repeat.
  const KeyUnion<WireToCells> wireKeys = unionOfKeys(wireMaps);
  std::vector<std::vector<const GeomCell*>> wireMerged;
  {
    std::vector<StoredNumber> seenIn(joined.cells.size());  // wire group
    for (std::size_t g = 0; g < wireKeys.groups(); ++g) {
      if (wireKeys.size(g) < 2) {
        continue;
      }
      std::vector<const GeomCell*>& list = wireMerged.emplace_back();
      for (std::size_t e = wireKeys.start[g]; e < wireKeys.start[g + 1]; ++e) {
        const auto& entry = wireKeys.entries[e];
        for (const GeomCell* cell : entry.at->second) {
          const std::uint32_t n = numberOf(entry.chunk, cell);
          if (sharedCell[n].empty()) {
            list.push_back(&joined.cells[n]);
          } else if (seenIn[n] != StoredNumber::of(g)) {
            seenIn[n] = StoredNumber::of(g);
            list.push_back(&joined.cells[n]);
          }
        }
      }
    }
  }

  // 3. Moving the chunks' nodes into the result: nothing below allocates.
  result.cells.swap(joined.cells);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    PointMap& map = chunks[k].firstWirePoints;
    while (!map.empty()) {
      auto node = map.extract(map.begin());
      node.key() += firstOffset[k];
      result.firstWirePoints.insert(result.firstWirePoints.end(), std::move(node));
    }
  }
  const auto asIs = [](std::size_t, auto&) noexcept {};
  moveGroups(seconds, secondKeys, secondMerged, result.secondWirePoints, asIs);
  moveGroups(thirds, thirdKeys, thirdMerged, result.thirdWirePoints, asIs);
  // Cells owned by a chunk come in ascending joined number, chunk by chunk.
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    CellToWires& map = chunks[k].cellToWires;
    while (!map.empty()) {
      auto node = map.extract(map.begin());
      const std::uint32_t n = numberOf(k, node.key());
      if (joined.firstChunk[n] != k) {
        continue;  // an earlier chunk's cell: its node is released here
      }
      node.key() = &result.cells[n];
      if (!sharedCell[n].empty()) {
        node.mapped().swap(cellMerged[sharedCell[n].get()]);
      }
      result.cellToWires.insert(result.cellToWires.end(), std::move(node));
    }
  }
  moveGroups(wireMaps, wireKeys, wireMerged, result.wireToCells,
             [&](std::size_t k, std::vector<const GeomCell*>& wireCells) noexcept {
               for (const GeomCell*& cell : wireCells) {
                 cell = &result.cells[numberOf(k, cell)];
               }
             });
  result.lengths = ListLengths{firstTotal, lead.second, lead.third};
  for (Tiling& chunk : chunks) {
    Tiling().swap(chunk);
  }
  return result;
}

}  // namespace Velmora
