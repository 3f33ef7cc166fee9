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
#include "Parts.h"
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
void setIndexMethod(PyClass& cls, const char* doc) {
  const std::string where = cls.attr("__name__").template cast<std::string>() + ".set_index: index";
  cls.def(
      "set_index", [where](T& self, py::handle i) { return self.set_index(int32Of(where, i)); },
      py::arg("index"), doc);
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
// and copied into wires before the GIL is released. One part of the first
// list per thread, written in place (tileArrays in parts); Ctrl-C stops it,
// and `progress` (None or a callable) sees the first list's rows probed,
// then the parts written, as one count.
py::object tileRows(const Rows& first, const Rows& second, const Rows& third, unsigned workers,
                    const py::object& progress) {
  const RowWires rows(first, second, third);
  const WireList* const lists = rows.lists;
  const std::size_t n = lists[0].size();
  const std::size_t parts = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(n, 1));
  const std::size_t steps = parts > 1 ? std::min<std::size_t>(parts, 1024) : 0;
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
  const std::size_t parts = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(n, 1));
  const std::size_t total = n + (parts > 1 ? std::min<std::size_t>(parts, 1024) : 0);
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

// The docstrings, in numpydoc form. Those of classes and properties begin
// and end with a newline; those of functions and methods do neither, since
// pybind11 puts the signature line and a blank line before them and a
// newline after. Every Examples section is a doctest.

constexpr const char* kModuleDoc =
    "Compiled part of velmora: the library's classes and the array tiling.";

constexpr const char* kGeomWireDoc = R"doc(
GeomWire(ident, x, y, z)

One straight wire of the integer lattice.

A wire is well-formed when exactly one coordinate is 0, its axis (an
x-wire has x == 0), and the other two are positive. Any other wire is
ill-formed: a valid object that crosses nothing and that a
GeomDataSource never stores. Two well-formed wires with the same
coordinates are the same lattice wire; ``index`` and ``ident`` play no
part in that. An object made by ``__new__`` without ``__init__`` refuses
every use with TypeError.

Parameters
----------
ident : int
    The caller's number for the wire; the library never reads it.
x, y, z : int
    The coordinates: any signed 32-bit integers, ill-formed ones
    included.

Raises
------
TypeError
    When an argument is not an integer (Python's or numpy's; a bool is
    not one), naming the argument.
OverflowError
    When an argument lies outside the signed 32-bit range, naming it.

See Also
--------
GeomDataSource.wiresCrossCoord : Where two wires cross.
tile : Wires given as integer arrays, for bulk work.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w
GeomWire(ident=1, (0, 2, 3), index=0)
>>> w.is_well_formed(), GeomWire(2, 0, 0, 3).is_well_formed()
(True, False)
>>> GeomWire(1, 2**31, 2, 3)
Traceback (most recent call last):
    ...
OverflowError: GeomWire: x = 2147483648 lies outside the signed 32-bit range
)doc";

constexpr const char* kGeomWireIndexDoc = R"doc(
The caller's number for the wire, 0 until set.

The library never reads it: it plays no part in the wire order or in
which lattice wire this is. Setting it takes any signed 32-bit integer
(OverflowError outside that range, TypeError for anything but an
integer).

See Also
--------
GeomWire.set_index : Set it and return it.
GeomWire.ident : The number given at construction.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w.index
0
>>> w.index = 4
>>> w
GeomWire(ident=1, (0, 2, 3), index=4)
)doc";

constexpr const char* kGeomWireIdentDoc = R"doc(
The number given at construction.

The library never reads it: two wires with the same coordinates are the
same lattice wire whatever their ``ident``. Setting it takes any signed
32-bit integer (OverflowError outside that range, TypeError for anything
but an integer).

See Also
--------
GeomWire.index : The caller's other number.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(7, 0, 2, 3).ident
7
)doc";

constexpr const char* kGeomWireXDoc = R"doc(
The coordinate along x; 0 for an x-wire.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer); the wire may become
ill-formed.

See Also
--------
GeomWire.get_coord : All three coordinates.
GeomWire.is_well_formed : Whether the coordinates form a wire.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w.x
0
>>> w.x = 5
>>> w.is_well_formed()
False
)doc";

constexpr const char* kGeomWireYDoc = R"doc(
The coordinate along y; 0 for a y-wire.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer); the wire may become
ill-formed.

See Also
--------
GeomWire.get_coord : All three coordinates.
GeomWire.is_well_formed : Whether the coordinates form a wire.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 5, 0, 3).y
0
)doc";

constexpr const char* kGeomWireZDoc = R"doc(
The coordinate along z; 0 for a z-wire.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer); the wire may become
ill-formed.

See Also
--------
GeomWire.get_coord : All three coordinates.
GeomWire.is_well_formed : Whether the coordinates form a wire.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3).z
3
)doc";

constexpr const char* kGeomWireSetIndexDoc =
    R"doc(Store ``index`` as the wire's ``index`` and return it.

The earlier value is replaced; nothing else changes.

Parameters
----------
index : int
    The new number, a signed 32-bit integer.

Returns
-------
int
    ``index``.

Raises
------
TypeError
    When ``index`` is not an integer (a bool is not one).
OverflowError
    When ``index`` lies outside the signed 32-bit range.

See Also
--------
GeomWire.index : The number, read and written as an attribute.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w.set_index(5)
5
>>> w.index
5)doc";

constexpr const char* kGeomWireGetCoordDoc = R"doc(Return the coordinates (x, y, z).

