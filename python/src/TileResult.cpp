// SPDX-License-Identifier: MIT
#include "TileResult.h"

#include <Velmora/Coordinates.h>
#include <Velmora/TilingArrays.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Convert.h"
#include "Initialised.h"
#include "Threads.h"

namespace py = pybind11;

namespace Velmora::python {

namespace {

// One result, shared by the objects and arrays that show it, never changed.
using SharedArrays = std::shared_ptr<const TilingArrays>;

struct TileResult {
  SharedArrays arrays;
};

struct ListResult {
  SharedArrays arrays;
  int list = 0;  // 0, 1, 2: first, second, third
};

}  // namespace

}  // namespace Velmora::python

VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::TileResult)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::ListResult)

namespace Velmora::python {

namespace {

constexpr const char* kListNames[3] = {"first", "second", "third"};

// Calls visit(list, field, vector) for every part of `a` (a TilingArrays,
// const or not): list -1 for the parts of the whole result. The one place
// that names the parts; the properties, as_dict, from_dict and the
// refusals all read it.
template <class A, class Visit>
void visitParts(A& a, Visit&& visit) {
  visit(-1, "cells", a.cells);
  for (int l = 0; l < 3; ++l) {
    visit(l, "offsets", a.lists[l].pointOffsets);
    visit(l, "points", a.lists[l].points);
    visit(l, "cell_offsets", a.lists[l].cellOffsets);
    visit(l, "cells", a.lists[l].cells);
  }
  visit(-1, "cell_wire_offsets", a.cellWireOffsets);
  visit(-1, "cell_wire_lists", a.cellWireLists);
  visit(-1, "cell_wire_positions", a.cellWirePositions);
}

// "cells", "first.offsets": a part's key in as_dict and its name in
// refusals.
std::string partName(int list, const char* field) {
  return list < 0 ? std::string(field) : std::string(kListNames[list]) + "." + field;
}

// A read-only numpy array over values [from, to) of `values`, which
// `owner` holds: the array keeps the result alive.
template <class T>
py::array viewOf(const SharedArrays& owner, const std::vector<T>& values, std::size_t from,
                 std::size_t to) {
  auto* held = new SharedArrays(owner);
  py::capsule keep(held, [](void* p) { delete static_cast<SharedArrays*>(p); });
  py::array out;
  if constexpr (std::is_same_v<T, Coordinates>) {
    static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t),
                  "points are shown as three int32 values each");
    out = py::array_t<std::int32_t>({static_cast<py::ssize_t>(to - from), py::ssize_t{3}},
                                    reinterpret_cast<const std::int32_t*>(values.data() + from),
                                    keep);
  } else {
    out = py::array_t<T>({static_cast<py::ssize_t>(to - from)}, values.data() + from, keep);
  }
  py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return out;
}

template <class T>
py::array viewOf(const SharedArrays& owner, const std::vector<T>& values) {
  return viewOf(owner, values, 0, values.size());
}

// The part `field` of list `list` (-1: of the whole result) of `owner`.
py::array partOf(const SharedArrays& owner, int list, const char* field) {
  py::array out;
  visitParts(*owner, [&](int l, const char* f, const auto& values) {
    if (l == list && std::strcmp(f, field) == 0) {
      out = viewOf(owner, values);
    }
  });
  return out;
}

// Position `k` among `count` items, Python's way (-count <= k < count):
// TypeError unless it is an integer (a bool is not), IndexError naming
// the call, the item and the count outside.
std::size_t positionOf(const char* call, const char* what, py::handle k, std::size_t count) {
  const std::optional<long long> i = integerOf(std::string(call) + ": " + what, k);
  const auto n = static_cast<long long>(count);
  if (!i || *i < -n || *i >= n) {
    throw py::index_error(std::string(call) + ": " + what + " " + integerText(k) +
                          " out of range for " + std::to_string(count) + " " + what + "s");
  }
  return static_cast<std::size_t>(*i < 0 ? *i + n : *i);
}

