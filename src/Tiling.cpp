// SPDX-License-Identifier: MIT
#include <Velmora/Tiling.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "tiling/Assembly.h"
#include "tiling/Probe.h"

namespace Velmora {

Tiling::Tiling(const Tiling& other)
    : cells(other.cells),
      firstWirePoints(other.firstWirePoints),
      secondWirePoints(other.secondWirePoints),
      thirdWirePoints(other.thirdWirePoints) {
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
    const Grouping byPartner = crossingsByPartner(probed, secondWires.size() + thirdWires.size());
    PartnerPoints partnerPoints = partnerPointLists(probed, byPartner, secondWires.size());
    const WireNumbering wires = numberWires(firstWires, secondWires, thirdWires);

    result.firstWirePoints = std::move(probed.firstWirePoints);
    result.secondWirePoints = std::move(partnerPoints.second);
    result.thirdWirePoints = std::move(partnerPoints.third);
    result.cells = makeCells(probed.cellPoints);
    result.cellToWires = relateCellsToWires(probed, wires, result.cells);
    result.wireToCells = relateWiresToCells(probed, byPartner, wires, result.cells);
  }
  swap(result);
}

}  // namespace Velmora
