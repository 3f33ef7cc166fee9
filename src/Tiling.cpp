// SPDX-License-Identifier: MIT
#include <Velmora/Tiling.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <utility>

namespace Velmora {
namespace {

using WireList = std::vector<const GeomWire*>;

// One crossing found by a probe: the cell it lies in and the partner of the
// first-list wire, as a slot (second-list position j, or |second| + m for
// third-list position m). Events are recorded in probe order.
struct Event {
  std::uint32_t cell;
  std::uint32_t partner;
};

// The component of `p` along `axis`: the only one in which points on a wire
// of that axis differ.
inline int alongAxis(const Coordinates& p, WireAxis axis) noexcept {
  return axis == WireAxis::X ? p.x : (axis == WireAxis::Y ? p.y : p.z);
}

// Box that holds every crossing point the lists can produce: a crossing
// point's component is the positive coordinate of one of the two wires.
struct Box {
  Coordinates lo{INT_MAX, INT_MAX, INT_MAX};
  Coordinates hi{0, 0, 0};

  void cover(const WireList& wires) noexcept {
    for (const GeomWire* w : wires) {
      if (!w->is_well_formed()) {
        continue;
      }
      coverComponent(lo.x, hi.x, w->x);
      coverComponent(lo.y, hi.y, w->y);
      coverComponent(lo.z, hi.z, w->z);
    }
  }

  static void coverComponent(int& lowest, int& highest, int v) noexcept {
    if (v > 0) {
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
  }

  // Number of lattice points in the box, saturated at `limit + 1`.
  [[nodiscard]] std::uint64_t volume(std::uint64_t limit) const noexcept {
    std::uint64_t v = 1;
    for (const auto& [l, h] :
         {std::pair{lo.x, hi.x}, std::pair{lo.y, hi.y}, std::pair{lo.z, hi.z}}) {
      if (h < l) {
        return 0;
      }
      const std::uint64_t side = static_cast<std::uint64_t>(h) - static_cast<std::uint64_t>(l) + 1;
      if (side > limit || v > limit / side) {
        return limit + 1;
      }
      v *= side;
    }
    return v;
  }
};

// Assigns cell numbers to crossing points in first-found order.
class CellNumbering {
 public:
  explicit CellNumbering(std::vector<Coordinates>& points) : points_(points) {}

 protected:
  // Records a new cell at `p`; returns its number.
  std::uint32_t addCell(const Coordinates& p) {
    if (points_.size() >= static_cast<std::size_t>(INT_MAX)) {
      throw std::bad_alloc();  // cell indices must fit an int
    }
    points_.push_back(p);
    return static_cast<std::uint32_t>(points_.size() - 1);
  }

 private:
  std::vector<Coordinates>& points_;
};

// Cell numbers in a dense array over the box: for lists whose box is small
// against the work of probing them. Slot value 0 means no cell yet.
class DenseCells : public CellNumbering {
 public:
  DenseCells(std::vector<Coordinates>& points, const Box& box, std::size_t volume)
      : CellNumbering(points),
        lo_(box.lo),
        nx_(static_cast<std::size_t>(box.hi.x - box.lo.x) + 1),
        ny_(static_cast<std::size_t>(box.hi.y - box.lo.y) + 1),
        slots_(volume, 0) {}

  std::uint32_t find_or_add(const Coordinates& p) {
    // x varies fastest, so the points along an x-wire sit side by side.
    const std::size_t at =
        (static_cast<std::size_t>(p.z - lo_.z) * ny_ + static_cast<std::size_t>(p.y - lo_.y)) *
            nx_ +
        static_cast<std::size_t>(p.x - lo_.x);
    std::uint32_t& slot = slots_[at];
    if (slot == 0) {
      slot = addCell(p) + 1;
    }
    return slot - 1;
  }

