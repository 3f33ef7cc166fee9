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
#include <Velmora/TilingArrays.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Convert.h"
#include "Initialised.h"
#include "Threads.h"
#include "TileResult.h"

VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomWire)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomDataSource)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::DataMeasureStructure)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomCell)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::KORVAXCell)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomComputationalWire)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomPhysicalWire)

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

// `value` as an int for the argument that `where` names ("GeomWire: y",
// "GeomCell.index"): TypeError naming it and the type given unless it is an
// integer (Python's or numpy's; a bool is not), OverflowError naming it and
// the value unless it fits 32 bits.
int int32Of(const std::string& where, py::handle value) {
  const std::optional<long long> v = python::integerOf(where, value);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    throw std::overflow_error(where + " = " + python::integerText(value) +
                              " lies outside the signed 32-bit range");
  }
  return static_cast<int>(*v);
}

// A read-write int field `name` of T whose setter converts with int32Of.
template <class PyClass, class T>
void int32Field(PyClass& cls, const char* name, int T::*member, const char* doc) {
  const std::string where =
      std::string(cls.attr("__name__").template cast<std::string>()) + "." + name;
  cls.def_property(
      name, [member](const T& self) { return self.*member; },
      [member, where](T& self, py::handle v) { self.*member = int32Of(where, v); }, doc);
}

// A set_index method that converts its argument with int32Of.
template <class PyClass, class T>
void setIndexMethod(PyClass& cls) {
  const std::string where = cls.attr("__name__").template cast<std::string>() + ".set_index: index";
  cls.def(
      "set_index", [where](T& self, py::handle i) { return self.set_index(int32Of(where, i)); },
      py::arg("index"), "Stores index and returns it.");
}

// A wire of class W (GeomWire or a measured wire) from Python's arguments,
// converted in order so that the first bad one is the one named.
template <class W, class... Rest>
W wireOf(const char* cls, py::handle ident, py::handle x, py::handle y, py::handle z,
         Rest&&... rest) {
  const std::string c = std::string(cls) + ": ";
  const int i = int32Of(c + "ident", ident);
  const int cx = int32Of(c + "x", x);
  const int cy = int32Of(c + "y", y);
  const int cz = int32Of(c + "z", z);
  return W(i, cx, cy, cz, std::forward<Rest>(rest)...);
}

// One result of a tiling made from Python objects. The call tiles copies of
// the wires, taken while it holds the GIL, so that another thread changing
// a wire object during the call changes nothing the C++ code reads: one
// copy per distinct object, in the objects' address order, so that the maps
// keyed by copies keep the order the objects would give. The objects are
// kept alive as long as the result is; cells handed to Python keep their
// result alive, so a later CreateCell, which makes a new result, leaves
// them valid.
struct TilingResult {
  Tiling tiling;
  std::vector<GeomWire> copies;     // copies[n] was taken from objects[n]
  std::vector<py::object> objects;  // the caller's wire objects

  [[nodiscard]] py::object wireObject(const GeomWire* w) const {
    return objects[static_cast<std::size_t>(w - copies.data())];
  }
};

}  // namespace

VELMORA_PYTHON_INITIALISED_ONLY(TilingResult)

namespace {

// The Python-side Tiling: its current result.
struct PyTiling {
  py::object result;  // a TilingResult
  [[nodiscard]] const TilingResult& get() const { return result.cast<const TilingResult&>(); }
};

}  // namespace

VELMORA_PYTHON_INITIALISED_ONLY(PyTiling)