The tuple is a copy: changing the wire later does not change it.

Returns
-------
tuple of int
    ``(x, y, z)``.

See Also
--------
GeomWire.x : One coordinate, writable.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3).get_coord()
(0, 2, 3))doc";

constexpr const char* kGeomWireIsWellFormedDoc = R"doc(Tell whether the wire is well-formed.

A wire is well-formed when exactly one coordinate is 0 and the other two
are positive. An ill-formed wire crosses nothing, is never stored by a
GeomDataSource, and is equivalent to every wire in the wire order.

Returns
-------
bool
    True for a well-formed wire.

See Also
--------
GeomWire.__lt__ : The wire order, defined on well-formed wires.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3).is_well_formed()
True
>>> [GeomWire(1, *c).is_well_formed() for c in [(0, 0, 3), (0, -2, 3), (1, 2, 3)]]
[False, False, False])doc";

constexpr const char* kGeomWireLtDoc =
    R"doc(Tell whether this wire orders strictly before ``other``.

The wire order reads only the coordinates: x-wires before y-wires before
z-wires; x-wires by (z, y), y-wires by (z, x), z-wires by (y, x). It is
False when either wire is ill-formed, so it is a strict weak ordering
over well-formed wires only: sort only those.

Parameters
----------
other : GeomWire
    The wire to compare with.

Returns
-------
bool
    True when both wires are well-formed and this one comes first.

See Also
--------
GeomWire.is_well_formed : Whether a wire takes part in the order.
GeomDataSource.get_wires : Wires kept in this order.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3) < GeomWire(2, 5, 0, 3)
True
>>> GeomWire(2, 5, 0, 3) < GeomWire(1, 0, 2, 3)
False
>>> GeomWire(1, 0, 2, 3) < GeomWire(3, -1, 0, 3)
False)doc";

constexpr const char* kGeomDataSourceDoc = R"doc(
GeomDataSource()

A registry of wires in the wire order, and the crossing test.

The registry holds only well-formed wires, at most one per lattice wire,
each a copy of the first wire offered for it. The crossing test reads
only the two wires it is given, never the registry: every
GeomDataSource, empty or not, gives the same answer. An object made by
``__new__`` without ``__init__`` refuses every use with TypeError.

See Also
--------
GeomWire : The wires it holds.
Tiling.CreateCell : Probes lists of wires with this crossing test.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> source.add_wire(GeomWire(1, 0, 2, 3))
>>> source.get_wires()
[GeomWire(ident=1, (0, 2, 3), index=0)]
>>> source.wiresCrossCoord(GeomWire(1, 0, 2, 3), GeomWire(2, 5, 0, 3))
(5, 2, 3)
)doc";

constexpr const char* kAddWireDoc =
    R"doc(Store a copy of ``wire`` unless it is ill-formed or already held.

When the registry holds the same lattice wire already, nothing is stored
and the wire held keeps its own ``ident`` and ``index``. An ill-formed
wire is never stored. Nothing tells which happened: compare
``len(get_wires())`` when it matters. ``wire`` is only read.

Parameters
----------
wire : GeomWire
    The wire offered.

Raises
------
MemoryError
    When storage runs out; the registry is then unchanged.

See Also
--------
GeomDataSource.get_wires : The wires stored.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> source.add_wire(GeomWire(1, 0, 2, 3))
>>> source.add_wire(GeomWire(2, 0, 2, 3))  # the same lattice wire
>>> source.add_wire(GeomWire(3, 1, 2, 3))  # ill-formed
>>> source.get_wires()
[GeomWire(ident=1, (0, 2, 3), index=0)])doc";

constexpr const char* kGetWiresDoc = R"doc(Return copies of the stored wires, in the wire order.

Changing a copy changes nothing in the registry.

Returns
-------
list of GeomWire
    The wires, x-wires by (z, y), then y-wires by (z, x), then z-wires by
    (y, x).

See Also
--------
GeomDataSource.add_wire : Offer a wire.
GeomWire.__lt__ : The wire order.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> for w in [GeomWire(1, 5, 0, 3), GeomWire(2, 0, 2, 3)]:
...     source.add_wire(w)
>>> source.get_wires()
[GeomWire(ident=2, (0, 2, 3), index=0), GeomWire(ident=1, (5, 0, 3), index=0)])doc";

constexpr const char* kWiresCrossCoordDoc =
    R"doc(Return the lattice point where two wires cross, or None.

Two wires cross when both are well-formed, their axes differ, and they
stand at the same value on the third axis; the point is then the
component-wise maximum of their coordinates, every component positive.
The test is symmetric and reads only the two wires.

Parameters
----------
first, second : GeomWire
    The two wires.

Returns
-------
tuple of int or None
    The crossing point ``(x, y, z)``, or None when the wires do not
    cross (same axis, different third coordinate, or either ill-formed).

See Also
--------
Tiling.CreateCell : The test over lists of wires.
tile : The same test over integer arrays.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> a, b = GeomWire(1, 0, 2, 3), GeomWire(2, 5, 0, 3)
>>> source.wiresCrossCoord(a, b), source.wiresCrossCoord(b, a)
((5, 2, 3), (5, 2, 3))
>>> print(source.wiresCrossCoord(a, GeomWire(3, 0, 7, 3)))
None)doc";

constexpr const char* kDataMeasureStructureDoc = R"doc(
DataMeasureStructure(values=(), tags=())

A measurement record: real values, the first its key, and integer tags.