 private:
  Coordinates lo_;
  std::size_t nx_;
  std::size_t ny_;
  std::vector<std::uint32_t> slots_;
};

// Cell numbers in an open-addressing hash table, for sparse or far-flung
// points. Grows at half load.
class HashedCells : public CellNumbering {
 public:
  explicit HashedCells(std::vector<Coordinates>& points) : CellNumbering(points), slots_(64) {}

  std::uint32_t find_or_add(const Coordinates& p) {
    std::size_t at = hash(p) & mask();
    for (;;) {
      Slot& s = slots_[at];
      if (s.cellPlusOne == 0) {
        break;
      }
      if (s.point == p) {
        return s.cellPlusOne - 1;
      }
      at = (at + 1) & mask();
    }
    if (2 * (used_ + 1) > slots_.size()) {
      grow();
      at = hash(p) & mask();
      while (slots_[at].cellPlusOne != 0) {
        at = (at + 1) & mask();
      }
    }
    const std::uint32_t cell = addCell(p);
    slots_[at] = Slot{p, cell + 1};
    ++used_;
    return cell;
  }

 private:
  struct Slot {
    Coordinates point{0, 0, 0};
    std::uint32_t cellPlusOne = 0;
  };

  [[nodiscard]] std::size_t mask() const noexcept { return slots_.size() - 1; }

  static std::size_t hash(const Coordinates& p) noexcept { return std::hash<Coordinates>()(p); }

  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    const std::size_t m = bigger.size() - 1;
    for (const Slot& s : slots_) {
      if (s.cellPlusOne != 0) {
        std::size_t at = hash(s.point) & m;
        while (bigger[at].cellPlusOne != 0) {
          at = (at + 1) & m;
        }
        bigger[at] = s;
      }
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// What the probe loop produces before the result is assembled.
struct Probed {
  Tiling::PointMap firstWirePoints;
  std::vector<Coordinates> cellPoints;  // by cell number
  std::vector<Event> events;            // in probe order
  std::vector<std::size_t> rowStart;    // events of first[i]: [rowStart[i], rowStart[i + 1])
};

// Collects what the probes of one call find; the handlers run once per
// crossing.
template <class Cells>
class Collector {
 public:
  Collector(Cells& cells, Probed& out, std::size_t secondCount)
      : cells_(cells), out_(out), secondCount_(secondCount) {}

  void beginRow(WireAxis axis) {
    axis_ = axis;
    out_.rowStart.push_back(out_.events.size());
    row_.clear();
    rowAlong_.clear();
  }

  void secondHit(const Coordinates& point, std::size_t j) {
    const std::uint32_t cell = cells_.find_or_add(point);
    row_.push_back(point);
    rowAlong_.push_back(alongAxis(point, axis_));
    out_.events.push_back(Event{cell, static_cast<std::uint32_t>(j)});
  }

  void thirdHit(const Coordinates& point, std::size_t m) {
    const std::uint32_t cell = cells_.find_or_add(point);
    // The repeat scan, in list order. All points on one wire agree in the
    // two components off its axis, so comparing the one along it suffices.
    const int along = alongAxis(point, axis_);
    if (std::find(rowAlong_.begin(), rowAlong_.end(), along) == rowAlong_.end()) {
      row_.push_back(point);
      rowAlong_.push_back(along);
    }
    out_.events.push_back(Event{cell, static_cast<std::uint32_t>(secondCount_ + m)});
  }

  void endRow(std::size_t i) {
    if (!row_.empty()) {
      out_.firstWirePoints.emplace_hint(out_.firstWirePoints.end(), static_cast<int>(i),
                                        std::vector<Coordinates>(row_.begin(), row_.end()));
    }
  }

  void finish() { out_.rowStart.push_back(out_.events.size()); }

 private:
  Cells& cells_;
  Probed& out_;
  std::size_t secondCount_;
  WireAxis axis_ = WireAxis::None;
  std::vector<Coordinates> row_;  // points of the current first-list wire
  std::vector<int> rowAlong_;     // and their components along its axis
};

// Probes `wire` against list[from], list[from + 1], ... in order and returns
// the position of the first one that crosses it, with the point in `point`,
// or `count` when none does. Kept out of line so that the loop has only its
// own few values live and the compiler keeps them all in registers.
[[gnu::noinline]] std::size_t nextCrossing(const GeomDataSource& source, const GeomWire& wire,
                                           const GeomWire* const* list, std::size_t from,
                                           std::size_t count, Coordinates& point) noexcept {
  for (std::size_t at = from; at < count; ++at) {
    point = Coordinates{-1, -1, -1};
    if (source.wiresCrossCoord(wire, *list[at], point)) {
      return at;
    }
  }
  return count;
}

// The probe loop: every pair, in order, through the crossing test.
template <class Cells>
void probe(const GeomDataSource& source, const WireList& first, const WireList& second,
           const WireList& third, Cells& cells, Probed& out) {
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
}

// Stable counting sort: the positions of `keys` (each below `groups`)
// grouped by key, order kept within a group. `start` receives the first
// position of each group in the result, plus the total at the end.
std::vector<std::uint32_t> groupByKey(const std::vector<std::uint32_t>& keys, std::size_t groups,
                                      std::vector<std::size_t>& start) {
  start.assign(groups + 1, 0);
  for (const std::uint32_t k : keys) {
    ++start[k + 1];
  }
  for (std::size_t g = 0; g < groups; ++g) {
    start[g + 1] += start[g];
  }
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t at = 0; at < keys.size(); ++at) {
    order[next[keys[at]]++] = static_cast<std::uint32_t>(at);
  }
  return order;
}

}  // namespace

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
  if (firstWires.empty()) {
    Tiling empty;
    swap(empty);
    return;
  }

