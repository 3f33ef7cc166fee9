// SPDX-License-Identifier: MIT
// The compiled part of the Python package: the library's classes under their
// C++ names, and the array form of the tiling behind velmora.tile.
#include <Velmora/DataMeasureStructure.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomComputationalWire.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomPhysicalWire.h>
#include <Velmora/GeomWire.h>
#include <Velmora/KORVAX-Cell.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArrayJoin.h"

namespace py = pybind11;
using namespace Velmora;

namespace {

using WireList = std::vector<const GeomWire*>;

std::string coords(int x, int y, int z) {
  std::ostringstream out;
  out << '(' << x << ", " << y << ", " << z << ')';
  return out.str();
}

py::tuple tupleOf(const Coordinates& c) { return py::make_tuple(c.x, c.y, c.z); }

// The names of the three lists in the array form.
constexpr const char* kListNames[3] = {"first", "second", "third"};

// A numpy array that owns `values` (a std::vector or an array_join::Buffer,
// moved in, not copied), of the given shape.
template <class Owner>
py::array_t<typename Owner::value_type> handOver(Owner values, std::vector<py::ssize_t> shape) {
  auto* owned = new Owner(std::move(values));
  py::capsule release(owned, [](void* p) { delete static_cast<Owner*>(p); });
  return py::array_t<typename Owner::value_type>(std::move(shape), owned->data(), release);
}

// One-dimensional, and rows of three (points), as numpy arrays that own them.
template <class Owner>
py::array_t<typename Owner::value_type> handOverFlat(Owner values) {
  const auto n = static_cast<py::ssize_t>(values.size());
  return handOver(std::move(values), {n});
}
template <class Owner>
py::array_t<typename Owner::value_type> handOverRows(Owner values) {
  const auto n = static_cast<py::ssize_t>(values.size() / 3);
  return handOver(std::move(values), {n, 3});
}

// The array form of one list: point offsets, points, cell offsets, cells.
template <class Offsets, class Points, class Cells>
py::dict listPart(Offsets offsets, Points points, Offsets cellOffsets, Cells cells) {
  py::dict part;
  part["offsets"] = handOverFlat(std::move(offsets));
  part["points"] = handOverRows(std::move(points));
  part["cell_offsets"] = handOverFlat(std::move(cellOffsets));
  part["cells"] = handOverFlat(std::move(cells));
  return part;
}

// Stores the cells' wires in `out`: offsets per cell, lists and positions.
template <class Offsets, class Lists, class Positions>
void setCellWires(py::dict& out, Offsets offsets, Lists lists, Positions positions) {
  out["cell_wire_offsets"] = handOverFlat(std::move(offsets));
  out["cell_wire_lists"] = handOverFlat(std::move(lists));
  out["cell_wire_positions"] = handOverFlat(std::move(positions));
}

// One result of a tiling made from Python objects: the Tiling, and the wire
// objects its lists named, kept alive as long as the result is. Cells handed
// to Python keep their result alive, so a later CreateCell, which makes a
// new result, leaves them valid.
struct TilingResult {
  Tiling tiling;
  py::list wires;  // every wire object of the last call
  std::vector<std::pair<const GeomWire*, py::object>> byPointer;  // sorted by pointer