Either part may be empty and their lengths are independent. Only the
first value takes part in ordering (see ``compareDataMeasure``); a
record whose values are empty or start with NaN has no usable key. An
object made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

Parameters
----------
values : sequence of float, optional
    The real values; any sequence or numpy array of numbers.
tags : sequence of int, optional
    The integer tags; any sequence or numpy array of integers.

Raises
------
TypeError
    When ``values`` or ``tags`` is not a sequence of numbers of the kind
    named.

See Also
--------
compareDataMeasure : The order of records by key.
GeomPhysicalWire : A wire holding records by key.

Examples
--------
>>> from velmora import DataMeasureStructure
>>> r = DataMeasureStructure([2.5, 1.0], [7])
>>> r
DataMeasureStructure(2 values, 1 tags)
>>> r.values, r.tags
([2.5, 1.0], [7])
)doc";

constexpr const char* kRecordValuesDoc = R"doc(
The real values; the first one is the record's key.

Reading gives a new list each time, so appending to it changes nothing:
assign a whole sequence to change the record.

See Also
--------
DataMeasureStructure.tags : The integer tags.
compareDataMeasure : The order by the first value.

Examples
--------
>>> from velmora import DataMeasureStructure
>>> r = DataMeasureStructure([2.5])
>>> r.values.append(1.0)
>>> r.values
[2.5]
>>> r.values = [3.0, 1.0]
>>> r.values
[3.0, 1.0]
)doc";

constexpr const char* kRecordTagsDoc = R"doc(
The integer tags; never part of the order.

Reading gives a new list each time, so appending to it changes nothing:
assign a whole sequence to change the record.

See Also
--------
DataMeasureStructure.values : The real values.

Examples
--------
>>> from velmora import DataMeasureStructure
>>> r = DataMeasureStructure(tags=[1, 2])
>>> r.tags = [4]
>>> r.tags
[4]
)doc";

constexpr const char* kCompareDataMeasureDoc =
    R"doc(Tell whether record ``a`` orders strictly before record ``b`` by key.

The key is the first value. The result is False when either record has
no values or either key is NaN; +0.0 and -0.0 are equal. Tags and later
values are ignored. So a record without a usable key is equivalent to every
record; over records with one, this is a strict weak ordering.

Parameters
----------
a, b : DataMeasureStructure
    The records compared.

Returns
-------
bool
    True when both have values and ``a``'s first value is less than
    ``b``'s.

See Also
--------
GeomPhysicalWire.get_dataSet : Records kept in this order.

Examples
--------
>>> from velmora import DataMeasureStructure, compareDataMeasure
>>> one, two = DataMeasureStructure([1.0]), DataMeasureStructure([2.0, -5.0])
>>> compareDataMeasure(one, two), compareDataMeasure(two, one)
(True, False)
>>> compareDataMeasure(DataMeasureStructure(), two)
False
>>> compareDataMeasure(DataMeasureStructure([float("nan")]), two)
False)doc";

constexpr const char* kGeomCellDoc = R"doc(
GeomCell(x, y, z)

The record of one lattice point, with a measurement record's data.

Any signed 32-bit coordinates are taken, zero and negative ones included,
and returned unchanged; the library reads none of them back. ``index``
is the caller's number (a Tiling sets it to the cell's position);
``values`` and ``tags`` are empty until ``InitializeCellData``. An object
made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

Parameters
----------
x, y, z : int
    The coordinates.

Raises
------
TypeError
    When an argument is not an integer (a bool is not one), naming it.
OverflowError
    When an argument lies outside the signed 32-bit range, naming it.

See Also
--------
Tiling.get_cells : The cells of a tiling.
TileResult.cells : The cells of a tiling, as an array.

Examples
--------
>>> from velmora import GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c
GeomCell((5, 2, 3), index=0)
>>> c.get_xwire(), c.get_ywire(), c.get_zwire()
((0, 2, 3), (5, 0, 3), (5, 2, 0))
)doc";

constexpr const char* kGeomCellIndexDoc = R"doc(
The caller's number for the cell, 0 until set.

A Tiling sets it to the cell's position in ``get_cells()``. Setting it
takes any signed 32-bit integer (OverflowError outside that range,
TypeError for anything but an integer).

See Also
--------
GeomCell.set_index : Set it and return it.

Examples
--------
>>> from velmora import GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.index = 2
>>> c
GeomCell((5, 2, 3), index=2)
)doc";

constexpr const char* kGeomCellSetIndexDoc =
    R"doc(Store ``index`` as the cell's ``index`` and return it.

The earlier value is replaced; nothing else changes.

Parameters
----------
index : int
    The new number, a signed 32-bit integer.

Returns
-------
int
    ``index``.

Raises
------
TypeError
    When ``index`` is not an integer (a bool is not one).
OverflowError
    When ``index`` lies outside the signed 32-bit range.

See Also
--------
GeomCell.index : The number, read and written as an attribute.

Examples
--------
>>> from velmora import GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.set_index(3)
3
>>> c.index
3)doc";

constexpr const char* kGeomCellXDoc = R"doc(
The coordinate along x, read-only.

Any signed 32-bit value given at construction, unchanged.

See Also
--------
GeomCell.get_coord : All three coordinates.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).x
5
)doc";

constexpr const char* kGeomCellYDoc = R"doc(
The coordinate along y, read-only.

Any signed 32-bit value given at construction, unchanged.

See Also
--------
GeomCell.get_coord : All three coordinates.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).y
2
)doc";

constexpr const char* kGeomCellZDoc = R"doc(
The coordinate along z, read-only.