  // 1. Probe every pair, numbering the crossing points as they are found.
  Probed probed;
  {
    Box box;
    box.cover(firstWires);
    box.cover(secondWires);
    box.cover(thirdWires);
    // A dense array pays off when it is no larger than the probing work;
    // its size is capped so that it never dominates memory.
    const std::uint64_t probes =
        static_cast<std::uint64_t>(firstWires.size()) * (secondWires.size() + thirdWires.size());
    constexpr std::uint64_t denseCap = std::uint64_t{1} << 22;
    const std::uint64_t limit = std::min(probes, denseCap);
    const std::uint64_t volume = box.volume(limit);
    if (volume <= limit) {
      DenseCells numbering(probed.cellPoints, box, static_cast<std::size_t>(volume));
      probe(source, firstWires, secondWires, thirdWires, numbering, probed);
    } else {
      HashedCells numbering(probed.cellPoints);
      probe(source, firstWires, secondWires, thirdWires, numbering, probed);
    }
  }
  const std::vector<Event>& events = probed.events;
  const std::size_t n1 = firstWires.size();
  const std::size_t n2 = secondWires.size();
  const std::size_t slots = n2 + thirdWires.size();
  const std::size_t cellCount = probed.cellPoints.size();

  Tiling result;
  result.firstWirePoints.swap(probed.firstWirePoints);

  if (events.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // event numbers must fit 32 bits
  }

  // 2. The partners' point lists, in probe order, each allocated once.
  std::vector<std::size_t> slotStart;
  std::vector<std::uint32_t> partnerKeys(events.size());
  for (std::size_t at = 0; at < events.size(); ++at) {
    partnerKeys[at] = events[at].partner;
  }
  const std::vector<std::uint32_t> bySlot = groupByKey(partnerKeys, slots, slotStart);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (slotStart[slot] == slotStart[slot + 1]) {
      continue;
    }
    PointMap& map = slot < n2 ? result.secondWirePoints : result.thirdWirePoints;
    const int key = static_cast<int>(slot < n2 ? slot : slot - n2);
    std::vector<Coordinates> points;
    points.reserve(slotStart[slot + 1] - slotStart[slot]);
    for (std::size_t at = slotStart[slot]; at < slotStart[slot + 1]; ++at) {
      points.push_back(probed.cellPoints[events[bySlot[at]].cell]);
    }
    map.emplace_hint(map.end(), key, std::move(points));
  }