  py::object wireObject(const GeomWire* w) const {
    const auto it = std::lower_bound(
        byPointer.begin(), byPointer.end(), w,
        [](const auto& e, const GeomWire* p) { return std::less<const GeomWire*>()(e.first, p); });
    return it->second;
  }
};

// The Python-side Tiling: its current result.
struct PyTiling {
  py::object result;  // a TilingResult
  [[nodiscard]] const TilingResult& get() const { return result.cast<const TilingResult&>(); }
};

WireList pointersOf(const char* name, const py::sequence& wires, TilingResult& keep) {
  WireList out;
  out.reserve(py::len(wires));
  for (const py::handle item : wires) {
    if (!py::isinstance<GeomWire>(item)) {
      throw py::type_error(std::string("CreateCell: ") + name + "[" + std::to_string(out.size()) +
                           "] is a " + std::string(py::str(item.get_type().attr("__name__"))) +
                           ", not a GeomWire");
    }
    const GeomWire& w = item.cast<const GeomWire&>();
    out.push_back(&w);
    keep.wires.append(item);
    keep.byPointer.emplace_back(&w, py::reinterpret_borrow<py::object>(item));
  }
  return out;
}

py::dict pointMap(const Tiling::PointMap& m) {
  py::dict out;
  for (const auto& [key, points] : m) {
    py::list list;
    for (const Coordinates& p : points) {
      list.append(tupleOf(p));
    }
    out[py::int_(key)] = list;
  }
  return out;
}

// The array form of one tiling of `n` rows per list (see velmora.tile).
py::dict arrays(const Tiling& t, const std::vector<GeomWire>* lists[3]) {
  const std::vector<GeomCell>& cells = t.get_cells();
  const std::size_t c = cells.size();
  std::vector<std::int32_t> cellPoints;
  cellPoints.reserve(3 * c);
  for (const GeomCell& cell : cells) {
    cellPoints.insert(cellPoints.end(), {cell.x, cell.y, cell.z});
  }
  py::dict out;
  out["cells"] = handOverRows(std::move(cellPoints));

  // A wire pointer names (list, position): each row is its own wire object.
  const auto nameOf = [&](const GeomWire* w) {
    for (std::int8_t l = 0; l < 3; ++l) {
      const std::vector<GeomWire>& v = *lists[l];
      if (!v.empty() && std::less_equal<const GeomWire*>()(v.data(), w) &&
          std::less<const GeomWire*>()(w, v.data() + v.size())) {
        return std::pair<std::int8_t, std::int64_t>{l, w - v.data()};
      }
    }
    return std::pair<std::int8_t, std::int64_t>{-1, -1};  // not reached
  };

  // The cells of each wire, by (list, position): counted, then placed, in
  // one walk of the wire-keyed map each.
  std::vector<std::int64_t> cellOffsetsOf[3];
  std::vector<std::int64_t> wireCellsOf[3];
  for (int l = 0; l < 3; ++l) {
    cellOffsetsOf[l].assign(lists[l]->size() + 1, 0);
  }
  for (const auto& [wire, wireCells] : t.get_wireToCells()) {
    const auto [l, position] = nameOf(wire);
    cellOffsetsOf[l][static_cast<std::size_t>(position) + 1] =
        static_cast<std::int64_t>(wireCells.size());
  }
  for (int l = 0; l < 3; ++l) {
    std::vector<std::int64_t>& o = cellOffsetsOf[l];
    for (std::size_t i = 0; i + 1 < o.size(); ++i) {
      o[i + 1] += o[i];
    }
    wireCellsOf[l].resize(static_cast<std::size_t>(o.back()));
  }
  for (const auto& [wire, wireCells] : t.get_wireToCells()) {
    const auto [l, position] = nameOf(wire);
    auto at = static_cast<std::size_t>(cellOffsetsOf[l][static_cast<std::size_t>(position)]);
    for (const GeomCell* cell : wireCells) {
      wireCellsOf[l][at++] = cell - cells.data();
    }
  }

  const Tiling::PointMap* maps[3] = {&t.get_firstWirePoints(), &t.get_secondWirePoints(),
                                     &t.get_thirdWirePoints()};
  for (int l = 0; l < 3; ++l) {
    const std::size_t n = lists[l]->size();
    std::vector<std::int64_t> offsets(n + 1, 0);
    std::vector<std::int32_t> points;
    std::vector<std::int64_t> cellOffsets = std::move(cellOffsetsOf[l]);
    std::vector<std::int64_t> wireCells = std::move(wireCellsOf[l]);
    for (const auto& [key, ps] : *maps[l]) {
      offsets[static_cast<std::size_t>(key) + 1] = static_cast<std::int64_t>(ps.size());
    }
    for (std::size_t i = 0; i < n; ++i) {
      offsets[i + 1] += offsets[i];
    }
    points.reserve(3 * static_cast<std::size_t>(offsets[n]));
    for (const auto& [key, ps] : *maps[l]) {
      for (const Coordinates& p : ps) {
        points.insert(points.end(), {p.x, p.y, p.z});
      }
    }
    out[kListNames[l]] = listPart(std::move(offsets), std::move(points), std::move(cellOffsets),
                                  std::move(wireCells));
  }

  std::vector<std::int64_t> wireOffsets(c + 1, 0);
  std::vector<std::int8_t> wireList;
  std::vector<std::int64_t> wirePosition;
  wireList.reserve(3 * c);
  wirePosition.reserve(3 * c);
  std::size_t k = 0;  // the map's keys are the cells in order
  for (const auto& [cell, wires] : t.get_cellToWires()) {
    for (const GeomWire* w : wires) {
      const auto [l, position] = nameOf(w);
      wireList.push_back(l);
      wirePosition.push_back(position);
    }
    wireOffsets[++k] = static_cast<std::int64_t>(wireList.size());
  }
  setCellWires(out, std::move(wireOffsets), std::move(wireList), std::move(wirePosition));
  return out;
}

using Rows = py::array_t<std::int32_t, py::array::c_style>;

std::vector<GeomWire> wiresFromRows(const Rows& rows) {
  std::vector<GeomWire> out;
  const auto r = rows.unchecked<2>();
  out.reserve(static_cast<std::size_t>(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); ++i) {
    out.emplace_back(static_cast<int>(i), r(i, 0), r(i, 1), r(i, 2));
  }
  return out;
}

// The wires of three row arrays, one per row, and pointer lists over them.
struct RowWires {
  std::vector<GeomWire> wires[3];
  WireList lists[3];