// Row i of one list's rows (`offsets` and `values` members of a list), Python's
// way, as a read-only view; `call` names the method in errors.
template <class T>
py::array rowOf(const ListResult& r, const char* call, py::handle i,
                std::vector<std::int64_t> TilingArrays::List::*offsets,
                std::vector<T> TilingArrays::List::*values) {
  const TilingArrays::List& list = r.arrays->lists[r.list];
  const std::vector<std::int64_t>& o = list.*offsets;
  const std::size_t at = positionOf(call, "wire", i, o.size() - 1);
  return viewOf(r.arrays, list.*values, static_cast<std::size_t>(o[at]),
                static_cast<std::size_t>(o[at + 1]));
}

// One part of a mapping given to from_dict: an integer array, held while
// the call copies it into `into` with the GIL released (numpy's own loops
// read arrays the same way). Everything the copy reads is taken with the
// GIL held: the held reference `array` is touched only then, the copy
// reads the plain fields alone. Another thread writing the array meanwhile
// can change the values copied, which the library's check then sees; it
// cannot move the buffer of an array that this call holds a reference to.
struct GivenPart {
  py::array array;                      // held; C-contiguous
  std::string name;                     // "first.cells"
  const unsigned char* data = nullptr;  // `count` values, maybe unaligned
  std::size_t count = 0;
  std::size_t itemSize = 0;  // 1, 2, 4 or 8
  bool isSigned = false;
  bool swapped = false;  // stored in the other byte order than this machine's
  std::variant<std::vector<std::int8_t>*, std::vector<std::int32_t>*, std::vector<std::int64_t>*,
               std::vector<Coordinates>*>
      into;
};

template <class To, class From>
bool fits(From v) noexcept {
  if constexpr (std::is_signed_v<From>) {
    return static_cast<std::int64_t>(v) >= std::numeric_limits<To>::min() &&
           static_cast<std::int64_t>(v) <= std::numeric_limits<To>::max();
  } else {
    return static_cast<std::uint64_t>(v) <=
           static_cast<std::uint64_t>(std::numeric_limits<To>::max());
  }
}

// `v` with its bytes in the other order.
template <class T>
T byteSwapped(T v) noexcept {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

// The refusals of from_dict, in the form of the library's check.
constexpr const char* kFromDict = "TileResult.from_dict";

[[noreturn]] void refusePart(const std::string& part, const std::string& what) {
  throw std::invalid_argument(std::string(kFromDict) + ": " + part + ": " + what);
}

// Copies the values of `part`, each a From stored in this machine's byte
// order unless Swap, to `out`, refusing one that To cannot hold.
template <class To, class From, bool Swap>
void copyValues(const GivenPart& part, To* out) {
  for (std::size_t i = 0; i < part.count; ++i) {
    From v;
    std::memcpy(&v, part.data + i * sizeof(From), sizeof(From));
    if constexpr (Swap) {
      v = byteSwapped(v);
    }
    if constexpr (!std::is_same_v<To, From>) {
      if (!fits<To>(v)) {
        refusePart(part.name, "value " + std::to_string(v) + " at " + std::to_string(i) +
                                  " does not fit int" + std::to_string(8 * sizeof(To)));
      }
    }
    out[i] = static_cast<To>(v);
  }
}

template <class To, class From>
void copyValues(const GivenPart& part, To* out) {
  return part.swapped ? copyValues<To, From, true>(part, out)
                      : copyValues<To, From, false>(part, out);
}

// Copies the values of `part` to `out` (room for all of them), by the
// part's own dtype.
template <class To>
void copyAll(const GivenPart& part, To* out) {
  const bool s = part.isSigned;
  switch (part.itemSize) {
    case 1:
      return s ? copyValues<To, std::int8_t>(part, out) : copyValues<To, std::uint8_t>(part, out);
    case 2:
      return s ? copyValues<To, std::int16_t>(part, out) : copyValues<To, std::uint16_t>(part, out);
    case 4:
      return s ? copyValues<To, std::int32_t>(part, out) : copyValues<To, std::uint32_t>(part, out);
    default:
      return s ? copyValues<To, std::int64_t>(part, out) : copyValues<To, std::uint64_t>(part, out);
  }
}

template <class To>
void copyPart(const GivenPart& part, std::vector<To>& into) {
  into.resize(part.count);
  copyAll(part, into.data());
}

// Rows of three, as points.
void copyPart(const GivenPart& part, std::vector<Coordinates>& into) {
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t),
                "points are three int32 values each");
  into.resize(part.count / 3);
  copyAll(part, reinterpret_cast<std::int32_t*>(into.data()));
}