  // 3. The cells, numbered in first-found order.
  result.cells.reserve(cellCount);
  for (std::size_t c = 0; c < cellCount; ++c) {
    const Coordinates& p = probed.cellPoints[c];
    result.cells.emplace_back(p.x, p.y, p.z);
    result.cells.back().set_index(static_cast<int>(c));
  }

  // 4. Distinct wires, numbered in pointer order so that the wire-keyed map
  //    can be filled from its end. `positions` holds, wire by wire, where
  //    each wire stands in the lists (first-list rows, then partner slots
  //    offset by |first|).
  std::vector<std::uint32_t> firstId(n1);
  std::vector<std::uint32_t> partnerId(slots);
  std::vector<const GeomWire*> wireOf;
  std::vector<std::size_t> positions;
  std::vector<std::size_t> positionsStart;
  {
    std::vector<std::pair<const GeomWire*, std::size_t>> entries;
    entries.reserve(n1 + slots);
    for (std::size_t i = 0; i < n1; ++i) {
      entries.emplace_back(firstWires[i], i);
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
      entries.emplace_back(slot < n2 ? secondWires[slot] : thirdWires[slot - n2], n1 + slot);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
      return std::less<const GeomWire*>()(x.first, y.first);
    });
    positions.reserve(entries.size());
    for (const auto& [wire, at] : entries) {
      if (wireOf.empty() || wireOf.back() != wire) {
        wireOf.push_back(wire);
        positionsStart.push_back(positions.size());
      }
      const auto id = static_cast<std::uint32_t>(wireOf.size() - 1);
      (at < n1 ? firstId[at] : partnerId[at - n1]) = id;
      positions.push_back(at);
    }
    positionsStart.push_back(positions.size());
  }