  RowWires(const Rows& first, const Rows& second, const Rows& third)
      : wires{wiresFromRows(first), wiresFromRows(second), wiresFromRows(third)} {
    for (int l = 0; l < 3; ++l) {
      for (const GeomWire& w : wires[l]) {
        lists[l].push_back(&w);
      }
    }
  }
  RowWires(const RowWires&) = delete;
  RowWires& operator=(const RowWires&) = delete;
};

// The tiling behind velmora.tile: rows already checked (int32, shape (n, 3)).
py::dict tileArrays(const Rows& first, const Rows& second, const Rows& third, unsigned workers) {
  const RowWires rows(first, second, third);
  const std::vector<GeomWire>* const wires = rows.wires;
  const WireList* const lists = rows.lists;
  Tiling t;
  {
    py::gil_scoped_release released;
    const GeomDataSource source;
    const auto onThreads = [](std::size_t n, const std::function<void(std::size_t)>& task) {
      std::vector<std::thread> threads;
      for (std::size_t k = 1; k < n; ++k) {
        threads.emplace_back(task, k);
      }
      task(0);
      for (std::thread& th : threads) {
        th.join();
      }
    };
    t = tileInChunks(source, lists[0], lists[1], lists[2], workers, onThreads);
  }
  const std::vector<GeomWire>* owners[3] = {&wires[0], &wires[1], &wires[2]};
  return arrays(t, owners);
}

// Seconds that one CreateCell and the release of its result take on the
// rows, timed in C++ alone: the reference for the cost of the array form
// (bench/python_bench.py).
double createCellSeconds(const Rows& first, const Rows& second, const Rows& third) {
  const RowWires rows(first, second, third);
  const WireList* const lists = rows.lists;
  py::gil_scoped_release released;
  const auto start = std::chrono::steady_clock::now();
  {
    Tiling t;  // made and released, as every result is
    t.CreateCell(GeomDataSource(), lists[0], lists[1], lists[2]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One chunk's arrays, as velmora.tile makes them, read in place.
struct ChunkArrays {
  template <class T>
  using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;
  struct List {
    Array<std::int64_t> offsets, cellOffsets, cells;
    Array<std::int32_t> points;
    [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(offsets.size() - 1); }
  };
  Array<std::int32_t> cells;
  List lists[3];
  Array<std::int64_t> wireOffsets, wirePositions;
  Array<std::int8_t> wireLists;

  explicit ChunkArrays(const py::dict& d) {
    cells = d["cells"].cast<Array<std::int32_t>>();
    for (int l = 0; l < 3; ++l) {
      const py::dict part = d[kListNames[l]].cast<py::dict>();
      lists[l] = List{part["offsets"].cast<Array<std::int64_t>>(),
                      part["cell_offsets"].cast<Array<std::int64_t>>(),
                      part["cells"].cast<Array<std::int64_t>>(),
                      part["points"].cast<Array<std::int32_t>>()};
    }
    wireOffsets = d["cell_wire_offsets"].cast<Array<std::int64_t>>();
    wireLists = d["cell_wire_lists"].cast<Array<std::int8_t>>();
    wirePositions = d["cell_wire_positions"].cast<Array<std::int64_t>>();
  }
  [[nodiscard]] std::size_t cellCount() const { return static_cast<std::size_t>(cells.shape(0)); }

  // Refuses arrays that are not a tiling's (ValueError naming `chunk`), so
  // that the join reads nothing out of range.
  void check(std::size_t chunk) const {
    const auto fail = [&](const std::string& what) {
      throw py::value_error("join: chunk " + std::to_string(chunk) + ": " + what);
    };
    const auto checkOffsets = [&](const Array<std::int64_t>& offsets, py::ssize_t items,
                                  const char* what) {
      const auto o = offsets.unchecked<1>();
      if (o.shape(0) < 1 || o(0) != 0 || o(o.shape(0) - 1) != items) {
        fail(std::string(what) + " do not span their items");
      }
      for (py::ssize_t i = 1; i < o.shape(0); ++i) {
        if (o(i) < o(i - 1)) {
          fail(std::string(what) + " decrease");
        }
      }
    };
    if (cells.ndim() != 2 || cells.shape(1) != 3) {
      fail("cells are not of shape (c, 3)");
    }
    const auto c3 = cells.unchecked<2>();
    for (py::ssize_t c = 0; c < c3.shape(0); ++c) {
      if (c3(c, 0) <= 0 || c3(c, 1) <= 0 || c3(c, 2) <= 0) {
        fail("cell " + std::to_string(c) + " is not a crossing point");
      }
    }
    for (const List& l : lists) {
      if (l.offsets.ndim() != 1 || l.points.ndim() != 2 || l.points.shape(1) != 3 ||
          l.cellOffsets.ndim() != 1 || l.cells.ndim() != 1 ||
          l.cellOffsets.shape(0) != l.offsets.shape(0)) {
        fail("a list's arrays have the wrong shapes");
      }
      checkOffsets(l.offsets, l.points.shape(0), "point offsets");
      checkOffsets(l.cellOffsets, l.cells.shape(0), "cell offsets");
      const auto cs = l.cells.unchecked<1>();
      for (py::ssize_t at = 0; at < cs.shape(0); ++at) {
        if (cs(at) < 0 || cs(at) >= c3.shape(0)) {
          fail("a wire names a cell that does not exist");
        }
      }
    }
    if (wireOffsets.ndim() != 1 || wireOffsets.shape(0) != c3.shape(0) + 1 ||
        wireLists.ndim() != 1 || wirePositions.ndim() != 1 ||
        wireLists.shape(0) != wirePositions.shape(0)) {
      fail("the cell/wire arrays have the wrong shapes");
    }
    checkOffsets(wireOffsets, wireLists.shape(0), "cell/wire offsets");
    const auto ls = wireLists.unchecked<1>();
    const auto ps = wirePositions.unchecked<1>();
    for (py::ssize_t at = 0; at < ls.shape(0); ++at) {
      if (ls(at) < 0 || ls(at) > 2 || ps(at) < 0 ||
          static_cast<std::size_t>(ps(at)) >= lists[ls(at)].size()) {
        fail("a cell names a wire that does not exist");
      }
    }
  }
};

array_join::ListView viewOf(const ChunkArrays::List& l) {
  return array_join::ListView{l.offsets.data(), l.points.data(), l.cellOffsets.data(),
                              l.cells.data(), l.size()};
}

// The join of array results, exactly as Tiling::join defines it (see
// velmora.join), on `workers` threads with the GIL released. Chunks are
// checked first, also for matching second and third lists.
py::dict joinArrays(const py::list& parts, unsigned workers) {
  std::vector<ChunkArrays> chunks;
  for (const py::handle part : parts) {
    chunks.emplace_back(part.cast<py::dict>());
    chunks.back().check(chunks.size() - 1);
  }
  const std::size_t K = chunks.size();
  for (std::size_t k = 1; k < K; ++k) {
    for (int l = 1; l < 3; ++l) {
      if (chunks[k].lists[l].size() != chunks[0].lists[l].size()) {
        throw py::value_error("join: chunk " + std::to_string(k) + " has " +
                              std::to_string(chunks[k].lists[l].size()) +
                              (l == 1 ? " second" : " third") + "-list wires, chunk 0 " +
                              std::to_string(chunks[0].lists[l].size()));
      }
    }
  }
  std::vector<array_join::ChunkView> views;
  views.reserve(K);
  for (const ChunkArrays& ch : chunks) {
    views.push_back(
        array_join::ChunkView{ch.cells.data(),
                              ch.cellCount(),
                              {viewOf(ch.lists[0]), viewOf(ch.lists[1]), viewOf(ch.lists[2])},
                              ch.wireOffsets.data(),
                              ch.wireLists.data(),
                              ch.wirePositions.data()});
  }
  array_join::JoinedArrays joined;
  {
    py::gil_scoped_release released;
    joined = array_join::joinChunks(views, workers);
  }
  py::dict out;
  out["cells"] = handOverRows(std::move(joined.cells));
  for (int l = 0; l < 3; ++l) {
    array_join::ListArrays& a = joined.lists[l];
    out[kListNames[l]] = listPart(std::move(a.offsets), std::move(a.points),
                                  std::move(a.cellOffsets), std::move(a.cells));
  }
  setCellWires(out, std::move(joined.wireOffsets), std::move(joined.wireLists),
               std::move(joined.wirePositions));
  return out;
}

DataMeasureStructure record(std::vector<double> values, std::vector<int> tags) {
  return DataMeasureStructure{std::move(values), std::move(tags)};
}

}  // namespace

PYBIND11_MODULE(_velmora, m) {
  m.doc() = "Compiled part of velmora: the library's classes and the array tiling.";

  py::class_<GeomWire>(m, "GeomWire",
                       "GeomWire(ident, x, y, z)\n\nOne straight wire of the integer lattice. "
                       "Well-formed when exactly one coordinate is 0 and the other two are "
                       "positive; ill-formed wires are valid objects that cross nothing.")
      .def(py::init<int, int, int, int>(), py::arg("ident"), py::arg("x"), py::arg("y"),
           py::arg("z"))
      .def_readwrite("index", &GeomWire::index, "The caller's number; 0 until set_index.")
      .def_readwrite("ident", &GeomWire::ident, "The number given at construction.")
      .def_readwrite("x", &GeomWire::x, "Coordinate along x; 0 for an x-wire.")
      .def_readwrite("y", &GeomWire::y, "Coordinate along y; 0 for a y-wire.")
      .def_readwrite("z", &GeomWire::z, "Coordinate along z; 0 for a z-wire.")
      .def("set_index", &GeomWire::set_index, py::arg("index"), "Stores index and returns it.")
      .def(
          "get_coord", [](const GeomWire& w) { return tupleOf(w.get_coord()); },
          "The coordinates (x, y, z).")
      .def("is_well_formed", &GeomWire::is_well_formed,
           "True when exactly one coordinate is 0 and the others "
           "are positive.")
      .def(
          "__lt__", [](const GeomWire& a, const GeomWire& b) { return a < b; }, py::arg("other"),
          "The wire order: x-wires by (z, y), then y-wires by (z, x), then z-wires by (y, x); "
          "false when either wire is ill-formed.")
      .def("__repr__", [](const GeomWire& w) {
        return "GeomWire(ident=" + std::to_string(w.ident) + ", " + coords(w.x, w.y, w.z) +
               ", index=" + std::to_string(w.index) + ")";
      });

  py::class_<GeomDataSource>(m, "GeomDataSource",
                             "GeomDataSource()\n\nA registry of wires in the wire order, one per "
                             "lattice wire, and the crossing test.")
      .def(py::init<>())
      .def("add_wire", &GeomDataSource::add_wire, py::arg("wire"),
           "Stores a copy of wire unless the registry holds the same "
           "lattice wire; ill-formed wires are never stored. Raises MemoryError when storage "
           "runs out (the registry is then unchanged).")
      .def(
          "get_wires",
          [](const GeomDataSource& s) {
            return std::vector<GeomWire>(s.get_wires().begin(), s.get_wires().end());
          },
          "Copies of the stored wires, in wire order.")
      .def(
          "wiresCrossCoord",
          [](const GeomDataSource& s, const GeomWire& a, const GeomWire& b) -> py::object {
            Coordinates p{-1, -1, -1};
            if (s.wiresCrossCoord(a, b, p)) {
              return tupleOf(p);
            }
            return py::none();
          },
          py::arg("first"), py::arg("second"),
          "The lattice point "
          "where the two wires cross, or None when they do not.");

  py::class_<DataMeasureStructure>(m, "DataMeasureStructure",
                                   "DataMeasureStructure(values=(), tags=())\n\nA measurement "
                                   "record: real values (the first is its key) and integer tags; "
                                   "any sequence or numpy array is accepted.")
      .def(py::init(&record), py::arg("values") = std::vector<double>{},
           py::arg("tags") = std::vector<int>{})
      .def_readwrite("values", &DataMeasureStructure::values, "The real values.")
      .def_readwrite("tags", &DataMeasureStructure::tags, "The integer tags.")
      .def("__repr__", [](const DataMeasureStructure& r) {
        return "DataMeasureStructure(" + std::to_string(r.values.size()) + " values, " +
               std::to_string(r.tags.size()) + " tags)";
      });

  m.def(
      "compareDataMeasure",
      [](const DataMeasureStructure& a, const DataMeasureStructure& b) {
        return compareDataMeasure()(a, b);
      },
      py::arg("a"), py::arg("b"),
      "True when both have values and a's first value is "
      "less than b's (false for NaN).");

  py::class_<GeomCell>(m, "GeomCell",
                       "GeomCell(x, y, z)\n\nThe record of one lattice point, with a measurement "
                       "record's values and tags.")
      .def(py::init<int, int, int>(), py::arg("x"), py::arg("y"), py::arg("z"))
      .def_readwrite("index", &GeomCell::index, "The caller's number (its position in a tiling).")
      .def_readonly("x", &GeomCell::x, "Coordinate along x.")
      .def_readonly("y", &GeomCell::y, "Coordinate along y.")
      .def_readonly("z", &GeomCell::z, "Coordinate along z.")
      .def_readonly("values", &GeomCell::values, "Values of the last record given.")
      .def_readonly("tags", &GeomCell::tags, "Tags of the last record given.")
      .def("set_index", &GeomCell::set_index, py::arg("index"), "Stores index and returns it.")
      .def(
          "get_coord", [](const GeomCell& c) { return tupleOf(c.get_coord()); },
          "The coordinates (x, y, z).")
      .def(
          "get_xwire", [](const GeomCell& c) { return tupleOf(c.get_xwire()); },
          "The wire along x through the cell: (0, y, z).")
      .def(
          "get_ywire", [](const GeomCell& c) { return tupleOf(c.get_ywire()); },
          "The wire along y through the cell: (x, 0, z).")
      .def(
          "get_zwire", [](const GeomCell& c) { return tupleOf(c.get_zwire()); },
          "The wire along z through the cell: (x, y, 0).")
      .def("InitializeCellData", &GeomCell::InitializeCellData, py::arg("record"),
           "Replaces values and tags with the record's; "
           "returns the number of tags.")
      .def("__repr__", [](const GeomCell& c) {
        return "GeomCell(" + coords(c.x, c.y, c.z) + ", index=" + std::to_string(c.index) + ")";
      });

  py::class_<KORVAXCell>(m, "KORVAXCell", "KORVAXCell(ident)\n\nA minimal cell record.")
      .def(py::init<int>(), py::arg("ident"))
      .def_readwrite("ident", &KORVAXCell::ident, "The integer given at construction.")
      .def("__repr__",
           [](const KORVAXCell& c) { return "KORVAXCell(" + std::to_string(c.ident) + ")"; });

  py::class_<GeomComputationalWire, GeomWire>(
      m, "GeomComputationalWire",
      "GeomComputationalWire(ident, x, y, z)\n\nA wire carrying one measurement record.")
      .def(py::init<int, int, int, int>(), py::arg("ident"), py::arg("x"), py::arg("y"),
           py::arg("z"))
      .def_readonly("values", &GeomComputationalWire::values, "Values of the last record given.")
      .def_readonly("tags", &GeomComputationalWire::tags, "Tags of the last record given.")
      .def("InitializeWireData", &GeomComputationalWire::InitializeWireData, py::arg("record"),
           "Replaces values and tags with the record's; "
           "returns the number of tags.");

  py::class_<GeomPhysicalWire, GeomWire>(
      m, "GeomPhysicalWire",
      "GeomPhysicalWire(ident, x, y, z, records=None)\n\nA wire carrying a set of measurement "
      "records ordered by key, one per key; records without a usable key are passed over.")
      .def(py::init<int, int, int, int>(), py::arg("ident"), py::arg("x"), py::arg("y"),
           py::arg("z"))
      .def(py::init<int, int, int, int, const std::vector<DataMeasureStructure>&>(),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("records"))
      .def(
          "get_dataSet",
          [](const GeomPhysicalWire& w) {
            return std::vector<DataMeasureStructure>(w.get_dataSet().begin(),
                                                     w.get_dataSet().end());
          },
          "Copies of the records, by key.")
      .def("addWireDataSet", &GeomPhysicalWire::addWireDataSet, py::arg("records"),
           "Offers each record; returns the number offered.")
      .def("InitializeWireDataSet", &GeomPhysicalWire::InitializeWireDataSet, py::arg("records"),
           "Replaces the set with the accepted records.")
      .def("addSingleWireData", &GeomPhysicalWire::addSingleWireData, py::arg("record"),
           "Offers one record; returns 1.");

  py::class_<TilingResult>(m, "_TilingResult", "One result of Tiling.CreateCell.");

  py::class_<PyTiling>(m, "Tiling",
                       "Tiling()\n\nThe tiling stage over wire objects. The result keeps the "
                       "wires it names alive; cells belong to the Tiling.")
      .def(py::init([] { return PyTiling{py::cast(TilingResult())}; }))
      .def(
          "CreateCell",
          [](PyTiling& self, const GeomDataSource& source, const py::sequence& first,
             const py::sequence& second, const py::sequence& third) {
            TilingResult next;
            const WireList a = pointersOf("first", first, next);
            const WireList b = pointersOf("second", second, next);
            const WireList c = pointersOf("third", third, next);
            std::sort(next.byPointer.begin(), next.byPointer.end(),
                      [](const auto& x, const auto& y) {
                        return std::less<const GeomWire*>()(x.first, y.first);
                      });
            {
              py::gil_scoped_release released;
              next.tiling.CreateCell(source, a, b, c);
            }
            self.result = py::cast(std::move(next));
          },
          py::arg("source"), py::arg("first"), py::arg("second"), py::arg("third"),
          "Probes every wire of first "
          "against every wire of second and third (sequences of GeomWire) and replaces the "
          "result. Raises TypeError for an element that is not a GeomWire, MemoryError when "
          "storage runs out (the previous result is then kept).")
      .def(
          "get_firstWirePoints",
          [](const PyTiling& t) { return pointMap(t.get().tiling.get_firstWirePoints()); },
          "The crossing points of each first-list position with any, repeats from the third list "
          "left out.")
      .def(
          "get_secondWirePoints",
          [](const PyTiling& t) { return pointMap(t.get().tiling.get_secondWirePoints()); },
          "The crossing points of each second-list position with any, in first-list order.")
      .def(
          "get_thirdWirePoints",
          [](const PyTiling& t) { return pointMap(t.get().tiling.get_thirdWirePoints()); },
          "The crossing points of each third-list position with any, in first-list order.")
      .def(
          "get_cells",
          [](const PyTiling& self) {
            const py::object owner = self.result;
            const TilingResult& t = self.get();
            py::list out;
            for (const GeomCell& c : t.tiling.get_cells()) {
              out.append(py::cast(&c, py::return_value_policy::reference_internal, owner));
            }
            return out;
          },
          "The cells, in first-found order; each keeps its "
          "result alive, also after a later CreateCell.")
      .def(
          "get_cellToWires",
          [](const PyTiling& self) {
            const py::object owner = self.result;
            const TilingResult& t = self.get();
            py::list out;
            for (const GeomCell& c : t.tiling.get_cells()) {
              py::list wires;
              for (const GeomWire* w : t.tiling.get_cellToWires().at(&c)) {
                wires.append(t.wireObject(w));
              }
              out.append(py::make_tuple(
                  py::cast(&c, py::return_value_policy::reference_internal, owner), wires));
            }
            return out;
          },
          "Each cell with its "
          "distinct wires (the objects given), in cell order.")
      .def(
          "get_wireToCells",
          [](const PyTiling& self) {
            const py::object owner = self.result;
            const TilingResult& t = self.get();
            py::list out;
            const GeomCell* base = t.tiling.get_cells().data();
            for (const auto& [wire, cells] : t.tiling.get_wireToCells()) {
              py::list numbers;
              for (const GeomCell* c : cells) {
                numbers.append(c - base);
              }
              out.append(py::make_tuple(t.wireObject(wire), numbers));
            }
            return out;
          },
          "Each wire with a crossing "
          "and the numbers of its distinct cells, in the order found.")
      .def("__repr__", [](const PyTiling& t) {
        return "Tiling(" + std::to_string(t.get().tiling.get_cells().size()) + " cells)";
      });

  m.def("_create_cell_seconds", &createCellSeconds, py::arg("first"), py::arg("second"),
        py::arg("third"), "Seconds of one C++ CreateCell on the rows, for benchmarks.");
  m.def("_join", &joinArrays, py::arg("parts"), py::arg("workers"),
        "The join of array results behind velmora.join; parts as _tile returns them.");
  m.def("_tile", &tileArrays, py::arg("first"), py::arg("second"), py::arg("third"),
        py::arg("workers"), "The array tiling behind velmora.tile; rows checked by the caller.");
}
