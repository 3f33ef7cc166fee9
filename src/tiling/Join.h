// SPDX-License-Identifier: MIT
// The parts of joining chunk tilings. Each part that takes storage runs
// before any chunk is touched (the plan); moving the chunks' nodes into the
// result afterwards cannot fail.
#ifndef VELMORA_SRC_TILING_JOIN_H
#define VELMORA_SRC_TILING_JOIN_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Maps.h"
#include "Numbering.h"

namespace Velmora::tiling_internal {

/// The keys of several maps (one per chunk) merged in ascending order: key
/// group g is entries[start[g] .. start[g + 1]), one entry per chunk holding
/// the key, chunks ascending.
template <class Map>
struct KeyUnion {
  struct Entry {
    std::size_t chunk;
    typename Map::iterator at;
  };
  std::vector<Entry> entries;
  std::vector<std::size_t> start;

  [[nodiscard]] std::size_t groups() const noexcept { return start.size() - 1; }
  [[nodiscard]] std::size_t size(std::size_t g) const noexcept { return start[g + 1] - start[g]; }
};

/// Merges the keys of `maps` by repeatedly taking the smallest key at the
/// chunks' fronts. Cost: O(total keys x chunks) comparisons.
template <class Map>
KeyUnion<Map> unionOfKeys(const std::vector<Map*>& maps) {
  KeyUnion<Map> u;
  std::vector<typename Map::iterator> front;
  std::size_t total = 0;
  for (Map* m : maps) {
    front.push_back(m->begin());
    total += m->size();
  }
  u.entries.reserve(total);
  u.start.push_back(0);
  const auto less = typename Map::key_compare();
  for (;;) {
    const typename Map::key_type* smallest = nullptr;
    for (std::size_t k = 0; k < maps.size(); ++k) {
      if (front[k] != maps[k]->end() && (smallest == nullptr || less(front[k]->first, *smallest))) {
        smallest = &front[k]->first;
      }
    }
    if (smallest == nullptr) {
      break;
    }
    const typename Map::key_type key = *smallest;
    for (std::size_t k = 0; k < maps.size(); ++k) {
      if (front[k] != maps[k]->end() && !less(key, front[k]->first)) {
        u.entries.push_back({k, front[k]++});
      }
    }
    u.start.push_back(u.entries.size());
  }
  return u;
}

/// Moves the groups of `keys` into `out` in key order: each key's node is
/// taken from the earliest chunk holding it. When several chunks hold the
/// key, its mapped value is swapped for the next of `merged` (one per such
/// key, in key order) and the other chunks' nodes are released; otherwise
/// `adjust(chunk, mapped value)` may rewrite the value in place. Never
/// throws: node handles move without allocating.
template <class Map, class Adjust>
void moveGroups(const std::vector<Map*>& maps, const KeyUnion<Map>& keys,
                std::vector<typename Map::mapped_type>& merged, Map& out,
                Adjust&& adjust) noexcept {
  std::size_t next = 0;
  for (std::size_t g = 0; g < keys.groups(); ++g) {
    const auto& owner = keys.entries[keys.start[g]];
    auto node = maps[owner.chunk]->extract(owner.at);
    if (keys.size(g) == 1) {
      adjust(owner.chunk, node.mapped());
    } else {
      node.mapped().swap(merged[next++]);
      for (std::size_t e = keys.start[g] + 1; e < keys.start[g + 1]; ++e) {
        maps[keys.entries[e].chunk]->erase(keys.entries[e].at);
      }
    }
    out.insert(out.end(), std::move(node));
  }
}

/// For each key that several chunks hold, in key order, the concatenation
/// of its chunks' values, in chunk order.
template <class Map>
std::vector<typename Map::mapped_type> concatenateShared(const KeyUnion<Map>& keys) {
  std::vector<typename Map::mapped_type> merged;
  for (std::size_t g = 0; g < keys.groups(); ++g) {
    if (keys.size(g) < 2) {
      continue;
    }
    std::size_t total = 0;
    for (std::size_t e = keys.start[g]; e < keys.start[g + 1]; ++e) {
      total += keys.entries[e].at->second.size();
    }
    typename Map::mapped_type& values = merged.emplace_back();
    values.reserve(total);
    for (std::size_t e = keys.start[g]; e < keys.start[g + 1]; ++e) {
      const auto& part = keys.entries[e].at->second;
      values.insert(values.end(), part.begin(), part.end());
    }
  }
  return merged;
}

/// The cells of the joined tiling: each chunk's cells in turn, numbered as
/// first found, so a point that an earlier chunk found keeps its number.
struct JoinedCells {
  std::vector<GeomCell> cells;
  /// number[k][c]: joined number of chunk k's cell c.
  std::vector<std::vector<std::uint32_t>> number;
  /// firstChunk[n]: the earliest chunk that found joined cell n, and
  /// firstCell[n] its number there.
  std::vector<std::uint32_t> firstChunk;
  std::vector<std::uint32_t> firstCell;
  /// The cells that a later chunk found again, as (chunk, its cell number),
  /// in chunk order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
};

template <class Cells>
JoinedCells joinCellsWith(const std::vector<const std::vector<GeomCell>*>& chunkCells,
                          Cells& numbering) {
  JoinedCells out;
  out.number.resize(chunkCells.size());
  for (std::size_t k = 0; k < chunkCells.size(); ++k) {
    out.number[k].reserve(chunkCells[k]->size());
    const std::vector<GeomCell>& cells = *chunkCells[k];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::uint32_t n = numbering.find_or_add(cells[c].get_coord());
      if (n == out.firstChunk.size()) {
        out.firstChunk.push_back(static_cast<std::uint32_t>(k));
        out.firstCell.push_back(static_cast<std::uint32_t>(c));
      } else {
        out.repeats.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(c));
      }
      out.number[k].push_back(n);
    }
  }
  out.cells = makeCells(numbering.points());
  return out;
}