  // 5. cellToWires: per cell, its distinct wires in the order found, each
  //    event giving its first-list wire, then its partner. Most cells see at
  //    most three distinct wires, kept inline; a cell that sees more is
  //    gathered again in full.
  {
    struct FewWires {
      std::uint32_t id[3];
      std::uint32_t count;  // 4: more than three, gathered in full below
    };
    std::vector<FewWires> few(cellCount, FewWires{{0, 0, 0}, 0});
    std::size_t crowded = 0;
    const auto note = [&](std::uint32_t cell, std::uint32_t wire) {
      FewWires& f = few[cell];
      for (std::uint32_t k = 0; k < f.count && k < 3; ++k) {
        if (f.id[k] == wire) {
          return;
        }
      }
      if (f.count < 3) {
        f.id[f.count++] = wire;
      } else if (f.count == 3) {
        f.count = 4;
        ++crowded;
      }
    };
    for (std::size_t i = 0; i < n1; ++i) {
      for (std::size_t at = probed.rowStart[i]; at < probed.rowStart[i + 1]; ++at) {
        note(events[at].cell, firstId[i]);
        note(events[at].cell, partnerId[events[at].partner]);
      }
    }

    // The crowded cells' wires in full: their contributions, grouped by
    // cell in probe order, then made distinct.
    std::vector<std::uint32_t> crowdedAt(crowded == 0 ? 0 : cellCount, 0);  // number + 1
    std::vector<std::size_t> fullStart;
    std::vector<const GeomWire*> full;
    if (crowded != 0) {
      std::uint32_t next = 0;
      for (std::size_t c = 0; c < cellCount; ++c) {
        if (few[c].count == 4) {
          crowdedAt[c] = ++next;
        }
      }
      std::vector<std::uint32_t> crowdOf;  // by contribution
      std::vector<std::uint32_t> wireOfContribution;
      for (std::size_t i = 0; i < n1; ++i) {
        for (std::size_t at = probed.rowStart[i]; at < probed.rowStart[i + 1]; ++at) {
          const std::uint32_t numberPlusOne = crowdedAt[events[at].cell];
          if (numberPlusOne != 0) {
            crowdOf.insert(crowdOf.end(), 2, numberPlusOne - 1);
            wireOfContribution.push_back(firstId[i]);
            wireOfContribution.push_back(partnerId[events[at].partner]);
          }
        }
      }
      std::vector<std::size_t> start;
      const std::vector<std::uint32_t> order = groupByKey(crowdOf, crowded, start);
      std::vector<std::uint32_t> seenAt(wireOf.size(), 0);  // number + 1
      fullStart.push_back(0);
      for (std::size_t number = 0; number < crowded; ++number) {
        for (std::size_t at = start[number]; at < start[number + 1]; ++at) {
          const std::uint32_t w = wireOfContribution[order[at]];
          if (seenAt[w] != number + 1) {
            seenAt[w] = static_cast<std::uint32_t>(number + 1);
            full.push_back(wireOf[w]);
          }
        }
        fullStart.push_back(full.size());
      }
    }

    for (std::size_t c = 0; c < cellCount; ++c) {
      std::vector<const GeomWire*> wires;
      if (few[c].count <= 3) {
        wires.reserve(few[c].count);
        for (std::uint32_t k = 0; k < few[c].count; ++k) {
          wires.push_back(wireOf[few[c].id[k]]);
        }
      } else {
        const std::size_t number = crowdedAt[c] - 1;
        wires.assign(full.begin() + static_cast<std::ptrdiff_t>(fullStart[number]),
                     full.begin() + static_cast<std::ptrdiff_t>(fullStart[number + 1]));
      }
      result.cellToWires.emplace_hint(result.cellToWires.end(), &result.cells[c], std::move(wires));
    }
  }

  // 6. wireToCells: per wire, its distinct cells in the order found. A
  //    wire's events are those of its first-list rows and of its partner
  //    slots, each already in probe order; a wire standing at several
  //    positions has them merged by event number.
  {
    std::vector<std::uint32_t> seenAt(cellCount, 0);  // wire number + 1
    std::vector<std::uint32_t> merged;
    std::vector<const GeomCell*> found;
    const auto eventsAt = [&](std::size_t position, auto&& visit) {
      if (position < n1) {
        for (std::size_t at = probed.rowStart[position]; at < probed.rowStart[position + 1]; ++at) {
          visit(static_cast<std::uint32_t>(at));
        }
      } else {
        const std::size_t slot = position - n1;
        for (std::size_t at = slotStart[slot]; at < slotStart[slot + 1]; ++at) {
          visit(bySlot[at]);
        }
      }
    };
    for (std::size_t w = 0; w < wireOf.size(); ++w) {
      found.clear();
      const auto take = [&](std::uint32_t event) {
        const std::uint32_t c = events[event].cell;
        if (seenAt[c] != w + 1) {
          seenAt[c] = static_cast<std::uint32_t>(w + 1);
          found.push_back(&result.cells[c]);
        }
      };
      if (positionsStart[w + 1] - positionsStart[w] == 1) {
        eventsAt(positions[positionsStart[w]], take);
      } else {
        merged.clear();
        for (std::size_t k = positionsStart[w]; k < positionsStart[w + 1]; ++k) {
          eventsAt(positions[k], [&](std::uint32_t event) { merged.push_back(event); });
        }
        std::sort(merged.begin(), merged.end());
        for (const std::uint32_t event : merged) {
          take(event);
        }
      }
      if (!found.empty()) {
        result.wireToCells.emplace_hint(result.wireToCells.end(), wireOf[w],
                                        std::vector<const GeomCell*>(found.begin(), found.end()));
      }
    }
  }

  swap(result);
}

}  // namespace Velmora