Any signed 32-bit value given at construction, unchanged.

See Also
--------
GeomCell.get_coord : All three coordinates.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).z
3
)doc";

constexpr const char* kGeomCellValuesDoc = R"doc(
The values of the last record given, read-only.

Empty until ``InitializeCellData``, which replaces them; each read gives
a new list.

See Also
--------
GeomCell.InitializeCellData : Replace values and tags.
GeomCell.tags : The tags of the same record.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.values
[]
>>> c.InitializeCellData(DataMeasureStructure([2.5], [7, 8]))
2
>>> c.values
[2.5]
)doc";

constexpr const char* kGeomCellTagsDoc = R"doc(
The tags of the last record given, read-only.

Empty until ``InitializeCellData``, which replaces them; each read gives
a new list.

See Also
--------
GeomCell.InitializeCellData : Replace values and tags.
GeomCell.values : The values of the same record.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.InitializeCellData(DataMeasureStructure([2.5], [7, 8]))
2
>>> c.tags
[7, 8]
)doc";

constexpr const char* kGeomCellGetCoordDoc = R"doc(Return the cell's coordinates (x, y, z).

The values given at construction, unchanged, whatever their sign.

Returns
-------
tuple of int
    ``(x, y, z)``.

See Also
--------
GeomCell.get_xwire : The wire along x through the cell.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, -2, 0).get_coord()
(5, -2, 0))doc";

constexpr const char* kGetXwireDoc =
    R"doc(Return the coordinates of the wire along x through the cell: (0, y, z).

For a cell whose coordinates are all positive, the three wires through
it are well-formed and any two cross exactly at the cell; otherwise the
result may be ill-formed.

Returns
-------
tuple of int
    ``(0, y, z)``.

See Also
--------
GeomCell.get_ywire : The wire along y.
GeomCell.get_zwire : The wire along z.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).get_xwire()
(0, 2, 3))doc";

constexpr const char* kGetYwireDoc =
    R"doc(Return the coordinates of the wire along y through the cell: (x, 0, z).

For a cell whose coordinates are all positive the result is a
well-formed wire; otherwise it may be ill-formed (for (0, 5, 6) it is
(0, 0, 6)).

Returns
-------
tuple of int
    ``(x, 0, z)``.

See Also
--------
GeomCell.get_xwire : The wire along x.
GeomCell.get_zwire : The wire along z.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).get_ywire(), GeomCell(0, 5, 6).get_ywire()
((5, 0, 3), (0, 0, 6)))doc";

constexpr const char* kGetZwireDoc =
    R"doc(Return the coordinates of the wire along z through the cell: (x, y, 0).

For a cell whose coordinates are all positive the result is a
well-formed wire; otherwise it may be ill-formed.

Returns
-------
tuple of int
    ``(x, y, 0)``.

See Also
--------
GeomCell.get_xwire : The wire along x.
GeomCell.get_ywire : The wire along y.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).get_zwire()
(5, 2, 0))doc";

constexpr const char* kInitializeCellDataDoc =
    R"doc(Replace the cell's values and tags with those of ``record``.

Nothing of an earlier record remains; ``record`` itself is copied, not
changed.

Parameters
----------
record : DataMeasureStructure
    The record whose values and tags the cell takes.

Returns
-------
int
    The number of tags now held, whatever the values hold.

See Also
--------
GeomCell.values : The values taken.
GeomCell.tags : The tags taken.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.InitializeCellData(DataMeasureStructure([1.0, 2.0], [4]))
1
>>> c.values, c.tags
([1.0, 2.0], [4]))doc";

constexpr const char* kKorvaxCellDoc = R"doc(
KORVAXCell(ident)

A minimal cell record holding one integer.

The library never reads it. An object made by ``__new__`` without
``__init__`` refuses every use with TypeError.

Parameters
----------
ident : int
    The integer held, signed 32-bit.

Raises
------
TypeError
    When ``ident`` is not an integer (a bool is not one).
OverflowError
    When ``ident`` lies outside the signed 32-bit range.

See Also
--------
GeomCell : The record of a lattice point.

Examples
--------
>>> from velmora import KORVAXCell
>>> KORVAXCell(7)
KORVAXCell(7)
)doc";

constexpr const char* kKorvaxIdentDoc = R"doc(
The integer given at construction.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer).

See Also
--------
KORVAXCell : The record that holds it.

Examples
--------
>>> from velmora import KORVAXCell
>>> c = KORVAXCell(7)
>>> c.ident = -1
>>> c.ident
-1
)doc";

constexpr const char* kComputationalWireDoc = R"doc(
GeomComputationalWire(ident, x, y, z)

A wire carrying one measurement record.

The wire part behaves exactly as a GeomWire (it is one, and tiles as
one); ``values`` and ``tags`` are empty until ``InitializeWireData``. An
object made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

Parameters
----------
ident : int
    The caller's number for the wire; the library never reads it.
x, y, z : int
    The coordinates, signed 32-bit, ill-formed ones included.

Raises
------
TypeError
    When an argument is not an integer (a bool is not one), naming it.
OverflowError
    When an argument lies outside the signed 32-bit range, naming it.

See Also
--------
GeomWire : The wire part.
GeomPhysicalWire : A wire carrying many records, by key.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomComputationalWire
>>> w = GeomComputationalWire(1, 0, 2, 3)
>>> w.InitializeWireData(DataMeasureStructure([2.5], [7]))
1
>>> w.get_coord(), w.values, w.tags
((0, 2, 3), [2.5], [7])
)doc";