// The byte order that numpy gives to a dtype stored in the other order than
// this machine's.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr char kOtherByteOrder = '<';
#else
constexpr char kOtherByteOrder = '>';
#endif

// The parts of a mapping given to from_dict: looked up, their dtypes and
// shapes checked with the GIL held, then copied into owned arrays.
class GivenArrays {
 public:
  explicit GivenArrays(py::handle mapping) {
    if (!py::isinstance(mapping, py::module_::import("collections.abc").attr("Mapping"))) {
      throw py::type_error(std::string(kFromDict) + ": expected a mapping of part names to " +
                           "arrays, got " + Py_TYPE(mapping.ptr())->tp_name);
    }
    visitParts(arrays_, [&](int list, const char* field, auto& into) {
      take(mapping, partName(list, field),
           std::is_same_v<std::decay_t<decltype(into)>, std::vector<Coordinates>>, into);
    });
  }

  // The owned copies, made on the calling thread; call with the GIL
  // released: reads the parts' plain fields and values alone.
  TilingArrays copy() {
    for (const GivenPart& part : parts_) {
      std::visit([&](auto* into) { copyPart(part, *into); }, part.into);
    }
    return std::move(arrays_);
  }

 private:
  template <class T>
  void take(py::handle mapping, const std::string& name, bool rows, std::vector<T>& into) {
    const py::str key(name);
    if (PyMapping_HasKey(mapping.ptr(), key.ptr()) == 0) {
      refusePart(name, "is missing");
    }
    const py::object value = mapping[key];
    // An empty list or tuple is an empty part, as velmora.tile takes it.
    const bool empty = (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) &&
                       PySequence_Size(value.ptr()) == 0;
    py::array array = empty ? py::array_t<std::int32_t>(rows ? std::vector<py::ssize_t>{0, 3}
                                                             : std::vector<py::ssize_t>{0})
                            : py::array::ensure(value, py::array::c_style);
    if (!array) {
      PyErr_Clear();
      refusePart(name, "is a " + std::string(py::str(value.get_type().attr("__name__"))) +
                           ", not an array of integers");
    }
    const py::dtype dtype = array.dtype();
    const char kind = dtype.kind();
    const auto itemSize = static_cast<std::size_t>(dtype.itemsize());
    if ((kind != 'i' && kind != 'u') ||
        (itemSize != 1 && itemSize != 2 && itemSize != 4 && itemSize != 8)) {
      refusePart(name, "holds " + std::string(py::str(array.dtype())) + ", not integers");
    }
    if (rows ? (array.ndim() != 2 || array.shape(1) != 3) : array.ndim() != 1) {
      std::string shape = "(";
      for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        shape += (d != 0 ? ", " : "") + std::to_string(array.shape(d));
      }
      shape += array.ndim() == 1 ? ",)" : ")";
      refusePart(name,
                 std::string("expected shape ") + (rows ? "(n, 3)" : "(n,)") + ", got " + shape);
    }
    const auto* data = static_cast<const unsigned char*>(array.data());
    const auto count = static_cast<std::size_t>(array.size());
    const bool swapped = itemSize > 1 && dtype.byteorder() == kOtherByteOrder;
    parts_.push_back(
        GivenPart{std::move(array), name, data, count, itemSize, kind == 'i', swapped, &into});
  }

  TilingArrays arrays_;
  std::vector<GivenPart> parts_;
};

// A TileResult from the parts of a mapping (see from_dict), copied and
// checked with the GIL released.
TileResult fromDict(py::handle mapping) {
  GivenArrays given(mapping);
  auto arrays = std::make_shared<TilingArrays>();
  {
    py::gil_scoped_release released;
    *arrays = given.copy();
    checkArrays(*arrays, kFromDict);
  }
  return TileResult{std::move(arrays)};
}

