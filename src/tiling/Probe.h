// SPDX-License-Identifier: MIT
// The probe loop of the tiling: every first-list wire against every
// second- and third-list wire, in order, through the crossing test, and the
// collector that records what the probes find.
#ifndef VELMORA_SRC_TILING_PROBE_H
#define VELMORA_SRC_TILING_PROBE_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/Tiling.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Numbering.h"

namespace Velmora::tiling_internal {

/// One crossing found by a probe: the cell it lies in, and the first-list
/// wire's partner as a partner position: second-list position j, or
/// |second| + m for third-list position m.
struct Crossing {
  std::uint32_t cell;
  std::uint32_t partner;
};

/// What the probe loop produces, before the result is assembled.
struct ProbeResult {
  Tiling::PointMap firstWirePoints;
  std::vector<Coordinates> cellPoints;  ///< by cell number
  std::vector<Crossing> crossings;      ///< in probe order
  /// The crossings of first-list wire i are [rowStart[i], rowStart[i + 1]).
  std::vector<std::size_t> rowStart;
};

/// Collects what the probes of one call find; the handlers run once per
/// crossing found.
template <class Cells>
class Collector {
 public:
  Collector(Cells& cells, ProbeResult& out, std::size_t secondCount)
      : cells_(cells), out_(out), secondCount_(secondCount) {}

  void beginRow(WireAxis axis) {
    axis_ = axis;
    out_.rowStart.push_back(out_.crossings.size());
    row_.clear();
    rowAlong_.clear();
  }

  void secondHit(const Coordinates& point, std::size_t j) {
    const std::uint32_t cell = cells_.find_or_add(point);
    row_.push_back(point);
    rowAlong_.push_back(alongAxis(point));
    out_.crossings.push_back(Crossing{cell, static_cast<std::uint32_t>(j)});
  }

  void thirdHit(const Coordinates& point, std::size_t m) {
    const std::uint32_t cell = cells_.find_or_add(point);
    // The repeat scan, in list order. All points on one wire agree in the
    // two components off its axis, so comparing the one along it suffices.
    const int along = alongAxis(point);
    if (std::find(rowAlong_.begin(), rowAlong_.end(), along) == rowAlong_.end()) {
      row_.push_back(point);
      rowAlong_.push_back(along);
    }
    out_.crossings.push_back(Crossing{cell, static_cast<std::uint32_t>(secondCount_ + m)});
  }

  void endRow(std::size_t i) {
    if (!row_.empty()) {
      out_.firstWirePoints.emplace_hint(out_.firstWirePoints.end(), static_cast<int>(i),
                                        std::vector<Coordinates>(row_.begin(), row_.end()));
    }
  }

  void finish() { out_.rowStart.push_back(out_.crossings.size()); }

 private:
  // The component of `p` along the current wire's axis: the only one in
  // which the points on that wire differ.
  [[nodiscard]] int alongAxis(const Coordinates& p) const noexcept {
    return axis_ == WireAxis::X ? p.x : (axis_ == WireAxis::Y ? p.y : p.z);
  }

  Cells& cells_;
  ProbeResult& out_;
  std::size_t secondCount_;
  WireAxis axis_ = WireAxis::None;
  std::vector<Coordinates> row_;  // points of the current first-list wire
  std::vector<int> rowAlong_;     // and their components along its axis
};

/// Probes `wire` against list[from], list[from + 1], ... in order and returns
/// the position of the first one that crosses it, with the point in `point`,
/// or `count` when none does. Kept out of line so that the loop has only its
/// own few values live and the compiler keeps them all in registers.
[[gnu::noinline]] inline std::size_t nextCrossing(const GeomDataSource& source,
                                                  const GeomWire& wire, const GeomWire* const* list,
                                                  std::size_t from, std::size_t count,
                                                  Coordinates& point) noexcept {
  for (std::size_t at = from; at < count; ++at) {
    point = Coordinates{-1, -1, -1};
    if (source.wiresCrossCoord(wire, *list[at], point)) {
      return at;
    }
  }
  return count;
}

/// The probe loop: every pair, in order, through the crossing test, with the
/// crossing points numbered by `cells`.
template <class Cells>
void probeWith(const GeomDataSource& source, const WireList& first, const WireList& second,
               const WireList& third, Cells& cells, ProbeResult& out) {
  out.rowStart.reserve(first.size() + 1);
  Collector<Cells> collect(cells, out, second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    const GeomWire& wire = *first[i];
    collect.beginRow(wire.axis());
    Coordinates point{-1, -1, -1};
    for (std::size_t j = nextCrossing(source, wire, second.data(), 0, second.size(), point);
         j < second.size();
         j = nextCrossing(source, wire, second.data(), j + 1, second.size(), point)) {
      collect.secondHit(point, j);
    }
    for (std::size_t m = nextCrossing(source, wire, third.data(), 0, third.size(), point);
         m < third.size();
         m = nextCrossing(source, wire, third.data(), m + 1, third.size(), point)) {
      collect.thirdHit(point, m);
    }
    collect.endRow(i);
  }
  collect.finish();
  out.cellPoints = std::move(cells.points());
}

/// Probes every pair of the three lists, numbering the crossing points with
/// the table that suits their box.
inline ProbeResult probe(const GeomDataSource& source, const WireList& first,
                         const WireList& second, const WireList& third) {
  Box box;
  box.cover(first);
  box.cover(second);
  box.cover(third);
  const std::uint64_t probes =
      static_cast<std::uint64_t>(first.size()) * (second.size() + third.size());
  ProbeResult out;
  if (const std::size_t entries = denseEntries(box, probes); entries != 0) {
    DenseCells cells(box, entries);
    probeWith(source, first, second, third, cells, out);
  } else {
    HashedCells cells;
    probeWith(source, first, second, third, cells, out);
  }
  return out;
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PROBE_H