constexpr const char* kComputationalValuesDoc = R"doc(
The values of the last record given, read-only.

Empty until ``InitializeWireData``, which replaces them; each read gives
a new list.

See Also
--------
GeomComputationalWire.InitializeWireData : Replace values and tags.

Examples
--------
>>> from velmora import GeomComputationalWire
>>> GeomComputationalWire(1, 0, 2, 3).values
[]
)doc";

constexpr const char* kComputationalTagsDoc = R"doc(
The tags of the last record given, read-only.

Empty until ``InitializeWireData``, which replaces them; each read gives
a new list.

See Also
--------
GeomComputationalWire.InitializeWireData : Replace values and tags.

Examples
--------
>>> from velmora import GeomComputationalWire
>>> GeomComputationalWire(1, 0, 2, 3).tags
[]
)doc";

constexpr const char* kInitializeWireDataDoc =
    R"doc(Replace the wire's values and tags with those of ``record``.

Nothing of an earlier record remains; ``record`` itself is copied, not
changed. The coordinates, ``ident`` and ``index`` stay as they are.

Parameters
----------
record : DataMeasureStructure
    The record whose values and tags the wire takes.

Returns
-------
int
    The number of tags now held, whatever the values hold.

See Also
--------
GeomComputationalWire.values : The values taken.
GeomComputationalWire.tags : The tags taken.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomComputationalWire
>>> w = GeomComputationalWire(1, 0, 2, 3)
>>> w.InitializeWireData(DataMeasureStructure([1.0], [4, 5]))
2
>>> w.InitializeWireData(DataMeasureStructure([3.0]))
0
>>> w.values, w.tags
([3.0], []))doc";

constexpr const char* kPhysicalWireDoc = R"doc(
GeomPhysicalWire(ident, x, y, z, records=())

A wire carrying a set of measurement records, ordered by key, one per key.

The key of a record is its first value. A record without a usable key
(no values, or a first value that is NaN) is passed over, and of records
with equal keys the first offered stays; the counts that the adding
methods return are of records offered, not stored. The wire part
behaves exactly as a GeomWire. An object made by ``__new__`` without
``__init__`` refuses every use with TypeError.

Parameters
----------
ident : int
    The caller's number for the wire; the library never reads it.
x, y, z : int
    The coordinates, signed 32-bit, ill-formed ones included.
records : sequence of DataMeasureStructure, optional
    The records offered, in order, as ``InitializeWireDataSet`` takes
    them.

Raises
------
TypeError
    When a coordinate or ``ident`` is not an integer, naming it, or
    ``records`` holds something other than records.
OverflowError
    When a coordinate or ``ident`` lies outside the signed 32-bit range,
    naming it.

See Also
--------
compareDataMeasure : The order of the records.
GeomComputationalWire : A wire carrying one record.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([2.0]), R([1.0]), R([2.0, 9.0]), R()])
>>> [r.values for r in w.get_dataSet()]
[[1.0], [2.0]]
)doc";

constexpr const char* kGetDataSetDoc =
    R"doc(Return copies of the stored records, in ascending key order.

Changing a copy changes nothing on the wire.

Returns
-------
list of DataMeasureStructure
    The records, one per key.

See Also
--------
GeomPhysicalWire.addWireDataSet : Offer records.
compareDataMeasure : The order by key.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([3.0], [1]), R([-1.0])])
>>> w.get_dataSet()
[DataMeasureStructure(1 values, 0 tags), DataMeasureStructure(1 values, 1 tags)])doc";

constexpr const char* kAddWireDataSetDoc =
    R"doc(Offer each record of ``records``, in order, to the wire's set.

A record is stored unless it has no usable key or the set holds its key
already. The records stored before stay.

Parameters
----------
records : sequence of DataMeasureStructure
    The records offered.

Returns
-------
int
    The number of records offered, ``len(records)`` (capped at
    2147483647), not the number stored.

Raises
------
MemoryError
    When storage runs out; the records stored before the failing one
    stay.

See Also
--------
GeomPhysicalWire.InitializeWireDataSet : Replace the set instead.
GeomPhysicalWire.addSingleWireData : Offer one record.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([2.0])])
>>> w.addWireDataSet([R([1.0]), R([2.0]), R([float("nan")])])
3
>>> [r.values for r in w.get_dataSet()]
[[1.0], [2.0]])doc";

constexpr const char* kInitializeWireDataSetDoc =
    R"doc(Replace the wire's set with the records of ``records`` that are accepted.

The records are offered in order to an empty set, as
``addWireDataSet`` offers them; nothing of the earlier set remains.

Parameters
----------
records : sequence of DataMeasureStructure
    The records offered.

Returns
-------
int
    The number of records offered, as ``addWireDataSet`` counts.

Raises
------
MemoryError
    When storage runs out; the wire then keeps its earlier records.

See Also
--------
GeomPhysicalWire.addWireDataSet : Add to the set instead.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([2.0])])
>>> w.InitializeWireDataSet([R([9.0]), R([9.0], [1])])
2
>>> [r.values for r in w.get_dataSet()]
[[9.0]])doc";

constexpr const char* kAddSingleWireDataDoc = R"doc(Offer one record to the wire's set.

It is stored unless it has no usable key or the set holds its key
already.

Parameters
----------
record : DataMeasureStructure
    The record offered.

Returns
-------
int
    1, whether or not the record was stored.

Raises
------
MemoryError
    When storage runs out; the set is then unchanged.