// __setstate__, pickle's second step on an object that __new__ made: the
// result of from_dict on `state`, which must be a mapping (ValueError
// otherwise, like a malformed one). TypeError on an object that holds a
// result already: a result never changes.
void setState(py::handle self, const py::object& state) {
  const py::detail::type_info* type = py::detail::get_type_info(typeid(TileResult));
  if (!PyObject_TypeCheck(self.ptr(), type->type)) {
    throw py::type_error("TileResult.__setstate__: expected a TileResult, got " +
                         std::string(Py_TYPE(self.ptr())->tp_name));
  }
  const auto live = [&] {
    return reinterpret_cast<py::detail::instance*>(self.ptr())
        ->get_value_and_holder(type)
        .instance_registered();
  };
  if (live()) {
    throw py::type_error("TileResult.__setstate__: the result holds its arrays already");
  }
  if (!py::isinstance(state, py::module_::import("collections.abc").attr("Mapping"))) {
    throw py::value_error(
        "TileResult.__setstate__: expected the mapping of arrays that __getstate__ gives, got " +
        std::string(Py_TYPE(state.ptr())->tp_name));
  }
  TileResult made = fromDict(state);
  // Checked again: fromDict released the GIL, and another thread may have
  // set this object's state meanwhile.
  if (live()) {
    throw py::type_error("TileResult.__setstate__: the result holds its arrays already");
  }
  // What pybind11 does for a constructor: the value, then the holder and
  // the registration that make the object initialised.
  py::detail::value_and_holder v =
      reinterpret_cast<py::detail::instance*>(self.ptr())->get_value_and_holder(type);
  v.value_ptr() = new TileResult(std::move(made));
  type->init_instance(v.inst, nullptr);
}

py::dict asDict(const TileResult& r) {
  py::dict out;
  visitParts(*r.arrays, [&](int list, const char* field, const auto& values) {
    out[py::str(partName(list, field))] = viewOf(r.arrays, values);
  });
  return out;
}

std::size_t wiresOfList(const TilingArrays& a, int l) { return a.lists[l].pointOffsets.size() - 1; }

}  // namespace

py::object resultOf(TilingArrays&& arrays) {
  return py::cast(TileResult{std::make_shared<const TilingArrays>(std::move(arrays))});
}

py::object joinResults(const py::list& results, unsigned workers) {
  std::vector<SharedArrays> held;
  held.reserve(results.size());
  for (const py::handle r : results) {
    held.push_back(r.cast<const TileResult&>().arrays);
  }
  std::vector<const TilingArrays*> chunks;
  chunks.reserve(held.size());
  for (const SharedArrays& a : held) {
    chunks.push_back(a.get());
  }
  TilingArrays joined;
  {
    py::gil_scoped_release released;
    joined = joinArrays(chunks, workers, executorOn(workers));
  }
  return resultOf(std::move(joined));
}