/// The joined cells, looked up in a dense table over the cells' box when it
/// is no larger than a few entries per cell (and within the dense cap), else
/// in a hashed table sized for all the chunks' cells.
inline JoinedCells joinCells(const std::vector<const std::vector<GeomCell>*>& chunkCells) {
  Box box;
  std::size_t total = 0;
  for (const std::vector<GeomCell>* cells : chunkCells) {
    for (const GeomCell& cell : *cells) {
      box.cover(cell.get_coord());
    }
    total += cells->size();
  }
  if (const std::size_t entries = denseEntries(box, 4 * static_cast<std::uint64_t>(total));
      entries != 0) {
    DenseCells numbering(box, entries);
    return joinCellsWith(chunkCells, numbering);
  }
  HashedCells numbering(total);
  return joinCellsWith(chunkCells, numbering);
}

/// The maps of the chunks being joined, in chunk order, and where each
/// chunk's first-list keys start in the joined list.
struct ChunkMaps {
  std::vector<Tiling::PointMap*> points[3];
  std::vector<Tiling::CellToWires*> cellToWires;
  std::vector<Tiling::WireToCells*> wireToCells;
  std::vector<const std::vector<GeomCell>*> cells;
  std::vector<int> firstOffset;
};

/// Everything the join takes storage for, made with the chunks only read.
struct JoinPlan {
  JoinedCells joined;
  KeyUnion<Tiling::PointMap> partnerKeys[2];  ///< second, third
  /// The points of each partner key that several chunks hold, in key order.
  std::vector<std::vector<Coordinates>> partnerMerged[2];
  /// Per joined cell that several chunks found: its entry in cellMerged.
  std::vector<StoredNumber> sharedCell;
  std::vector<std::vector<const GeomWire*>> cellMerged;
  KeyUnion<Tiling::WireToCells> wireKeys;
  /// The cells of each wire that several chunks hold, in key order.
  std::vector<std::vector<const GeomCell*>> wireMerged;

  /// The joined number of chunk k's cell `cell`.
  [[nodiscard]] std::uint32_t numberOf(const ChunkMaps& maps, std::size_t k,
                                       const GeomCell* cell) const noexcept {
    return joined.number[k][static_cast<std::size_t>(cell - maps.cells[k]->data())];
  }
};

/// The wires of each cell that several chunks found: the earliest chunk's,
/// then each later chunk's not yet listed (lists are short: a linear scan).
inline void mergeCellWires(const ChunkMaps& maps, JoinPlan& plan) {
  const auto wiresOf = [&](std::size_t k, std::size_t c) -> const std::vector<const GeomWire*>& {
    return maps.cellToWires[k]->find(&(*maps.cells[k])[c])->second;
  };
  const JoinedCells& joined = plan.joined;
  plan.sharedCell.resize(joined.cells.size());
  for (const auto& [k, c] : joined.repeats) {
    const std::uint32_t n = joined.number[k][c];
    if (plan.sharedCell[n].empty()) {
      plan.sharedCell[n] = StoredNumber::of(plan.cellMerged.size());
      plan.cellMerged.push_back(wiresOf(joined.firstChunk[n], joined.firstCell[n]));
    }
    std::vector<const GeomWire*>& list = plan.cellMerged[plan.sharedCell[n].get()];
    for (const GeomWire* w : wiresOf(k, c)) {
      if (std::find(list.begin(), list.end(), w) == list.end()) {
        list.push_back(w);
      }
    }
  }
}