See Also
--------
GeomPhysicalWire.addWireDataSet : Offer several records.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3)
>>> w.addSingleWireData(R([1.0])), w.addSingleWireData(R())
(1, 1)
>>> len(w.get_dataSet())
1)doc";

constexpr const char* kTilingDoc = R"doc(
Tiling()

The tiling stage over wire objects: crossing points, cells and wires.

``CreateCell`` probes every wire of a first list against every wire of a
second and of a third list, and the result stays until the next call.
The result holds the wire objects it names; each cell handed out keeps
its result alive, so cells stay valid after a later ``CreateCell``. An
object made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

See Also
--------
tile : The same tiling over integer arrays, in array form and faster.
GeomDataSource.wiresCrossCoord : The crossing rule.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> first = [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)]
>>> second = [GeomWire(10, 1, 0, 1), GeomWire(11, 2, 0, 1)]
>>> third = [GeomWire(20, 1, 1, 0)]
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), first, second, third)
>>> t
Tiling(4 cells)
>>> t.get_firstWirePoints()
{0: [(1, 1, 1), (2, 1, 1)], 1: [(1, 2, 1), (2, 2, 1)]}
)doc";

constexpr const char* kCreateCellDoc =
    R"doc(Probe every wire of ``first`` against those of ``second`` and ``third``.

For each wire of ``first`` in order, the call tests it against every
wire of ``second`` in order, then of ``third``, by the rule of
``source.wiresCrossCoord``, and replaces the whole previous result with
what it finds. Second- and third-list wires are never tested against
each other; ill-formed wires simply cross nothing; an empty ``first``
gives an empty result. The wires are copied before the GIL is released:
another thread changing a wire object during the call changes nothing
it reads (the result shows the values copied), and the result names the
objects given.

Parameters
----------
source : GeomDataSource
    Whose crossing test decides; its stored wires are not read.
first, second, third : sequence of GeomWire
    The wire lists; any GeomWire, subclasses included.

Raises
------
TypeError
    When an element is not a GeomWire, naming the list and position.
MemoryError
    When storage runs out; the previous result is then kept.
KeyboardInterrupt
    On Ctrl-C (SIGINT) during the call, soon after it; the previous
    result is then kept.

See Also
--------
Tiling.get_cells : The cells found.
tile : The same tiling over integer arrays.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 2, 3)], [GeomWire(1, 5, 0, 3)], [])
>>> t.get_cells()
[GeomCell((5, 2, 3), index=0)]
>>> t.CreateCell(GeomDataSource(), [1], [], [])
Traceback (most recent call last):
    ...
TypeError: CreateCell: first[0] is a int, not a GeomWire)doc";

constexpr const char* kFirstWirePointsDoc =
    R"doc(Return the crossing points of each first-list wire.

The points of ``first[i]`` are its crossings with the second-list wires
in list order (a repeat wherever two of them give the same point), then
those with the third-list wires in list order that the list does not
hold yet.

Returns
-------
dict of int to list of tuple
    For each position ``i`` of ``first`` that has a crossing, its points
    ``(x, y, z)``; positions without one have no key.

See Also
--------
Tiling.get_secondWirePoints : The points of the second list.
ListResult.points_of : The same points, from ``tile``.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> first = [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 9, 9)]
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), first, [GeomWire(10, 1, 0, 1)], [GeomWire(20, 1, 1, 0)])
>>> t.get_firstWirePoints()
{0: [(1, 1, 1)]})doc";

constexpr const char* kSecondWirePointsDoc =
    R"doc(Return the crossing points of each second-list wire.

The points of ``second[j]`` are its crossings with the first-list wires,
in first-list order, repeats included.

Returns
-------
dict of int to list of tuple
    For each position ``j`` of ``second`` that has a crossing, its
    points ``(x, y, z)``; positions without one have no key.

See Also
--------
Tiling.get_firstWirePoints : The points of the first list.
Tiling.get_thirdWirePoints : The points of the third list.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> first = [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)]
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), first, [GeomWire(9, 9, 9, 0), GeomWire(10, 1, 0, 1)], [])
>>> t.get_secondWirePoints()
{1: [(1, 1, 1), (1, 2, 1)]})doc";

constexpr const char* kThirdWirePointsDoc =
    R"doc(Return the crossing points of each third-list wire.

The points of ``third[m]`` are its crossings with the first-list wires,
in first-list order, repeats included, also those that the first list
leaves out as repeats.

Returns
-------
dict of int to list of tuple
    For each position ``m`` of ``third`` that has a crossing, its points
    ``(x, y, z)``; positions without one have no key.

See Also
--------
Tiling.get_firstWirePoints : The points of the first list.
Tiling.get_secondWirePoints : The points of the second list.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1)], [GeomWire(10, 1, 0, 1)],
...              [GeomWire(20, 1, 1, 0)])
>>> t.get_thirdWirePoints(), t.get_firstWirePoints()
({0: [(1, 1, 1)]}, {0: [(1, 1, 1)]}))doc";

constexpr const char* kGetCellsDoc =
    R"doc(Return the cells: one per distinct crossing point, in first-found order.

Each cell's ``index`` is its position in the list and its values and
tags are empty. Each cell keeps its result alive, so it stays valid
after a later ``CreateCell``.

Returns
-------
list of GeomCell
    The cells.