void bindResults(py::module_& m) {
  py::class_<ListResult> list(m, "ListResult",
                              R"(The part of a tiling that belongs to one input list of n wires.

``points[offsets[i]:offsets[i + 1]]`` (shape (k, 3), int32) are the
crossing points of wire i in the order found, and
``cells[cell_offsets[i]:cell_offsets[i + 1]]`` (int32) the numbers of its
distinct cells. A wire without crossings has empty ranges. Offsets are
int64 arrays of length n + 1. The arrays are read-only views of the
result's storage.)");
  py::class_<TileResult> result(m, "TileResult", R"(A tiling in array form (see ``tile``).

``cells``: shape (c, 3), int32, row k the point of cell k, in first-found
order. ``first``, ``second``, ``third``: a ``ListResult`` each. The wires
of cell k are ``cell_wire_lists[o:p]`` (0, 1, 2 for first, second, third;
int8) and ``cell_wire_positions[o:p]`` (int32), with ``o, p =
cell_wire_offsets[k], cell_wire_offsets[k + 1]`` (int64), in the order
found. Every array is a read-only view of storage that the result shares
with its views; a result never changes.

``as_dict()`` gives the arrays by name (``"cells"``, ``"first.offsets"``,
...), for example for ``numpy.savez``; ``TileResult.from_dict`` makes a
result from such a mapping, checked. A result pickles as its arrays, at
any protocol; ``__setstate__`` raises TypeError on a result that has them.)");

  // The properties, one per part, named as visitParts names them.
  const TilingArrays none;
  visitParts(none, [&](int l, const char* field, const auto&) {
    if (l < 0) {
      result.def_property_readonly(
          field, [field](const TileResult& r) { return partOf(r.arrays, -1, field); });
    } else if (l == 0) {
      list.def_property_readonly(
          field, [field](const ListResult& r) { return partOf(r.arrays, r.list, field); });
    }
  });
  for (int l = 0; l < 3; ++l) {
    result.def_property_readonly(kListNames[l], [l](const TileResult& r) {
      return ListResult{r.arrays, l};
    });
  }

  list.def(
          "points_of",
          [](const ListResult& r, py::handle i) {
            return rowOf(r, "points_of", i, &TilingArrays::List::pointOffsets,
                         &TilingArrays::List::points);
          },
          py::arg("i"),
          "points_of(i) -> ndarray of shape (k, 3): the crossing points of wire i "
          "(negative i counts from the end; IndexError outside).")
      .def(
          "cells_of",
          [](const ListResult& r, py::handle i) {
            return rowOf(r, "cells_of", i, &TilingArrays::List::cellOffsets,
                         &TilingArrays::List::cells);
          },
          py::arg("i"),
          "cells_of(i) -> ndarray of cell numbers: the distinct cells of wire i "
          "(negative i counts from the end; IndexError outside).")
      .def("__repr__", [](const ListResult& r) {
        return "ListResult(" + std::to_string(wiresOfList(*r.arrays, r.list)) + " wires, " +
               std::to_string(r.arrays->lists[r.list].points.size()) + " points)";
      });

  result
      .def(
          "wires_of",
          [](const TileResult& r, py::handle k) {
            const TilingArrays& a = *r.arrays;
            const std::size_t c = positionOf("wires_of", "cell", k, a.cells.size());
            py::list out;
            for (auto e = static_cast<std::size_t>(a.cellWireOffsets[c]);
                 e < static_cast<std::size_t>(a.cellWireOffsets[c + 1]); ++e) {
              out.append(py::make_tuple(static_cast<int>(a.cellWireLists[e]),
                                        static_cast<int>(a.cellWirePositions[e])));
            }
            return out;
          },
          py::arg("k"),
          "wires_of(k) -> list of (list, position): the distinct wires of cell k "
          "(negative k counts from the end; IndexError outside).")
      .def("as_dict", &asDict,
           "as_dict() -> dict: every array by its name (\"cells\", \"first.offsets\", "
           "\"first.points\", ..., \"cell_wire_positions\"), read-only views.")
      .def_static("from_dict", &fromDict, py::arg("parts"),
                  R"(from_dict(parts) -> TileResult

A result from a mapping of the names that ``as_dict`` gives to integer
arrays, for instance ``numpy.load`` of a file that ``numpy.savez`` wrote.
The arrays may have any integer dtype, in either byte order, whose values
fit the documented one (int32 for points, cells, cell numbers and
positions, int8 for cell_wire_lists, int64 for offsets); an empty list or
tuple is an empty part. They are copied, then checked: shapes,
offsets, every number that names a cell or a wire, cells and wires naming
each other, each wire's points against its cells. Another thread changing
them during the call can make it refuse them, never crash it.

Raises ValueError naming the part (``TileResult.from_dict: first.cells:
...``) when a part is missing, not integers, of another shape, holds a
value that does not fit its dtype, or when the arrays are not a tiling's;
TypeError when ``parts`` is not a mapping.)")
      .def("__getstate__", &asDict, "The arrays by name, as as_dict gives them.")
      .def("__repr__", [](const TileResult& r) {
        const TilingArrays& a = *r.arrays;
        return "TileResult(" + std::to_string(a.cells.size()) + " cells; wires " +
               std::to_string(wiresOfList(a, 0)) + ", " + std::to_string(wiresOfList(a, 1)) + ", " +
               std::to_string(wiresOfList(a, 2)) + ")";
      });
  // Not def("__setstate__"): pybind11 takes a method of that name for a
  // constructor and silently ignores its calls on an object that holds its
  // value already, which this one refuses.
  // The signature is written out: pybind11's would show that other name.
  py::options options;
  options.disable_function_signatures();
  result.attr("__setstate__") = py::cpp_function(
      &setState, py::name("_set_state"), py::is_method(result), py::arg("state"),
      "__setstate__(self, state: Mapping[str, ndarray]) -> None\n\nSets the arrays of a result "
      "made by __new__, as pickle does; ValueError for a state that is no tiling's, TypeError on "
      "a result that has its arrays.");
}

}  // namespace Velmora::python
