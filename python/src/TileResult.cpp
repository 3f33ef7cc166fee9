// SPDX-License-Identifier: MIT
#include "TileResult.h"

#include <Velmora/ArraysRefusal.h>
#include <Velmora/Coordinates.h>
#include <Velmora/Progress.h>
#include <Velmora/ThreadRunner.h>
#include <Velmora/TilingArrays.h>
#include <Velmora/TilingColumns.h>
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
#include "Docstrings.h"
#include "Initialised.h"
#include "Threads.h"
#include "Watched.h"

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

// Runs `work`, a call that may refuse arrays: a refusal goes on as
// std::invalid_argument (ValueError) with its columns under the package's
// names, made from its fields through kTilingColumns.
template <class Work>
void namingPythonParts(Work&& work) {
  try {
    work();
  } catch (const ArraysRefusal& e) {
    throw std::invalid_argument(e.message(&TilingColumn::pythonName));
  }
}

// A read-only numpy array over values [from, to) of `values`, which
// `owner` holds: the array keeps the result alive.
template <class T>
py::array viewOf(const SharedArrays& owner, const Column<T>& values, std::size_t from,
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
py::array viewOf(const SharedArrays& owner, const Column<T>& values) {
  return viewOf(owner, values, 0, values.size());
}

// Column `column` of `owner`, as a view.
py::array columnOf(const SharedArrays& owner, const TilingColumn& column) {
  py::array out;
  forEachColumn(*owner, [&](const TilingColumn& c, const auto& values) {
    if (&c == &column) {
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
                Column<std::int64_t> TilingArrays::List::*offsets,
                Column<T> TilingArrays::List::*values) {
  const TilingArrays::List& list = r.arrays->lists[r.list];
  const Column<std::int64_t>& o = list.*offsets;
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
  std::variant<Column<std::int8_t>*, Column<std::int32_t>*, Column<std::int64_t>*,
               Column<Coordinates>*>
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

// Copies values [from, to) of `part`, each a From stored in this machine's
// byte order unless Swap, to the same places of `out`, refusing one that To
// cannot hold.
template <class To, class From, bool Swap>
void copyValues(const GivenPart& part, std::size_t from, std::size_t to, To* out) {
  for (std::size_t i = from; i < to; ++i) {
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
void copyValues(const GivenPart& part, std::size_t from, std::size_t to, To* out) {
  return part.swapped ? copyValues<To, From, true>(part, from, to, out)
                      : copyValues<To, From, false>(part, from, to, out);
}

// Copies values [from, to) of `part` to `out` (room for all of them), by
// the part's own dtype.
template <class To>
void copyRange(const GivenPart& part, std::size_t from, std::size_t to, To* out) {
  const bool s = part.isSigned;
  switch (part.itemSize) {
    case 1:
      return s ? copyValues<To, std::int8_t>(part, from, to, out)
               : copyValues<To, std::uint8_t>(part, from, to, out);
    case 2:
      return s ? copyValues<To, std::int16_t>(part, from, to, out)
               : copyValues<To, std::uint16_t>(part, from, to, out);
    case 4:
      return s ? copyValues<To, std::int32_t>(part, from, to, out)
               : copyValues<To, std::uint32_t>(part, from, to, out);
    default:
      return s ? copyValues<To, std::int64_t>(part, from, to, out)
               : copyValues<To, std::uint64_t>(part, from, to, out);
  }
}

// Values a copy takes between two calls of its hook: about a millisecond's
// work, so that Ctrl-C stops a copy of gigabytes as soon as the check that
// follows it.
constexpr std::size_t kValuesPerPiece = std::size_t{1} << 20;

// Copies the values of `part` to `out` (room for all of them) in pieces,
// asking `hook` after each whether to go on; Cancelled when it says no.
// The hook is handed no phase: the copy is no step of the library's.
template <class To>
void copyAll(const GivenPart& part, To* out, const ProgressHook& hook) {
  for (std::size_t from = 0; from < part.count; from += kValuesPerPiece) {
    copyRange(part, from, std::min(part.count, from + kValuesPerPiece), out);
    if (hook && !hook(Progress{nullptr, 0, 0})) {
      throw Cancelled();
    }
  }
}

template <class To>
void copyPart(const GivenPart& part, Column<To>& into, const ProgressHook& hook) {
  into.resize(part.count);
  copyAll(part, into.data(), hook);
}

// Rows of three, as points.
void copyPart(const GivenPart& part, Column<Coordinates>& into, const ProgressHook& hook) {
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t),
                "points are three int32 values each");
  into.resize(part.count / 3);
  copyAll(part, reinterpret_cast<std::int32_t*>(into.data()), hook);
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
    forEachColumn(*arrays_, [&](const TilingColumn& c, auto& into) {
      take(mapping, c.pythonName, c.width == 3, into);
    });
  }

  // The owned copies, made on the calling thread, in pieces between which
  // `hook` may stop them (Cancelled, the copies made so far going with it as
  // its remains); call once, with the GIL released: reads the parts' plain
  // fields and values alone.
  std::shared_ptr<TilingArrays> copy(const ProgressHook& hook) {
    std::shared_ptr<TilingArrays> arrays = std::move(arrays_);
    try {
      for (const GivenPart& part : parts_) {
        std::visit([&](auto* into) { copyPart(part, *into, hook); }, part.into);
      }
    } catch (Cancelled& c) {
      c.keep(std::move(arrays));
      throw;
    }
    return arrays;
  }

 private:
  template <class T>
  void take(py::handle mapping, const std::string& name, bool rows, Column<T>& into) {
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

  std::shared_ptr<TilingArrays> arrays_ = std::make_shared<TilingArrays>();
  std::vector<GivenPart> parts_;
};

// A TileResult from the parts of a mapping (see from_dict), copied and
// checked with the GIL released.
TileResult fromDict(py::handle mapping) {
  GivenArrays given(mapping);
  std::shared_ptr<TilingArrays> arrays;
  namingPythonParts([&] {
    runInterruptibly([&](const ProgressHook& hook) {  // Ctrl-C stops the copy and the check
      arrays = given.copy(hook);
      try {
        checkArrays(*arrays, kFromDict, hook);
      } catch (Cancelled& c) {
        // Released by a thread of its own (runWatched), not while this
        // unwinds to the caller who pressed Ctrl-C.
        c.keep(std::move(arrays));
        throw;
      }
    });
  });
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
  forEachColumn(*r.arrays, [&](const TilingColumn& c, const auto& values) {
    out[py::str(c.pythonName)] = viewOf(r.arrays, values);
  });
  return out;
}

std::size_t wiresOfList(const TilingArrays& a, int l) { return a.lists[l].pointOffsets.size() - 1; }

// The docstrings of the array properties (Docstrings.h), by part name.
struct PartDoc {
  const char* field;
  const char* doc;
};
constexpr PartDoc kResultPartDocs[] = {
    {"cells", doc::TileResult_cells},
    {"cell_wire_offsets", doc::TileResult_cell_wire_offsets},
    {"cell_wire_lists", doc::TileResult_cell_wire_lists},
    {"cell_wire_positions", doc::TileResult_cell_wire_positions}};
constexpr PartDoc kListPartDocs[] = {{"offsets", doc::ListResult_offsets},
                                     {"points", doc::ListResult_points},
                                     {"cell_offsets", doc::ListResult_cell_offsets},
                                     {"cells", doc::ListResult_cells}};
constexpr const char* kListDocs[3] = {doc::TileResult_first, doc::TileResult_second,
                                      doc::TileResult_third};

template <std::size_t N>
const char* docOf(const PartDoc (&docs)[N], const char* field) {
  for (const PartDoc& d : docs) {
    if (std::strcmp(d.field, field) == 0) {
      return d.doc;
    }
  }
  return nullptr;
}

// The properties of the results, one per column of the whole result and one
// per column of a list (the columns of the first list name them), and the
// results' lists.
void bindColumns(py::class_<ListResult>& list, py::class_<TileResult>& result) {
  for (const TilingColumn& c : kTilingColumns) {
    const char* field = c.pythonField;
    if (c.list < 0) {
      result.def_property_readonly(
          field, [&c](const TileResult& r) { return columnOf(r.arrays, c); },
          docOf(kResultPartDocs, field));
    } else if (c.list == 0) {
      const auto place = ListColumn{static_cast<std::size_t>(&c - kTilingColumns) -
                                    listColumn(0, ListColumn::PointOffsets)};
      list.def_property_readonly(
          field,
          [place](const ListResult& r) {
            return columnOf(r.arrays, kTilingColumns[listColumn(r.list, place)]);
          },
          docOf(kListPartDocs, field));
    }
  }
  for (int l = 0; l < 3; ++l) {
    result.def_property_readonly(
        kTilingListNames[l],
        [l](const TileResult& r) {
          return ListResult{r.arrays, l};
        },
        kListDocs[l]);
  }
}

// TileResult.wires_of: the (list, position) of each distinct wire of cell k.
py::list wiresOfCell(const TileResult& r, py::handle k) {
  const TilingArrays& a = *r.arrays;
  const std::size_t c = positionOf("wires_of", "cell", k, a.cells.size());
  py::list out;
  for (auto e = static_cast<std::size_t>(a.cellWireOffsets[c]);
       e < static_cast<std::size_t>(a.cellWireOffsets[c + 1]); ++e) {
    out.append(py::make_tuple(static_cast<int>(a.cellWireLists[e]),
                              static_cast<int>(a.cellWirePositions[e])));
  }
  return out;
}

// Not def("__setstate__"): pybind11 takes a method of that name for a
// constructor and silently ignores its calls on an object that holds its
// value already, which this one refuses.
// The signature is written out: pybind11's would show that other name.
void bindSetState(py::class_<TileResult>& result) {
  py::options options;
  options.disable_function_signatures();
  result.attr("__setstate__") = py::cpp_function(
      &setState, py::name("_set_state"), py::is_method(result), py::arg("state"),
      "__setstate__(self, state: Mapping[str, ndarray]) -> None\n\nSets the arrays of a result "
      "made by __new__, as pickle does; ValueError for a state that is no tiling's, TypeError on "
      "a result that has its arrays.");
}

}  // namespace

py::object resultOf(TilingArrays&& arrays) {
  return py::cast(TileResult{std::make_shared<const TilingArrays>(std::move(arrays))});
}

py::object joinResults(const py::list& results, unsigned workers, const py::object& progress) {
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
  namingPythonParts([&] {
    runInterruptibly(
        [&](const ProgressHook& hook) {
          joined = joinArrays(chunks, workers, executorOnThreads(workers), hook);
        },
        progress,
        [](const Progress& p) {
          return std::pair<std::size_t, std::size_t>{p.done, p.total};
        });
  });
  return resultOf(std::move(joined));
}

void bindResults(py::module_& m) {
  py::class_<ListResult> list(m, "ListResult", doc::ListResult);
  py::class_<TileResult> result(m, "TileResult", doc::TileResult);
  bindColumns(list, result);

  list.def(
          "points_of",
          [](const ListResult& r, py::handle i) {
            return rowOf(r, "points_of", i, &TilingArrays::List::pointOffsets,
                         &TilingArrays::List::points);
          },
          py::arg("i"), doc::ListResult_points_of)
      .def(
          "cells_of",
          [](const ListResult& r, py::handle i) {
            return rowOf(r, "cells_of", i, &TilingArrays::List::cellOffsets,
                         &TilingArrays::List::cells);
          },
          py::arg("i"), doc::ListResult_cells_of)
      .def("__repr__", [](const ListResult& r) {
        return "ListResult(" + std::to_string(wiresOfList(*r.arrays, r.list)) + " wires, " +
               std::to_string(r.arrays->lists[r.list].points.size()) + " points)";
      });

  result.def("wires_of", &wiresOfCell, py::arg("k"), doc::TileResult_wires_of)
      .def("as_dict", &asDict, doc::TileResult_as_dict)
      .def_static("from_dict", &fromDict, py::arg("parts"), doc::TileResult_from_dict)
      .def("__getstate__", &asDict, "The arrays by name, as as_dict gives them.")
      .def("__repr__", [](const TileResult& r) {
        const TilingArrays& a = *r.arrays;
        return "TileResult(" + std::to_string(a.cells.size()) + " cells; wires " +
               std::to_string(wiresOfList(a, 0)) + ", " + std::to_string(wiresOfList(a, 1)) + ", " +
               std::to_string(wiresOfList(a, 2)) + ")";
      });
  bindSetState(result);
}

}  // namespace Velmora::python