See Also
--------
Tiling.get_cellToWires : The wires of each cell.
TileResult.cells : The cells of ``tile``, as an array.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)],
...              [GeomWire(10, 1, 0, 1)], [])
>>> t.get_cells()
[GeomCell((1, 1, 1), index=0), GeomCell((1, 2, 1), index=1)])doc";

constexpr const char* kCellToWiresDoc =
    R"doc(Return each cell with the distinct wires that cross in it.

The wires are the objects given to ``CreateCell``, in the order found,
the first-list wire of a probe before its partner.

Returns
-------
list of tuple
    ``(cell, wires)`` per cell, in cell order: a GeomCell and a list of
    GeomWire.

See Also
--------
Tiling.get_wireToCells : The cells of each wire.
TileResult.wires_of : The same, from ``tile``.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1)], [GeomWire(10, 1, 0, 1)],
...              [GeomWire(20, 1, 1, 0)])
>>> [(c.get_coord(), [w.ident for w in ws]) for c, ws in t.get_cellToWires()]
[((1, 1, 1), [0, 10, 20])])doc";

constexpr const char* kWireToCellsDoc =
    R"doc(Return each wire that has a crossing with the numbers of its cells.

The wires are the objects given to ``CreateCell``; each appears once,
with its distinct cells (positions in ``get_cells()``) in the order
found. The order of the wires themselves is not defined: sort them if it
matters.

Returns
-------
list of tuple
    ``(wire, cells)`` per wire: a GeomWire and a list of int.

See Also
--------
Tiling.get_cellToWires : The wires of each cell.
ListResult.cells_of : The same, from ``tile``.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)],
...              [GeomWire(10, 1, 0, 1)], [])
>>> sorted((w.ident, cells) for w, cells in t.get_wireToCells())
[(0, [0]), (1, [1]), (10, [0, 1])])doc";

}  // namespace