/// The cells of each wire that several chunks hold, aimed at the joined
/// cells, repeats left out; only a cell that several chunks found can
/// repeat.
inline void mergeWireCells(const ChunkMaps& maps, JoinPlan& plan) {
  const KeyUnion<Tiling::WireToCells>& keys = plan.wireKeys;
  std::vector<StoredNumber> seenIn(plan.joined.cells.size());  // wire group
  for (std::size_t g = 0; g < keys.groups(); ++g) {
    if (keys.size(g) < 2) {
      continue;
    }
    std::vector<const GeomCell*>& list = plan.wireMerged.emplace_back();
    for (std::size_t e = keys.start[g]; e < keys.start[g + 1]; ++e) {
      const auto& entry = keys.entries[e];
      for (const GeomCell* cell : entry.at->second) {
        const std::uint32_t n = plan.numberOf(maps, entry.chunk, cell);
        if (plan.sharedCell[n].empty()) {
          list.push_back(&plan.joined.cells[n]);
        } else if (seenIn[n] != StoredNumber::of(g)) {
          seenIn[n] = StoredNumber::of(g);
          list.push_back(&plan.joined.cells[n]);
        }
      }
    }
  }
}

/// The plan of joining `maps`: the joined cells, the partner and wire keys
/// merged, and the values of keys that several chunks hold. Throws
/// std::bad_alloc; the chunks are only read.
inline JoinPlan planJoin(const ChunkMaps& maps) {
  JoinPlan plan;
  plan.joined = joinCells(maps.cells);
  for (int p = 0; p < 2; ++p) {
    plan.partnerKeys[p] = unionOfKeys(maps.points[p + 1]);
    plan.partnerMerged[p] = concatenateShared(plan.partnerKeys[p]);
  }
  mergeCellWires(maps, plan);
  plan.wireKeys = unionOfKeys(maps.wireToCells);
  mergeWireCells(maps, plan);
  return plan;
}

/// Moves the chunks' nodes into `out` (empty) as `plan` says, first-list
/// keys offset; the chunks' maps are left empty or hold the nodes of keys
/// that an earlier chunk holds too, released with them. Never throws.
inline void moveChunks(ChunkMaps& maps, JoinPlan& plan, Maps& out) noexcept {
  out.cells.swap(plan.joined.cells);
  for (std::size_t k = 0; k < maps.points[0].size(); ++k) {
    Tiling::PointMap& map = *maps.points[0][k];
    while (!map.empty()) {
      auto node = map.extract(map.begin());
      node.key() += maps.firstOffset[k];
      out.points[0].insert(out.points[0].end(), std::move(node));
    }
  }
  const auto asIs = [](std::size_t, auto&) noexcept {};
  for (int p = 0; p < 2; ++p) {
    moveGroups(maps.points[p + 1], plan.partnerKeys[p], plan.partnerMerged[p], out.points[p + 1],
               asIs);
  }
  // Cells owned by a chunk come in ascending joined number, chunk by chunk.
  for (std::size_t k = 0; k < maps.cellToWires.size(); ++k) {
    Tiling::CellToWires& map = *maps.cellToWires[k];
    while (!map.empty()) {
      auto node = map.extract(map.begin());
      const std::uint32_t n = plan.numberOf(maps, k, node.key());
      if (plan.joined.firstChunk[n] != k) {
        continue;  // an earlier chunk's cell: its node is released here
      }
      node.key() = &out.cells[n];
      if (!plan.sharedCell[n].empty()) {
        node.mapped().swap(plan.cellMerged[plan.sharedCell[n].get()]);
      }
      out.cellToWires.insert(out.cellToWires.end(), std::move(node));
    }
  }
  moveGroups(maps.wireToCells, plan.wireKeys, plan.wireMerged, out.wireToCells,
             [&](std::size_t k, std::vector<const GeomCell*>& wireCells) noexcept {
               for (const GeomCell*& cell : wireCells) {
                 cell = &out.cells[plan.numberOf(maps, k, cell)];
               }
             });
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_JOIN_H
