// SPDX-License-Identifier: MIT
// The compiled part of the Python package: the library's classes under their
// C++ names, and the array form of the tiling behind velmora.tile. The
// bindings convert; the texts they show are in Docstrings.h.
#include <Velmora/DataMeasureStructure.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomComputationalWire.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomPhysicalWire.h>
#include <Velmora/GeomWire.h>
#include <Velmora/KORVAX-Cell.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/ThreadRunner.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingCells.h>
#include <Velmora/TilingColumns.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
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
#include "Docstrings.h"
#include "Initialised.h"
#include "Parts.h"
#include "RowWires.h"
#include "StoreKernels.h"
#include "Threads.h"
#include "TileResult.h"
#include "Watched.h"

VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomWire)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomDataSource)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::DataMeasureStructure)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomCell)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::KORVAXCell)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomComputationalWire)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::GeomPhysicalWire)

namespace py = pybind11;
namespace doc = Velmora::python::doc;
using namespace Velmora;
using Velmora::python::Rows;
using Velmora::python::RowWires;

namespace {

using WireList = std::vector<const GeomWire*>;

std::string coords(int x, int y, int z) {
  std::ostringstream out;
  out << '(' << x << ", " << y << ", " << z << ')';
  return out.str();
}

py::tuple tupleOf(const Coordinates& c) { return py::make_tuple(c.x, c.y, c.z); }

// The Coordinates that member `get` of T gives (get_coord, get_xwire, ...)
// as a tuple (x, y, z).
template <class T, auto get>
py::tuple tupleOf(const T& self) {
  return tupleOf((self.*get)());
}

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

// The Python name of the class that `cls` binds ("GeomCell").
template <class PyClass>
std::string nameOf(const PyClass& cls) {
  return cls.attr("__name__").template cast<std::string>();
}

// A read-write int field `name` of T whose setter converts with int32Of.
template <class PyClass, class T>
void int32Field(PyClass& cls, const char* name, int T::*member, const char* doc) {
  const std::string where = nameOf(cls) + "." + name;
  cls.def_property(
      name, [member](const T& self) { return self.*member; },
      [member, where](T& self, py::handle v) { self.*member = int32Of(where, v); }, doc);
}

// A set_index method that converts its argument with int32Of.
template <class PyClass, class T>
void setIndexMethod(PyClass& cls, const char* doc) {
  const std::string where = nameOf(cls) + ".set_index: index";
  cls.def(
      "set_index", [where](T& self, py::handle i) { return self.set_index(int32Of(where, i)); },
      py::arg("index"), doc);
}

// The arguments x, y, z of a constructor of class `cls`, converted in order
// (as a braced list is) so that the first bad one is the one named
// ("GeomCell: y").
std::array<int, 3> coordinatesOf(const std::string& cls, py::handle x, py::handle y, py::handle z) {
  return {int32Of(cls + ": x", x), int32Of(cls + ": y", y), int32Of(cls + ": z", z)};
}

// A wire of class W (GeomWire or a measured wire) from Python's arguments,
// converted in order so that the first bad one is the one named.
template <class W, class... Rest>
W wireOf(const std::string& cls, py::handle ident, py::handle x, py::handle y, py::handle z,
         Rest&&... rest) {
  const int i = int32Of(cls + ": ident", ident);
  const auto [cx, cy, cz] = coordinatesOf(cls, x, y, z);
  return W(i, cx, cy, cz, std::forward<Rest>(rest)...);
}

// The constructor W(ident, x, y, z) of the wire class that `cls` binds.
template <class W, class PyClass>
void wireConstructor(PyClass& cls) {
  cls.def(py::init([name = nameOf(cls)](py::handle ident, py::handle x, py::handle y,
                                        py::handle z) { return wireOf<W>(name, ident, x, y, z); }),
          py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"));
}

// A copy of one of the library's sets, which Python sees as a list.
template <class Set>
std::vector<typename Set::value_type> listOf(const Set& set) {
  return {set.begin(), set.end()};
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

// A Tiling's current result, held for as long as a call reads it: Python
// code that the call's conversions may run (a finalizer, another thread)
// can give the Tiling a new result, which must not free the one being read.
struct HeldResult {
  py::object owner;  // a TilingResult
  const TilingResult& result;

  explicit HeldResult(const PyTiling& t)
      : owner(t.result), result(owner.cast<const TilingResult&>()) {}

  // Cell `c` of the result as a GeomCell object that keeps the result alive.
  [[nodiscard]] py::object cellObject(const GeomCell& c) const {
    return py::cast(&c, py::return_value_policy::reference_internal, owner);
  }
};

}  // namespace

VELMORA_PYTHON_INITIALISED_ONLY(PyTiling)

namespace {

// The three lists of one CreateCell over `into`'s copies of their wires.
std::array<WireList, 3> copiedLists(const py::sequence* lists[3], TilingResult& into) {
  std::vector<std::pair<const GeomWire*, py::handle>> given[3];
  std::vector<std::pair<const GeomWire*, py::handle>> all;
  for (int l = 0; l < 3; ++l) {
    for (const py::handle item : *lists[l]) {
      if (!py::isinstance<GeomWire>(item)) {
        throw py::type_error(std::string("CreateCell: ") + kTilingListNames[l] + "[" +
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

// One of the tiling's point maps (`get` names it) as a dict of lists of
// (x, y, z).
template <const Tiling::PointMap& (Tiling::*get)() const>
py::dict pointMap(const PyTiling& t) {
  const HeldResult held(t);
  py::dict out;
  for (const auto& [key, points] : (held.result.tiling.*get)()) {
    py::list list;
    for (const Coordinates& p : points) {
      list.append(tupleOf(p));
    }
    out[py::int_(key)] = list;
  }
  return out;
}

// The steps after the first list's rows that velmora.tile and velmora.cells
// count for the caller's progress: one per part written, of the parts that
// `workers` threads cut the n rows into, none for one part.
std::size_t writeSteps(std::size_t n, unsigned workers) {
  const std::size_t parts = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(n, 1));
  return parts > 1 ? std::min<std::size_t>(parts, 1024) : 0;
}

// The tiling behind velmora.tile: rows already checked (int32, shape (n, 3)),
// and copied into wires before the GIL is released. One part of the first
// list per thread, written in place (tileArrays in parts); Ctrl-C stops it,
// and `progress` (None or a callable) sees the first list's rows probed,
// then the parts written, as one count.
py::object tileRows(const Rows& first, const Rows& second, const Rows& third, unsigned workers,
                    const py::object& progress) {
  const RowWires rows(first, second, third);
  const WireList* const lists = rows.lists;
  const std::size_t n = lists[0].size();
  const std::size_t steps = writeSteps(n, workers);
  const std::size_t total = n + steps;
  TilingArrays arrays;
  python::runInterruptibly(
      [&](const ProgressHook& hook) {
        arrays = tileArrays(GeomDataSource(), lists[0], lists[1], lists[2], workers,
                            executorOnThreads(workers), hook);
      },
      progress,
      [&](const Progress& p) {
        // The parts written, of however many the library cut, as `steps`.
        const bool tiling = std::string(p.phase) == "tile";
        const std::size_t written = p.total == 0 ? 0 : p.done * steps / p.total;
        return std::pair<std::size_t, std::size_t>{tiling ? p.done : n + written, total};
      });
  return python::resultOf(std::move(arrays));
}

// The cells behind velmora.cells: rows as for tileRows, the cells alone
// (tileCells in parts), as an int32 array of shape (c, 3) that owns the
// library's vector of them, and is the caller's alone (so writable).
py::array cellsRows(const Rows& first, const Rows& second, const Rows& third, unsigned workers,
                    const py::object& progress) {
  const RowWires rows(first, second, third);
  const WireList* const lists = rows.lists;
  const std::size_t n = lists[0].size();
  const std::size_t total = n + writeSteps(n, workers);
  auto cells = std::make_unique<Column<Coordinates>>();
  python::runInterruptibly(
      [&](const ProgressHook& hook) {
        *cells = tileCells(GeomDataSource(), lists[0], lists[1], lists[2], workers,
                           executorOnThreads(workers), hook);
      },
      progress,
      [&](const Progress& p) {
        const bool tiling = std::string(p.phase) == "tile";
        return std::pair<std::size_t, std::size_t>{tiling ? p.done : n + p.done, total};
      });
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t),
                "points are shown as three int32 values each");
  const auto count = static_cast<py::ssize_t>(cells->size());
  const auto* data = reinterpret_cast<const std::int32_t*>(cells->data());
  py::capsule keep(cells.get(), [](void* p) { delete static_cast<Column<Coordinates>*>(p); });
  cells.release();  // the capsule owns it now
  return py::array_t<std::int32_t>({count, py::ssize_t{3}}, data, keep);
}

// Tiling.CreateCell: the tiling of copies of the wires, which becomes the
// Tiling's result once it is made.
void createCell(PyTiling& self, const GeomDataSource& source, const py::sequence& first,
                const py::sequence& second, const py::sequence& third) {
  TilingResult next;
  const py::sequence* given[3] = {&first, &second, &third};
  std::array<WireList, 3> lists = copiedLists(given, next);
  python::runInterruptibly([&](const ProgressHook& hook) {
    next.tiling.CreateCell(source, std::move(lists[0]), std::move(lists[1]), std::move(lists[2]),
                           hook);
  });
  self.result = py::cast(std::move(next));
}

// Tiling.get_cells: the cells, each keeping the result alive.
py::list cellsOf(const PyTiling& self) {
  const HeldResult held(self);
  py::list out;
  for (const GeomCell& c : held.result.tiling.get_cells()) {
    out.append(held.cellObject(c));
  }
  return out;
}

// Tiling.get_cellToWires: (cell, [wire objects]) in cell order.
py::list cellToWiresOf(const PyTiling& self) {
  const HeldResult held(self);
  const TilingResult& t = held.result;
  py::list out;
  for (const GeomCell& c : t.tiling.get_cells()) {
    py::list wires;
    for (const GeomWire* w : t.tiling.get_cellToWires().at(&c)) {
      wires.append(t.wireObject(w));
    }
    out.append(py::make_tuple(held.cellObject(c), wires));
  }
  return out;
}

// Tiling.get_wireToCells: (wire object, [cell numbers]) in the map's order.
py::list wireToCellsOf(const PyTiling& self) {
  const HeldResult held(self);
  const TilingResult& t = held.result;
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
}

DataMeasureStructure record(std::vector<double> values, std::vector<int> tags) {
  return DataMeasureStructure{std::move(values), std::move(tags)};
}

void bindWire(py::module_& m) {
  py::class_<GeomWire> wireClass(m, "GeomWire", doc::GeomWire);
  int32Field(wireClass, "index", &GeomWire::index, doc::GeomWire_index);
  int32Field(wireClass, "ident", &GeomWire::ident, doc::GeomWire_ident);
  int32Field(wireClass, "x", &GeomWire::x, doc::GeomWire_x);
  int32Field(wireClass, "y", &GeomWire::y, doc::GeomWire_y);
  int32Field(wireClass, "z", &GeomWire::z, doc::GeomWire_z);
  setIndexMethod<decltype(wireClass), GeomWire>(wireClass, doc::GeomWire_set_index);
  wireConstructor<GeomWire>(wireClass);
  wireClass.def("get_coord", &tupleOf<GeomWire, &GeomWire::get_coord>, doc::GeomWire_get_coord)
      .def("is_well_formed", &GeomWire::is_well_formed, doc::GeomWire_is_well_formed)
      .def(
          "__lt__", [](const GeomWire& a, const GeomWire& b) { return a < b; }, py::arg("other"),
          doc::GeomWire_lt)
      .def("__repr__", [](const GeomWire& w) {
        return "GeomWire(ident=" + std::to_string(w.ident) + ", " + coords(w.x, w.y, w.z) +
               ", index=" + std::to_string(w.index) + ")";
      });
}

void bindSource(py::module_& m) {
  py::class_<GeomDataSource>(m, "GeomDataSource", doc::GeomDataSource)
      .def(py::init<>())
      .def("add_wire", &GeomDataSource::add_wire, py::arg("wire"), doc::GeomDataSource_add_wire)
      .def(
          "get_wires", [](const GeomDataSource& s) { return listOf(s.get_wires()); },
          doc::GeomDataSource_get_wires)
      .def(
          "wiresCrossCoord",
          [](const GeomDataSource& s, const GeomWire& a, const GeomWire& b) -> py::object {
            Coordinates p{-1, -1, -1};
            if (s.wiresCrossCoord(a, b, p)) {
              return tupleOf(p);
            }
            return py::none();
          },
          py::arg("first"), py::arg("second"), doc::GeomDataSource_wiresCrossCoord);
}

void bindRecord(py::module_& m) {
  py::class_<DataMeasureStructure>(m, "DataMeasureStructure", doc::DataMeasureStructure)
      .def(py::init(&record), py::arg("values") = std::vector<double>{},
           py::arg("tags") = std::vector<int>{})
      .def_readwrite("values", &DataMeasureStructure::values, doc::DataMeasureStructure_values)
      .def_readwrite("tags", &DataMeasureStructure::tags, doc::DataMeasureStructure_tags)
      .def("__repr__", [](const DataMeasureStructure& r) {
        return "DataMeasureStructure(" + std::to_string(r.values.size()) + " values, " +
               std::to_string(r.tags.size()) + " tags)";
      });

  m.def(
      "compareDataMeasure",
      [](const DataMeasureStructure& a, const DataMeasureStructure& b) {
        return compareDataMeasure()(a, b);
      },
      py::arg("a"), py::arg("b"), doc::compareDataMeasure);
}

void bindCells(py::module_& m) {
  py::class_<GeomCell> cell(m, "GeomCell", doc::GeomCell);
  int32Field(cell, "index", &GeomCell::index, doc::GeomCell_index);
  setIndexMethod<decltype(cell), GeomCell>(cell, doc::GeomCell_set_index);
  cell.def(py::init([](py::handle x, py::handle y, py::handle z) {
             const auto [cx, cy, cz] = coordinatesOf("GeomCell", x, y, z);
             return GeomCell(cx, cy, cz);
           }),
           py::arg("x"), py::arg("y"), py::arg("z"))
      .def_readonly("x", &GeomCell::x, doc::GeomCell_x)
      .def_readonly("y", &GeomCell::y, doc::GeomCell_y)
      .def_readonly("z", &GeomCell::z, doc::GeomCell_z)
      .def_readonly("values", &GeomCell::values, doc::GeomCell_values)
      .def_readonly("tags", &GeomCell::tags, doc::GeomCell_tags)
      .def("get_coord", &tupleOf<GeomCell, &GeomCell::get_coord>, doc::GeomCell_get_coord)
      .def("get_xwire", &tupleOf<GeomCell, &GeomCell::get_xwire>, doc::GeomCell_get_xwire)
      .def("get_ywire", &tupleOf<GeomCell, &GeomCell::get_ywire>, doc::GeomCell_get_ywire)
      .def("get_zwire", &tupleOf<GeomCell, &GeomCell::get_zwire>, doc::GeomCell_get_zwire)
      .def("InitializeCellData", &GeomCell::InitializeCellData, py::arg("record"),
           doc::GeomCell_InitializeCellData)
      .def("__repr__", [](const GeomCell& c) {
        return "GeomCell(" + coords(c.x, c.y, c.z) + ", index=" + std::to_string(c.index) + ")";
      });

  py::class_<KORVAXCell> korvax(m, "KORVAXCell", doc::KORVAXCell);
  int32Field(korvax, "ident", &KORVAXCell::ident, doc::KORVAXCell_ident);
  korvax
      .def(py::init(
               [](py::handle ident) { return KORVAXCell(int32Of("KORVAXCell: ident", ident)); }),
           py::arg("ident"))
      .def("__repr__",
           [](const KORVAXCell& c) { return "KORVAXCell(" + std::to_string(c.ident) + ")"; });
}

void bindMeasuredWires(py::module_& m) {
  py::class_<GeomComputationalWire, GeomWire> computational(m, "GeomComputationalWire",
                                                            doc::GeomComputationalWire);
  wireConstructor<GeomComputationalWire>(computational);
  computational
      .def_readonly("values", &GeomComputationalWire::values, doc::GeomComputationalWire_values)
      .def_readonly("tags", &GeomComputationalWire::tags, doc::GeomComputationalWire_tags)
      .def("InitializeWireData", &GeomComputationalWire::InitializeWireData, py::arg("record"),
           doc::GeomComputationalWire_InitializeWireData);

  py::class_<GeomPhysicalWire, GeomWire>(m, "GeomPhysicalWire", doc::GeomPhysicalWire)
      .def(py::init([](py::handle ident, py::handle x, py::handle y, py::handle z,
                       const std::vector<DataMeasureStructure>& records) {
             return wireOf<GeomPhysicalWire>("GeomPhysicalWire", ident, x, y, z, records);
           }),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"),
           py::arg("records") = std::vector<DataMeasureStructure>{})
      .def(
          "get_dataSet", [](const GeomPhysicalWire& w) { return listOf(w.get_dataSet()); },
          doc::GeomPhysicalWire_get_dataSet)
      .def("addWireDataSet", &GeomPhysicalWire::addWireDataSet, py::arg("records"),
           doc::GeomPhysicalWire_addWireDataSet)
      .def("InitializeWireDataSet", &GeomPhysicalWire::InitializeWireDataSet, py::arg("records"),
           doc::GeomPhysicalWire_InitializeWireDataSet)
      .def("addSingleWireData", &GeomPhysicalWire::addSingleWireData, py::arg("record"),
           doc::GeomPhysicalWire_addSingleWireData);
}

void bindTiling(py::module_& m) {
  py::class_<TilingResult>(m, "_TilingResult", "One result of Tiling.CreateCell.");

  py::class_<PyTiling>(m, "Tiling", doc::Tiling)
      .def(py::init([] { return PyTiling{py::cast(TilingResult())}; }))
      .def("CreateCell", &createCell, py::arg("source"), py::arg("first"), py::arg("second"),
           py::arg("third"), doc::Tiling_CreateCell)
      .def("get_firstWirePoints", &pointMap<&Tiling::get_firstWirePoints>,
           doc::Tiling_get_firstWirePoints)
      .def("get_secondWirePoints", &pointMap<&Tiling::get_secondWirePoints>,
           doc::Tiling_get_secondWirePoints)
      .def("get_thirdWirePoints", &pointMap<&Tiling::get_thirdWirePoints>,
           doc::Tiling_get_thirdWirePoints)
      .def("get_cells", &cellsOf, doc::Tiling_get_cells)
      .def("get_cellToWires", &cellToWiresOf, doc::Tiling_get_cellToWires)
      .def("get_wireToCells", &wireToCellsOf, doc::Tiling_get_wireToCells)
      .def("__repr__", [](const PyTiling& t) {
        return "Tiling(" + std::to_string(t.get().tiling.get_cells().size()) + " cells)";
      });
}

}  // namespace

PYBIND11_MODULE(_velmora, m) {
  m.doc() = doc::module;
  m.attr("__version__") = VELMORA_VERSION;
  bindWire(m);
  bindSource(m);
  bindRecord(m);
  bindCells(m);
  bindMeasuredWires(m);
  bindTiling(m);
  python::bindResults(m);
  python::bindParts(m);
  python::bindStoreKernels(m);
  for (const char* name : {"GeomWire", "GeomDataSource", "DataMeasureStructure", "GeomCell",
                           "KORVAXCell", "GeomComputationalWire", "GeomPhysicalWire",
                           "_TilingResult", "Tiling", "TileResult", "ListResult"}) {
    python::pickleFromProtocol2(m.attr(name));
  }
  m.def("_join", &python::joinResults, py::arg("results"), py::arg("workers"),
        py::arg("progress") = py::none(),
        "The join of TileResults behind velmora.join; results checked by the caller.");
  m.def("_cells", &cellsRows, py::arg("first"), py::arg("second"), py::arg("third"),
        py::arg("workers"), py::arg("progress") = py::none(),
        "The cells behind velmora.cells; rows checked by the caller.");
  m.def("_tile", &tileRows, py::arg("first"), py::arg("second"), py::arg("third"),
        py::arg("workers"), py::arg("progress") = py::none(),
        "The array tiling behind velmora.tile; rows checked by the caller.");
}