PYBIND11_MODULE(_velmora, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = VELMORA_VERSION;

  py::class_<GeomWire> wireClass(m, "GeomWire", kGeomWireDoc);
  int32Field(wireClass, "index", &GeomWire::index, kGeomWireIndexDoc);
  int32Field(wireClass, "ident", &GeomWire::ident, kGeomWireIdentDoc);
  int32Field(wireClass, "x", &GeomWire::x, kGeomWireXDoc);
  int32Field(wireClass, "y", &GeomWire::y, kGeomWireYDoc);
  int32Field(wireClass, "z", &GeomWire::z, kGeomWireZDoc);
  setIndexMethod<decltype(wireClass), GeomWire>(wireClass, kGeomWireSetIndexDoc);
  wireClass
      .def(py::init([](py::handle ident, py::handle x, py::handle y, py::handle z) {
             return wireOf<GeomWire>("GeomWire", ident, x, y, z);
           }),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"))
      .def(
          "get_coord", [](const GeomWire& w) { return tupleOf(w.get_coord()); },
          kGeomWireGetCoordDoc)
      .def("is_well_formed", &GeomWire::is_well_formed, kGeomWireIsWellFormedDoc)
      .def(
          "__lt__", [](const GeomWire& a, const GeomWire& b) { return a < b; }, py::arg("other"),
          kGeomWireLtDoc)
      .def("__repr__", [](const GeomWire& w) {
        return "GeomWire(ident=" + std::to_string(w.ident) + ", " + coords(w.x, w.y, w.z) +
               ", index=" + std::to_string(w.index) + ")";
      });

  py::class_<GeomDataSource>(m, "GeomDataSource", kGeomDataSourceDoc)
      .def(py::init<>())
      .def("add_wire", &GeomDataSource::add_wire, py::arg("wire"), kAddWireDoc)
      .def(
          "get_wires",
          [](const GeomDataSource& s) {
            return std::vector<GeomWire>(s.get_wires().begin(), s.get_wires().end());
          },
          kGetWiresDoc)
      .def(
          "wiresCrossCoord",
          [](const GeomDataSource& s, const GeomWire& a, const GeomWire& b) -> py::object {
            Coordinates p{-1, -1, -1};
            if (s.wiresCrossCoord(a, b, p)) {
              return tupleOf(p);
            }
            return py::none();
          },
          py::arg("first"), py::arg("second"), kWiresCrossCoordDoc);

  py::class_<DataMeasureStructure>(m, "DataMeasureStructure", kDataMeasureStructureDoc)
      .def(py::init(&record), py::arg("values") = std::vector<double>{},
           py::arg("tags") = std::vector<int>{})
      .def_readwrite("values", &DataMeasureStructure::values, kRecordValuesDoc)
      .def_readwrite("tags", &DataMeasureStructure::tags, kRecordTagsDoc)
      .def("__repr__", [](const DataMeasureStructure& r) {
        return "DataMeasureStructure(" + std::to_string(r.values.size()) + " values, " +
               std::to_string(r.tags.size()) + " tags)";
      });

  m.def(
      "compareDataMeasure",
      [](const DataMeasureStructure& a, const DataMeasureStructure& b) {
        return compareDataMeasure()(a, b);
      },
      py::arg("a"), py::arg("b"), kCompareDataMeasureDoc);

  py::class_<GeomCell> cell(m, "GeomCell", kGeomCellDoc);
  int32Field(cell, "index", &GeomCell::index, kGeomCellIndexDoc);
  setIndexMethod<decltype(cell), GeomCell>(cell, kGeomCellSetIndexDoc);
  cell.def(py::init([](py::handle x, py::handle y, py::handle z) {
             const int cx = int32Of("GeomCell: x", x);
             const int cy = int32Of("GeomCell: y", y);
             return GeomCell(cx, cy, int32Of("GeomCell: z", z));
           }),
           py::arg("x"), py::arg("y"), py::arg("z"))
      .def_readonly("x", &GeomCell::x, kGeomCellXDoc)
      .def_readonly("y", &GeomCell::y, kGeomCellYDoc)
      .def_readonly("z", &GeomCell::z, kGeomCellZDoc)
      .def_readonly("values", &GeomCell::values, kGeomCellValuesDoc)
      .def_readonly("tags", &GeomCell::tags, kGeomCellTagsDoc)
      .def(
          "get_coord", [](const GeomCell& c) { return tupleOf(c.get_coord()); },
          kGeomCellGetCoordDoc)
      .def(
          "get_xwire", [](const GeomCell& c) { return tupleOf(c.get_xwire()); }, kGetXwireDoc)
      .def(
          "get_ywire", [](const GeomCell& c) { return tupleOf(c.get_ywire()); }, kGetYwireDoc)
      .def(
          "get_zwire", [](const GeomCell& c) { return tupleOf(c.get_zwire()); }, kGetZwireDoc)
      .def("InitializeCellData", &GeomCell::InitializeCellData, py::arg("record"),
           kInitializeCellDataDoc)
      .def("__repr__", [](const GeomCell& c) {
        return "GeomCell(" + coords(c.x, c.y, c.z) + ", index=" + std::to_string(c.index) + ")";
      });

  py::class_<KORVAXCell> korvax(m, "KORVAXCell", kKorvaxCellDoc);
  int32Field(korvax, "ident", &KORVAXCell::ident, kKorvaxIdentDoc);
  korvax
      .def(py::init(
               [](py::handle ident) { return KORVAXCell(int32Of("KORVAXCell: ident", ident)); }),
           py::arg("ident"))
      .def("__repr__",
           [](const KORVAXCell& c) { return "KORVAXCell(" + std::to_string(c.ident) + ")"; });

  py::class_<GeomComputationalWire, GeomWire>(m, "GeomComputationalWire", kComputationalWireDoc)
      .def(py::init([](py::handle ident, py::handle x, py::handle y, py::handle z) {
             return wireOf<GeomComputationalWire>("GeomComputationalWire", ident, x, y, z);
           }),
           py::arg("ident"), py::arg("x"), py::arg("y"), py::arg("z"))
      .def_readonly("values", &GeomComputationalWire::values, kComputationalValuesDoc)
      .def_readonly("tags", &GeomComputationalWire::tags, kComputationalTagsDoc)
      .def("InitializeWireData", &GeomComputationalWire::InitializeWireData, py::arg("record"),
           kInitializeWireDataDoc);

  py::class_<GeomPhysicalWire, GeomWire>(m, "GeomPhysicalWire", kPhysicalWireDoc)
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
          kGetDataSetDoc)
      .def("addWireDataSet", &GeomPhysicalWire::addWireDataSet, py::arg("records"),
           kAddWireDataSetDoc)
      .def("InitializeWireDataSet", &GeomPhysicalWire::InitializeWireDataSet, py::arg("records"),
           kInitializeWireDataSetDoc)
      .def("addSingleWireData", &GeomPhysicalWire::addSingleWireData, py::arg("record"),
           kAddSingleWireDataDoc);

  py::class_<TilingResult>(m, "_TilingResult", "One result of Tiling.CreateCell.");

  py::class_<PyTiling>(m, "Tiling", kTilingDoc)
      .def(py::init([] { return PyTiling{py::cast(TilingResult())}; }))
      .def(
          "CreateCell",
          [](PyTiling& self, const GeomDataSource& source, const py::sequence& first,
             const py::sequence& second, const py::sequence& third) {
            TilingResult next;
            const py::sequence* given[3] = {&first, &second, &third};
            std::array<WireList, 3> lists = copiedLists(given, next);
            python::runInterruptibly([&](const ProgressHook& hook) {
              next.tiling.CreateCell(source, std::move(lists[0]), std::move(lists[1]),
                                     std::move(lists[2]), hook);
            });
            self.result = py::cast(std::move(next));
          },
          py::arg("source"), py::arg("first"), py::arg("second"), py::arg("third"), kCreateCellDoc)
      .def(
          "get_firstWirePoints",
          [](const PyTiling& t) { return pointMap(t.get().tiling.get_firstWirePoints()); },
          kFirstWirePointsDoc)
      .def(
          "get_secondWirePoints",
          [](const PyTiling& t) { return pointMap(t.get().tiling.get_secondWirePoints()); },
          kSecondWirePointsDoc)
      .def(
          "get_thirdWirePoints",
          [](const PyTiling& t) { return pointMap(t.get().tiling.get_thirdWirePoints()); },
          kThirdWirePointsDoc)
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
          kGetCellsDoc)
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
          kCellToWiresDoc)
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
          kWireToCellsDoc)
      .def("__repr__", [](const PyTiling& t) {
        return "Tiling(" + std::to_string(t.get().tiling.get_cells().size()) + " cells)";
      });

  m.def("_create_cell_seconds", &createCellSeconds, py::arg("first"), py::arg("second"),
        py::arg("third"), "Seconds of one C++ CreateCell on the rows, for benchmarks.");
  m.def("_tile_arrays_seconds", &tileArraysSeconds, py::arg("first"), py::arg("second"),
        py::arg("third"), "Seconds of one C++ tileArrays on the rows, for benchmarks.");
  python::bindResults(m);
  python::bindParts(m);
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