namespace {

// The three lists of one CreateCell over `into`'s copies of their wires.
std::array<WireList, 3> copiedLists(const py::sequence* lists[3], TilingResult& into) {
  static constexpr const char* names[3] = {"first", "second", "third"};
  std::vector<std::pair<const GeomWire*, py::handle>> given[3];
  std::vector<std::pair<const GeomWire*, py::handle>> all;
  for (int l = 0; l < 3; ++l) {
    for (const py::handle item : *lists[l]) {
      if (!py::isinstance<GeomWire>(item)) {
        throw py::type_error(std::string("CreateCell: ") + names[l] + "[" +
                             std::to_string(given[l].size()) + "] is a " +
                             std::string(py::str(item.get_type().attr("__name__"))) +
                             ", not a GeomWire");
      }
      given[l].emplace_back(&item.cast<const GeomWire&>(), item);
      all.push_back(given[l].back());
    }
  }
  const auto byAddress = [](const auto& x, const auto& y) {
    return std::less<const GeomWire*>()(x.first, y.first);
  };
  std::sort(all.begin(), all.end(), byAddress);
  all.erase(std::unique(all.begin(), all.end(),
                        [](const auto& x, const auto& y) { return x.first == y.first; }),
            all.end());
  into.copies.reserve(all.size());
  into.objects.reserve(all.size());
  for (const auto& [wire, object] : all) {
    into.copies.emplace_back(*wire);
    into.objects.push_back(py::reinterpret_borrow<py::object>(object));
  }
  std::array<WireList, 3> out;
  for (int l = 0; l < 3; ++l) {
    out[static_cast<std::size_t>(l)].reserve(given[l].size());
    for (const auto& entry : given[l]) {
      const auto at = std::lower_bound(all.begin(), all.end(), entry, byAddress) - all.begin();
      out[static_cast<std::size_t>(l)].push_back(&into.copies[static_cast<std::size_t>(at)]);
    }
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

// The tiling behind velmora.tile: rows already checked (int32, shape (n, 3)),
// and copied into wires before the GIL is released. One piece of the first
// list per thread (tileArraysInChunks).
py::object tileRows(const Rows& first, const Rows& second, const Rows& third, unsigned workers) {
  const RowWires rows(first, second, third);
  const WireList* const lists = rows.lists;
  TilingArrays arrays;
  {
    py::gil_scoped_release released;
    arrays = tileArraysInChunks(GeomDataSource(), lists[0], lists[1], lists[2], workers,
                                python::executorOn(workers));
  }
  return python::resultOf(std::move(arrays));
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

// Seconds that one C++ tileArrays, made and released, takes on the rows: the
// reference for what velmora.tile adds (bench/python_bench.py).
double tileArraysSeconds(const Rows& first, const Rows& second, const Rows& third) {
  const RowWires rows(first, second, third);
  const WireList* const lists = rows.lists;
  py::gil_scoped_release released;
  const auto start = std::chrono::steady_clock::now();
  { const TilingArrays arrays = tileArrays(GeomDataSource(), lists[0], lists[1], lists[2]); }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

DataMeasureStructure record(std::vector<double> values, std::vector<int> tags) {
  return DataMeasureStructure{std::move(values), std::move(tags)};
}

}  // namespace

PYBIND11_MODULE(_velmora, m) {
  m.doc() = "Compiled part of velmora: the library's classes and the array tiling.";
  m.attr("__version__") = VELMORA_VERSION;

  py::class_<GeomWire> wireClass(
      m, "GeomWire",
      "GeomWire(ident, x, y, z)\n\nOne straight wire of the integer lattice. "
      "Well-formed when exactly one coordinate is 0 and the other two are "
      "positive; ill-formed wires are valid objects that cross nothing.");
  int32Field(wireClass, "index", &GeomWire::index, "The caller's number; 0 until set_index.");
  int32Field(wireClass, "ident", &GeomWire::ident, "The number given at construction.");
  int32Field(wireClass, "x", &GeomWire::x, "Coordinate along x; 0 for an x-wire.");
  int32Field(wireClass, "y", &GeomWire::y, "Coordinate along y; 0 for a y-wire.");
  int32Field(wireClass, "z", &GeomWire::z, "Coordinate along z; 0 for a z-wire.");
  setIndexMethod<decltype(wireClass), GeomWire>(wireClass);
  wireClass
      .def(py::init([](py::handle ident, py::handle x, py::handle y, py::handle z) {
             return wireOf<GeomWire>("GeomWire", ident, x, y, z);
           }),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"))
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

  py::class_<GeomCell> cell(m, "GeomCell",
                            "GeomCell(x, y, z)\n\nThe record of one lattice point, with a "
                            "measurement record's values and tags.");
  int32Field(cell, "index", &GeomCell::index, "The caller's number (its position in a tiling).");
  setIndexMethod<decltype(cell), GeomCell>(cell);
  cell.def(py::init([](py::handle x, py::handle y, py::handle z) {
             const int cx = int32Of("GeomCell: x", x);
             const int cy = int32Of("GeomCell: y", y);
             return GeomCell(cx, cy, int32Of("GeomCell: z", z));
           }),
           py::arg("x"), py::arg("y"), py::arg("z"))
      .def_readonly("x", &GeomCell::x, "Coordinate along x.")
      .def_readonly("y", &GeomCell::y, "Coordinate along y.")
      .def_readonly("z", &GeomCell::z, "Coordinate along z.")
      .def_readonly("values", &GeomCell::values, "Values of the last record given.")
      .def_readonly("tags", &GeomCell::tags, "Tags of the last record given.")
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

  py::class_<KORVAXCell> korvax(m, "KORVAXCell", "KORVAXCell(ident)\n\nA minimal cell record.");
  int32Field(korvax, "ident", &KORVAXCell::ident, "The integer given at construction.");
  korvax
      .def(py::init(
               [](py::handle ident) { return KORVAXCell(int32Of("KORVAXCell: ident", ident)); }),
           py::arg("ident"))
      .def("__repr__",
           [](const KORVAXCell& c) { return "KORVAXCell(" + std::to_string(c.ident) + ")"; });

  py::class_<GeomComputationalWire, GeomWire>(
      m, "GeomComputationalWire",
      "GeomComputationalWire(ident, x, y, z)\n\nA wire carrying one measurement record.")
      .def(py::init([](py::handle ident, py::handle x, py::handle y, py::handle z) {
             return wireOf<GeomComputationalWire>("GeomComputationalWire", ident, x, y, z);
           }),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"))
      .def_readonly("values", &GeomComputationalWire::values, "Values of the last record given.")
      .def_readonly("tags", &GeomComputationalWire::tags, "Tags of the last record given.")
      .def("InitializeWireData", &GeomComputationalWire::InitializeWireData, py::arg("record"),
           "Replaces values and tags with the record's; "
           "returns the number of tags.");

  py::class_<GeomPhysicalWire, GeomWire>(
      m, "GeomPhysicalWire",
      "GeomPhysicalWire(ident, x, y, z, records=())\n\nA wire carrying a set of measurement "
      "records ordered by key, one per key; records without a usable key are passed over.")
      .def(py::init([](py::handle ident, py::handle x, py::handle y, py::handle z,
                       const std::vector<DataMeasureStructure>& records) {
             return wireOf<GeomPhysicalWire>("GeomPhysicalWire", ident, x, y, z, records);
           }),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"),
           py::arg("records") = std::vector<DataMeasureStructure>{})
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
            const py::sequence* given[3] = {&first, &second, &third};
            std::array<WireList, 3> lists = copiedLists(given, next);
            {
              py::gil_scoped_release released;
              next.tiling.CreateCell(source, std::move(lists[0]), std::move(lists[1]),
                                     std::move(lists[2]));
            }
            self.result = py::cast(std::move(next));
          },
          py::arg("source"), py::arg("first"), py::arg("second"), py::arg("third"),
          "Probes every wire of first "
          "against every wire of second and third (sequences of GeomWire) and replaces the "
          "result. The wires are copied before the GIL is released: another thread changing a "
          "wire object during the call changes nothing it reads (the result shows the value "
          "copied), and the result names the objects given. Raises TypeError for an element "
          "that is not a GeomWire, MemoryError when storage runs out (the previous result is "
          "then kept).")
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
  m.def("_tile_arrays_seconds", &tileArraysSeconds, py::arg("first"), py::arg("second"),
        py::arg("third"), "Seconds of one C++ tileArrays on the rows, for benchmarks.");
  python::bindResults(m);
  for (const char* name : {"GeomWire", "GeomDataSource", "DataMeasureStructure", "GeomCell",
                           "KORVAXCell", "GeomComputationalWire", "GeomPhysicalWire",
                           "_TilingResult", "Tiling", "TileResult", "ListResult"}) {
    python::pickleFromProtocol2(m.attr(name));
  }
  m.def("_join", &python::joinResults, py::arg("results"), py::arg("workers"),
        "The join of TileResults behind velmora.join; results checked by the caller.");
  m.def("_tile", &tileRows, py::arg("first"), py::arg("second"), py::arg("third"),
        py::arg("workers"), "The array tiling behind velmora.tile; rows checked by the caller.");
}
