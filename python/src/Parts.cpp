// SPDX-License-Identifier: MIT
// The steps of a tiling in parts (Velmora/TilingParts.h) for velmora.dask
// and the store: private classes of velmora._velmora that a host moves
// between processes. Each pickles as what makes it again: a plan as its
// lists, a counted part as its plan and number (it is counted again on
// load: a part is a function of the lists), counts, numbers and written
// parts as their values. Every call copies what it reads while it holds the
// GIL and runs the library's step with the GIL released, watched for Ctrl-C.
#include "Parts.h"

#include <Velmora/GeomDataSource.h>
#include <Velmora/TilingColumns.h>
#include <Velmora/TilingParts.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Convert.h"
#include "Initialised.h"
#include "RowWires.h"
#include "TileResult.h"
#include "Watched.h"

namespace py = pybind11;

namespace Velmora::python {

namespace {

using GivenRows = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

// The lists of a plan, copied, and the plan over them: shared by every step
// that uses the plan, and by the Python objects of those steps' results.
struct PlanData {
  // The copies come first and the plan after them, because the plan is built from `rows.lists` and
  // members are destroyed in reverse order: the plan goes before the rows it was made over.
  RowWires rows;
  // Optional because the copies are made with the GIL held and the plan later, without it.
  // `makePlan` fills it before it returns a Plan, so code that receives a Plan or a Counted may
  // dereference it unchecked.
  std::optional<TilingPlan> plan;

  // Leaves `plan` empty; `makePlan` emplaces it once the copies are in place.
  PlanData(const GivenRows& first, const GivenRows& second, const GivenRows& third)
      : rows(first, second, third) {}
};

// A handle: copying it shares the lists and the plan, which are const from here on and so can be
// read by several threads without the GIL.
struct Plan {
  std::shared_ptr<const PlanData> data;
  // Dereferences the optional without a check, relying on `makePlan` having filled it.
  [[nodiscard]] const TilingPlan& plan() const { return *data->plan; }
};

// Immutable once made, so a step can keep the pointer and read the counts after the GIL is
// released, even if Python drops the object meanwhile.
struct Counts {
  std::shared_ptr<const PartCounts> counts;
};

// A counted part: its plan and number, its counts, and its state until a
// writer takes it (null then, and after unpickling until counted again).
struct Counted {
  // The plan the part was counted over. `writeIt` counts again and writes with this one, so the
  // part and its lists stay together.
  std::shared_ptr<const PlanData> plan;
  std::size_t part = 0;
  // A copy separate from `state`, so the counts can still be read after a writer has taken the
  // state.
  std::shared_ptr<const PartCounts> counts;
  // Not const, unlike the other pointers here: `writeIt` moves it out and consumes it, which makes
  // a Counted the one class of these five that changes after it is made.
  std::shared_ptr<CountedPart> state;
};

// A numbering: complete (every member, for concatenation and the readers),
// or for writers only (firstCell, firstCellWire, shared).
struct Numbers {
  std::shared_ptr<const PartNumbers> numbers;
  // False for what `forWriters` and `_number_writers` return. `concatenateThem` and `holdersOf`
  // test it before they touch the offsets and starts, which are empty in such a numbering.
  bool complete = true;
};

struct Written {
  // Const and shared, because the arrays handed to Python are views straight into its vectors.
  std::shared_ptr<const WrittenPart> part;
  // The range [begin, end) of first-list positions, copied from the plan when the part is written.
  // It travels in the pickle, so a loaded part knows its place without a plan.
  std::size_t begin = 0;
  std::size_t end = 0;
};

}  // namespace

}  // namespace Velmora::python

// These stand at global scope with qualified names, which is why the namespaces are closed above
// and opened again below. They come before the first cast to one of the classes.
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::Plan)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::Counts)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::Counted)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::Numbers)
VELMORA_PYTHON_INITIALISED_ONLY(Velmora::python::Written)

namespace Velmora::python {

namespace {

// ValueError naming list `name` unless `rows` has shape (n, 3); its values
// are checked by the caller.
void checkShape(const char* name, const GivenRows& rows) {
  // The number of dimensions is tested first, since asking a 1-D array for `shape(1)` would raise
  // pybind11's own IndexError instead of this ValueError.
  if (rows.ndim() != 2 || rows.shape(1) != 3) {
    throw py::value_error(std::string("_Plan: ") + name + ": expected shape (n, 3)");
  }
}

// Runs `work` watched, with no progress: the steps of a part have no hook
// of their own but counting, so Ctrl-C during the others is raised once
// they are done, and their result dropped.
template <class Work>
void watched(Work&& work) {
  // Callers that can use the hook, `countIt` and `writeIt`, call `runInterruptibly` themselves and
  // hand it to `countPart`; those that come through here ignore it.
  runInterruptibly([&](const ProgressHook& hook) { work(hook); });
}

// Checks the arguments, copies the lists with the GIL held, then builds the plan over the copies
// with it released. The caller may change its arrays afterwards without touching the plan. This is
// also the constructor that unpickling calls, so a loaded plan passes the same checks.
Plan makePlan(const GivenRows& first, const GivenRows& second, const GivenRows& third,
              py::handle parts) {
  // An empty result from `integerOf` is refused below together with numbers under 1, so the cast
  // to `size_t` further down cannot turn a negative number into a huge one.
  const std::optional<long long> p = integerOf("_Plan: parts", parts);
  if (!p || *p < 1) {
    throw py::value_error("_Plan: parts: expected at least 1");
  }
  // Pointers, so that the loop can pair each array with its list's name in the error message
  // without copying it.
  const GivenRows* rows[3] = {&first, &second, &third};
  for (int l = 0; l < 3; ++l) {
    checkShape(kTilingListNames[l], *rows[l]);
  }
  // The copying happens in this constructor, so it has to stay outside `watched`: it reads numpy
  // arrays. The data is on the heap from the start, so the rows keep their address when the plan
  // is built over them.
  auto data = std::make_shared<PlanData>(first, second, third);
  watched([&](const ProgressHook&) {
    const RowWires& r = data->rows;
    // If this throws, `data` is dropped and no Plan with an empty optional gets out.
    data->plan.emplace(r.lists[0], r.lists[1], r.lists[2], static_cast<std::size_t>(*p));
  });
  return Plan{std::move(data)};
}

// The plan's three lists as int32 rows, copies.
py::tuple rowsOf(const Plan& p) {
  // In the order the _Plan constructor takes them, since `__reduce__` passes these three on as its
  // first arguments.
  const RowWires& r = p.data->rows;
  return py::make_tuple(r.rows(0), r.rows(1), r.rows(2));
}

// One more value than there are parts: the beginnings, then the end of the last part. Parts [0,
// 4), [4, 8) and [8, 10) give 0, 4, 8, 10.
py::list boundsOf(const TilingPlan& plan) {
  py::list out;
  for (std::size_t k = 0; k < plan.parts(); ++k) {
    out.append(plan.begin(k));
  }
  // With no parts, `parts() - 1` would wrap around, so the list is then the single value 0.
  out.append(plan.parts() == 0 ? 0 : plan.end(plan.parts() - 1));
  return out;
}

// Turns a Python number into a part index, or raises IndexError naming `call`. Negative numbers do
// not count from the end as they do in Python lists: -1 is refused.
std::size_t partOf(const char* call, py::handle k, std::size_t parts) {
  const std::optional<long long> v = integerOf(std::string(call) + ": part", k);
  // The sign is tested before the cast to unsigned, so the comparison with `parts` sees only
  // values that the cast leaves unchanged.
  if (!v || *v < 0 || static_cast<unsigned long long>(*v) >= parts) {
    throw py::index_error(std::string(call) + ": part " + integerText(k) + " of a plan of " +
                          std::to_string(parts));
  }
  return static_cast<std::size_t>(*v);
}

// A copy of `values` as a numpy array of their element type (Coordinates
// as (n, 3) int32).
template <class T>
py::array copyOf(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return std::move(out);
}

py::array copyOf(const std::vector<Coordinates>& values) {
  // The `memcpy` below, the one in `pointsOf` and the pointer cast in `viewOf` all rest on this
  // layout: no padding, three int32 per point.
  static_assert(sizeof(Coordinates) == 3 * sizeof(std::int32_t), "points are three int32");
  py::array_t<std::int32_t> out({static_cast<py::ssize_t>(values.size()), py::ssize_t{3}});
  // An empty vector may return a null `data()`, which `memcpy` must not be given even for 0 bytes.
  if (!values.empty()) {
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(Coordinates));
  }
  return std::move(out);
}

// `values` in the narrowest signed type that holds them all: counts are
// mostly small, and a part's counts travel to the numbering.
py::array narrowCopyOf(const std::vector<std::int64_t>& values) {
  // For an empty vector both iterators are `end()`, which must not be dereferenced; `fits`
  // therefore tests for emptiness first.
  const auto range = std::minmax_element(values.begin(), values.end());
  const auto low = range.first;  // a structured binding cannot be captured in C++17
  const auto high = range.second;
  const auto fits = [&](auto limit) {
    using T = decltype(limit);
    // Both ends are compared with the range of the limit's type: values from 0 to 127 fit int8,
    // while 0 to 128 need int16. An empty vector fits at once and becomes an int8 array.
    return values.empty() || (*low >= std::numeric_limits<T>::min() && *high <= limit);
  };
  // The argument serves only to name the element type; its value is not used. The casts lose
  // nothing, because `fits` has passed for that type.
  const auto as = [&](auto type) -> py::array {
    using T = decltype(type);
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::transform(values.begin(), values.end(), out.mutable_data(),
                   [](std::int64_t v) { return static_cast<T>(v); });
    return std::move(out);
  };
  // Tried from the narrowest up, so the first that fits is the smallest. The type differs from one
  // part to the next, which does no harm: `vectorOf` converts back to int64 on load.
  if (fits(std::numeric_limits<std::int8_t>::max())) {
    return as(std::int8_t{});
  }
  if (fits(std::numeric_limits<std::int16_t>::max())) {
    return as(std::int16_t{});
  }
  if (fits(std::numeric_limits<std::int32_t>::max())) {
    return as(std::int32_t{});
  }
  // What does not fit int32 stays int64.
  return copyOf(values);
}

// The values of a 1-D (or, for points, (n, 3)) array of `state` as a vector.
template <class T>
std::vector<T> vectorOf(const char* what, py::handle given) {
  // `ensure` returns a null array and clears Python's error when it cannot convert, so the check
  // below can raise a ValueError that names the value. `forcecast` also widens what `narrowCopyOf`
  // made narrow.
  const auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(given);
  if (!a || a.ndim() != 1) {
    throw py::value_error(std::string("unpickling: ") + what + ": expected a 1-D array");
  }
  // `c_style` makes the data contiguous, so a plain pointer range covers it. The vector is a copy
  // and does not depend on the array's life.
  return std::vector<T>(a.data(), a.data() + a.size());
}

std::vector<Coordinates> pointsOf(const char* what, py::handle given) {
  // The reverse of `copyOf` for points: the same (n, 3) int32 layout, read back with one block
  // copy.
  const auto a =
      py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(given);
  if (!a || a.ndim() != 2 || a.shape(1) != 3) {
    throw py::value_error(std::string("unpickling: ") + what + ": expected shape (n, 3)");
  }
  std::vector<Coordinates> out(static_cast<std::size_t>(a.shape(0)));
  // As in `copyOf`, no `memcpy` with what may be a null pointer.
  if (!out.empty()) {
    std::memcpy(static_cast<void*>(out.data()), a.data(), out.size() * sizeof(Coordinates));
  }
  return out;
}

// Splits the cells into two arrays of equal length and order, entry i of both describing one cell,
// so that they pickle as plain numpy data. `sharedFrom` joins them again.
py::tuple sharedState(const std::vector<SharedCell>& shared) {
  std::vector<Coordinates> points;
  std::vector<std::int64_t> numbers;
  points.reserve(shared.size());
  numbers.reserve(shared.size());
  for (const SharedCell& c : shared) {
    points.push_back(c.point);
    numbers.push_back(c.number);
  }
  return py::make_tuple(copyOf(points), copyOf(numbers));
}

std::vector<SharedCell> sharedFrom(py::handle state) {
  const auto t = py::reinterpret_borrow<py::tuple>(state);
  if (t.size() != 2) {
    throw py::value_error("unpickling: shared cells: expected (points, numbers)");
  }
  const std::vector<Coordinates> points = pointsOf("shared points", t[0]);
  const std::vector<std::int64_t> numbers = vectorOf<std::int64_t>("shared numbers", t[1]);
  // The loop below pairs by index up to `points.size()`, so a shorter `numbers` would be read past
  // its end.
  if (points.size() != numbers.size()) {
    throw py::value_error("unpickling: shared cells: points and numbers differ in length");
  }
  std::vector<SharedCell> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    out.push_back(SharedCell{points[i], numbers[i]});
  }
  return out;
}

// Six values in the order `countsFrom` reads them; a change to one has to be made in the other.
// The counts by position are narrowed, being the long ones.
py::tuple countsState(const PartCounts& c) {
  py::list points;
  py::list cells;
  for (int l = 0; l < 3; ++l) {
    points.append(narrowCopyOf(c.points[l]));
    cells.append(narrowCopyOf(c.wireCells[l]));
  }
  return py::make_tuple(c.part, c.cells, c.cellWires, points, cells, sharedState(c.shared));
}

// The reverse of `countsState`, and the constructor of _Counts that `__reduce__` calls. A wrong
// number of values or lists is refused before they are indexed.
Counts countsFrom(const py::tuple& state) {
  if (state.size() != 6) {
    throw py::value_error("unpickling _Counts: expected 6 values");
  }
  auto c = std::make_shared<PartCounts>();
  c->part = state[0].cast<std::size_t>();
  c->cells = state[1].cast<std::int64_t>();
  c->cellWires = state[2].cast<std::int64_t>();
  const auto points = state[3].cast<py::sequence>();
  const auto cells = state[4].cast<py::sequence>();
  if (points.size() != 3 || cells.size() != 3) {
    throw py::value_error("unpickling _Counts: expected three lists");
  }
  for (int l = 0; l < 3; ++l) {
    // Back to int64, whichever width the pickle carried.
    c->points[l] = vectorOf<std::int64_t>("points", points[static_cast<std::size_t>(l)]);
    c->wireCells[l] = vectorOf<std::int64_t>("wire cells", cells[static_cast<std::size_t>(l)]);
  }
  c->shared = sharedFrom(state[5]);
  return Counts{std::move(c)};
}

// The bytes a vector holds, for Dask's accounting of a worker's memory.
template <class T>
std::size_t bytesOf(const std::vector<T>& v) {
  // Capacity, not size, since reserved room takes memory too: 3 int64 values in a vector with room
  // for 4 count as 32 bytes.
  return v.capacity() * sizeof(T);
}

std::size_t bytesOf(const PartCounts& c) {
  // `sizeof` already covers the vectors' own headers and the plain members, so just their heap
  // blocks are added.
  std::size_t n = sizeof(c) + bytesOf(c.shared);
  for (int l = 0; l < 3; ++l) {
    n += bytesOf(c.points[l]) + bytesOf(c.wireCells[l]);
  }
  return n;
}

std::size_t bytesOf(const WrittenPart& w) {
  std::size_t n = sizeof(w) + bytesOf(w.cells) + bytesOf(w.cellWireOffsets) +
                  bytesOf(w.cellWireLists) + bytesOf(w.cellWirePositions);
  for (int l = 0; l < 3; ++l) {
    n += bytesOf(w.points[l]) + bytesOf(w.pointOffsets[l]) + bytesOf(w.cellNumbers[l]) +
         bytesOf(w.cellOffsets[l]);
  }
  return n;
}

// Serves both as `_count` and as the constructor of _Counted. Since `__reduce__` gives a plan and
// a number, loading a pickled part comes through here and does the whole count again.
Counted countIt(const Plan& plan, py::handle k) {
  const std::size_t part = partOf("_count", k, plan.plan().parts());
  // A reference of its own, so that the plan outlives the count even if Python lets go of the
  // _Plan while the GIL is released.
  const std::shared_ptr<const PlanData> data = plan.data;
  std::shared_ptr<CountedPart> state;
  // Runs with the real hook, so Ctrl-C can stop the count midway. An exception leaves through here
  // before a Counted is made.
  runInterruptibly([&](const ProgressHook& hook) {
    state = std::make_shared<CountedPart>(countPart(GeomDataSource(), *data->plan, part, hook));
  });
  // Copied out of the state, because a writer will later move the state away while
  // `_Counted.counts` must stay readable.
  auto counts = std::make_shared<const PartCounts>(state->counts());
  return Counted{data, part, std::move(counts), std::move(state)};
}

// Five values, the fourth a flat list of 12 arrays, four for each of the three lists. A writer's
// numbering has the same shape with those arrays empty, so both kinds load through `numbersFrom`.
py::tuple numbersState(const Numbers& n) {
  const PartNumbers& p = *n.numbers;
  py::list columns;
  for (int l = 0; l < 3; ++l) {
    columns.append(copyOf(p.pointOffsets[l]));
    columns.append(copyOf(p.cellOffsets[l]));
    columns.append(copyOf(p.pointStarts[l]));
    columns.append(copyOf(p.cellStarts[l]));
  }
  return py::make_tuple(n.complete, copyOf(p.firstCell), copyOf(p.firstCellWire), columns,
                        sharedState(p.shared));
}

Numbers numbersFrom(const py::tuple& state) {
  if (state.size() != 5) {
    throw py::value_error("unpickling _Numbers: expected 5 values");
  }
  auto p = std::make_shared<PartNumbers>();
  const bool complete = state[0].cast<bool>();
  p->firstCell = vectorOf<std::int64_t>("first cells", state[1]);
  p->firstCellWire = vectorOf<std::int64_t>("first cell wires", state[2]);
  const auto columns = state[3].cast<py::sequence>();
  // `firstCell` holds one entry per part and a final total. Empty, it would make `size() - 1` wrap
  // in `parts` and give `cell_count` no last element, so it is refused here.
  if (columns.size() != 12 || p->firstCell.empty() ||
      p->firstCell.size() != p->firstCellWire.size()) {
    throw py::value_error("unpickling _Numbers: not a numbering");
  }
  for (int l = 0; l < 3; ++l) {
    // Must follow the order in which `numbersState` appends: the cell starts of list 1 are column
    // 4 * 1 + 3 = 7.
    const auto at = [&](int c) { return columns[static_cast<std::size_t>(4 * l + c)]; };
    p->pointOffsets[l] = vectorOf<std::int64_t>("point offsets", at(0));
    p->cellOffsets[l] = vectorOf<std::int64_t>("cell offsets", at(1));
    p->pointStarts[l] = vectorOf<std::int64_t>("point starts", at(2));
    p->cellStarts[l] = vectorOf<std::int64_t>("cell starts", at(3));
  }
  p->shared = sharedFrom(state[4]);
  return Numbers{std::move(p), complete};
}

// `given` (_Counts) held and numbered by `number` (numberParts or
// numberPartsForWriters) with the GIL released.
template <class Number>
Numbers numberWith(const Plan& plan, const py::sequence& given, bool complete, Number number) {
  // The casts touch Python objects and need the GIL, so the pointers are gathered first. Holding
  // them keeps the counts alive even if the caller's sequence changes during the numbering.
  std::vector<std::shared_ptr<const PartCounts>> held;
  held.reserve(given.size());
  for (const py::handle c : given) {
    held.push_back(c.cast<const Counts&>().counts);
  }
  const std::shared_ptr<const PlanData> data = plan.data;
  auto numbers = std::make_shared<PartNumbers>();
  watched([&](const ProgressHook&) {
    // `number` takes one contiguous vector, so the counts are copied into it. The copying is done
    // here, without the GIL, as it may be large.
    std::vector<PartCounts> counts;
    counts.reserve(held.size());
    for (const auto& c : held) {
      counts.push_back(*c);
    }
    *numbers = number(*data->plan, counts);
  });
  // `complete` is the caller's word for which function it passed: true goes with `numberParts`,
  // false with `numberPartsForWriters`.
  return Numbers{std::move(numbers), complete};
}

// Counts without their counts by position: what numberPartsForWriters reads.
Counts briefOf(const Counts& c) {
  // `points` and `wireCells` stay empty. They hold the counts by position, so leaving them out
  // makes the object much smaller to send where the lists are long.
  auto out = std::make_shared<PartCounts>();
  out->part = c.counts->part;
  out->cells = c.counts->cells;
  out->cellWires = c.counts->cellWires;
  out->shared = c.counts->shared;
  return Counts{std::move(out)};
}

Numbers numberThem(const Plan& plan, const py::sequence& given) {
  // The complete numbering, which `concatenateThem` and `holdersOf` need; `_number_writers` passes
  // the other function with false.
  return numberWith(plan, given, true, &numberParts);
}

// The numbering a writer reads: the rest left empty, so that it is small to
// send to every writer.
Numbers forWriters(const Numbers& n) {
  // Keeps three members and marks the result as not complete. Given a writer's numbering, it
  // simply copies it.
  auto p = std::make_shared<PartNumbers>();
  p->firstCell = n.numbers->firstCell;
  p->firstCellWire = n.numbers->firstCellWire;
  p->shared = n.numbers->shared;
  return Numbers{std::move(p), false};
}

// Writes one part and takes the state out of `counted`, which changes the caller's Python object:
// its `consumed` is true afterwards. The given plan is compared by its number of parts, while the
// work is done with the plan that the counted part holds.
Written writeIt(const Plan& plan, Counted& counted, const Numbers& numbers) {
  if (counted.plan->plan->parts() != plan.plan().parts()) {
    throw py::value_error("_write: the counted part is of a plan of " +
                          std::to_string(counted.plan->plan->parts()) + " parts, not " +
                          std::to_string(plan.plan().parts()));
  }
  // The state is taken while the GIL is held, so that two writers of one
  // counted part never share it: the second counts again.
  std::shared_ptr<CountedPart> state = std::move(counted.state);
  // From here the state belongs to this call. If counting or writing is interrupted it is gone,
  // and the next `_write` of the same object counts again.
  counted.state.reset();
  const std::shared_ptr<const PlanData> data = counted.plan;
  const std::size_t part = counted.part;
  // Held like the plan, so that the numbering lives through the step without the GIL.
  const std::shared_ptr<const PartNumbers> held = numbers.numbers;
  auto out = std::make_shared<WrittenPart>();
  runInterruptibly([&](const ProgressHook& hook) {
    // Another writer took the state earlier, so the part is counted once more. A part is a
    // function of the lists, so the new state is the same as the one taken, at the price of the
    // time.
    if (!state) {
      state = std::make_shared<CountedPart>(countPart(GeomDataSource(), *data->plan, part, hook));
    }
    *out = writePart(*data->plan, std::move(*state), *held);
    // Frees what is left of the state while the GIL is still released, before the result goes back
    // to Python.
    state.reset();
  });
  return Written{std::move(out), data->plan->begin(part), data->plan->end(part)};
}

py::object concatenateThem(const Plan& plan, const Numbers& numbers, const py::sequence& given) {
  // Joining the parts needs the offsets and starts, which a writer's numbering leaves empty.
  if (!numbers.complete) {
    throw py::value_error("_concatenate: the numbering is a writer's, not a complete one");
  }
  // Gathered under the GIL for the same reason as in `numberWith`: casting reads Python objects,
  // the step itself must not.
  std::vector<std::shared_ptr<const WrittenPart>> held;
  held.reserve(given.size());
  for (const py::handle w : given) {
    held.push_back(w.cast<const Written&>().part);
  }
  const std::shared_ptr<const PlanData> data = plan.data;
  const std::shared_ptr<const PartNumbers> n = numbers.numbers;
  TilingArrays arrays;
  watched([&](const ProgressHook&) {
    // `concatenateParts` consumes its parts, so it gets copies. While it runs, the parts can be in
    // memory twice, once here and once in the _Written objects.
    std::vector<WrittenPart> parts;
    parts.reserve(held.size());
    for (const auto& w : held) {
      parts.push_back(*w);  // the Python objects keep theirs
    }
    arrays = concatenateParts(*data->plan, *n, std::move(parts));
  });
  // Outside the watched step, because making the Python result needs the GIL.
  return resultOf(std::move(arrays));
}

// A read-only numpy view of `values` that keeps `owner` alive.
template <class T>
py::array viewOf(const std::vector<T>& values, const py::handle owner) {
  // Given a base object, numpy does not copy: the array points into the vector and holds a
  // reference to `owner`, whose Written keeps the vector alive.
  py::array_t<T> out({static_cast<py::ssize_t>(values.size())}, values.data(), owner);
  // An array made this way starts out writeable. The flag is cleared because the vectors are const
  // and shared by every view of the part.
  py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return std::move(out);
}

py::array viewOf(const std::vector<Coordinates>& values, const py::handle owner) {
  // Views each point as a row of three int32, the layout asserted in `copyOf`.
  py::array_t<std::int32_t> out({static_cast<py::ssize_t>(values.size()), py::ssize_t{3}},
                                reinterpret_cast<const std::int32_t*>(values.data()), owner);
  py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return std::move(out);
}

// The part's arrays by the result's column names, its offsets local (from
// 0): views over the part's own vectors, but for the cells' wires' offsets,
// which the part holds under the result's numbers and are made here.
py::dict arraysOf(const py::object& self) {
  // `self` is taken as a Python object, not as a Written, because the views need it as their base.
  const Written& w = self.cast<const Written&>();
  const WrittenPart& p = *w.part;
  py::dict out;
  for (const TilingColumn& c : kTilingColumns) {
    // The column's index from its address. This works because `c` is a reference into
    // `kTilingColumns`; a loop over copies would give a meaningless difference.
    const std::size_t column = static_cast<std::size_t>(&c - kTilingColumns);
    py::array a;
    if (column == kCellsColumn) {
      a = viewOf(p.cells, self);
    } else if (column == kCellWireOffsetsColumn) {
      // The part keeps one offset per cell and no closing one, so the array made here is one
      // longer.
      py::array_t<std::int64_t> local(static_cast<py::ssize_t>(p.cellWireOffsets.size() + 1));
      std::int64_t* o = local.mutable_data();
      for (std::size_t i = 0; i < p.cellWireOffsets.size(); ++i) {
        // Offsets 100, 103, 104 with `firstCellWire` 100 and 6 entries become 0, 3, 4 and, from
        // the line after the loop, 6.
        o[i] = p.cellWireOffsets[i] - p.firstCellWire;
      }
      // Closes the last cell's row. In a part without cells this is the one entry.
      o[p.cellWireOffsets.size()] = static_cast<std::int64_t>(p.cellWireLists.size());
      a = std::move(local);
    } else if (column == kCellWireListsColumn) {
      a = viewOf(p.cellWireLists, self);
    } else if (column == kCellWirePositionsColumn) {
      a = viewOf(p.cellWirePositions, self);
    } else {
      const int l = c.list;
      // Subtracting the list's first column leaves the place within the list, the same for the
      // three lists. It relies on the columns of a list standing together in the order of
      // `ListColumn`.
      switch (static_cast<ListColumn>(column - listColumn(l, ListColumn::PointOffsets))) {
        case ListColumn::PointOffsets:
          a = viewOf(p.pointOffsets[l], self);
          break;
        case ListColumn::Points:
          a = viewOf(p.points[l], self);
          break;
        case ListColumn::CellOffsets:
          a = viewOf(p.cellOffsets[l], self);
          break;
        case ListColumn::Cells:
          a = viewOf(p.cellNumbers[l], self);
          break;
      }
    }
    // `writtenFrom` looks the arrays up by these names, so they are part of the pickle's format.
    out[c.pythonName] = a;
  }
  return out;
}

// Offsets `o` that cut `size` values into rows: from 0, non-decreasing, to
// `size`; ValueError naming `what` otherwise.
void checkOffsets(const char* what, const std::vector<std::int64_t>& o, std::size_t size) {
  // Emptiness is tested first, as `front` and `back` need an element. A negative last offset
  // becomes a huge number in the cast and fails the comparison.
  bool ok = !o.empty() && o.front() == 0 && static_cast<std::size_t>(o.back()) == size;
  // With the ends fixed at 0 and `size`, non-decreasing steps keep every row inside the values: 0,
  // 2, 5 cuts 5 values into rows of 2 and 3, while 0, 3, 2, 5 fails at the third offset.
  for (std::size_t i = 1; ok && i < o.size(); ++i) {
    ok = o[i - 1] <= o[i];
  }
  if (!ok) {
    throw py::value_error(std::string("unpickling _Written: ") + what +
                          " do not cut its values into rows");
  }
}

py::tuple writtenState(const py::object& self) {
  const Written& w = self.cast<const Written&>();
  // `firstCellWire` travels beside the arrays because the cells' wires' offsets in them are local;
  // `writtenFrom` adds it back.
  return py::make_tuple(w.part->part, w.begin, w.end, w.part->firstCell, w.part->firstCellWire,
                        arraysOf(self));
}

// The reverse of `writtenState`. It copies the arrays into vectors of its own and checks that they
// fit together, since later steps index one by the other.
Written writtenFrom(const py::tuple& state) {
  if (state.size() != 6) {
    throw py::value_error("unpickling _Written: expected 6 values");
  }
  auto p = std::make_shared<WrittenPart>();
  p->part = state[0].cast<std::size_t>();
  const auto begin = state[1].cast<std::size_t>();
  const auto end = state[2].cast<std::size_t>();
  p->firstCell = state[3].cast<std::int64_t>();
  p->firstCellWire = state[4].cast<std::int64_t>();
  const auto arrays = state[5].cast<py::dict>();
  // Turns a missing array into a ValueError that names it, where a plain lookup would raise
  // KeyError.
  const auto get = [&](const char* name) -> py::object {
    if (!arrays.contains(name)) {
      throw py::value_error(std::string("unpickling _Written: no array ") + name);
    }
    return arrays[name];
  };
  p->cells = pointsOf("cells", get("cells"));
  for (int l = 0; l < 3; ++l) {
    // The names are put together from the list's name and a suffix, and must equal the
    // `pythonName` values that `arraysOf` uses as keys.
    const std::string list = kTilingListNames[l];
    p->pointOffsets[l] = vectorOf<std::int64_t>("offsets", get((list + ".offsets").c_str()));
    p->points[l] = pointsOf("points", get((list + ".points").c_str()));
    p->cellOffsets[l] =
        vectorOf<std::int64_t>("cell offsets", get((list + ".cell_offsets").c_str()));
    p->cellNumbers[l] = vectorOf<std::int32_t>("cells", get((list + ".cells").c_str()));
    // Points and cells are checked separately, as each has offsets of its own.
    checkOffsets("point offsets", p->pointOffsets[l], p->points[l].size());
    checkOffsets("cell offsets", p->cellOffsets[l], p->cellNumbers[l].size());
  }
  const std::vector<std::int64_t> local =
      vectorOf<std::int64_t>("cell wire offsets", get("cell_wire_offsets"));
  p->cellWireLists = vectorOf<std::int8_t>("cell wire lists", get("cell_wire_lists"));
  p->cellWirePositions = vectorOf<std::int32_t>("cell wire positions", get("cell_wire_positions"));
  checkOffsets("cell wire offsets", local, p->cellWireLists.size());
  // Local offsets have one entry per cell and a closing one, and lists and positions are two
  // columns of the same entries, so they must be equally long.
  if (local.size() != p->cells.size() + 1 ||
      p->cellWirePositions.size() != p->cellWireLists.size()) {
    throw py::value_error("unpickling _Written: the cells' wires do not fit its cells");
  }
  p->cellWireOffsets.reserve(p->cells.size());
  // Undoes the shift of `arraysOf` and drops the closing offset: 0, 3, 4, 6 with `firstCellWire`
  // 100 and 3 cells become 100, 103, 104.
  for (std::size_t i = 0; i < p->cells.size(); ++i) {
    p->cellWireOffsets.push_back(local[i] + p->firstCellWire);
  }
  return Written{std::move(p), begin, end};
}

// Reads the same table as `arraysOf`, so the names, types and order that Python sees come from one
// place.
py::list columnsOf() {
  py::list out;
  for (const TilingColumn& c : kTilingColumns) {
    py::dict d;
    d["name"] = c.name;
    d["python_name"] = c.pythonName;
    d["dtype"] = c.type == ColumnType::Int8    ? "int8"
                 : c.type == ColumnType::Int32 ? "int32"
                                               : "int64";
    d["width"] = c.width;
    // Both branches are wrapped in `py::object` because the conditional operator needs a common
    // type. A negative `list` marks a column that belongs to none of the three.
    d["list"] = c.list < 0 ? py::object(py::none()) : py::object(py::int_(c.list));
    // `offsets` is an index into `kTilingColumns`, given to Python as that column's name; negative
    // means that no column cuts this one.
    d["offsets"] = c.offsets < 0 ? py::object(py::none())
                                 : py::object(py::str(kTilingColumns[c.offsets].pythonName));
    out.append(d);
  }
  return out;
}

// The bytes of a plan: the copies and their pointers, and about as much
// again for the plan's index of them.
std::size_t planBytes(const Plan& p) {
  std::size_t n = sizeof(PlanData);
  for (int l = 0; l < 3; ++l) {
    n += 2 * (bytesOf(p.data->rows.wires[l]) + bytesOf(p.data->rows.lists[l]));
  }
  return n;
}

// The bytes of a counted part; its state is private: about 61 bytes per
// cell of a lattice, measured.
std::size_t countedBytes(const Counted& c) {
  const PartCounts& n = *c.counts;
  // 1000 cells with 3000 cell wires add 48000 + 15000 = 63000 bytes to the counts. Once a writer
  // has taken the state just the counts are left, and the reported size falls accordingly.
  return bytesOf(n) + (c.state ? static_cast<std::size_t>(n.cells) * 48U +
                                     static_cast<std::size_t>(n.cellWires) * 5U
                               : 0U);
}

std::size_t numbersBytes(const Numbers& n) {
  const PartNumbers& p = *n.numbers;
  std::size_t b = sizeof(p) + bytesOf(p.firstCell) + bytesOf(p.firstCellWire) + bytesOf(p.shared);
  for (int l = 0; l < 3; ++l) {
    b += bytesOf(p.pointOffsets[l]) + bytesOf(p.cellOffsets[l]) + bytesOf(p.pointStarts[l]) +
         bytesOf(p.cellStarts[l]);
  }
  return b;
}

// The parts that hold a segment of row i of list l (of its cells, else of
// its points), in part order.
py::list holdersOf(const Numbers& n, int l, bool cells, std::size_t i) {
  // Tested before the arrays are used: a writer's numbering leaves the offsets empty, and
  // `o.size() - 1` would wrap.
  if (!n.complete) {
    throw py::value_error("holders: a writer's numbering has no segments");
  }
  const PartNumbers& p = *n.numbers;
  // `firstCell` has one entry more than there are parts.
  const std::size_t parts = p.firstCell.size() - 1;
  // `l` is tested before it indexes the arrays. A list of n rows has n + 1 offsets, so i may be at
  // most n - 1.
  if (l < 0 || l > 2 || i + 1 >= p.pointOffsets[l].size()) {
    throw py::index_error("holders: no such row");
  }
  const std::vector<std::int64_t>& o = cells ? p.cellOffsets[l] : p.pointOffsets[l];
  const std::vector<std::int64_t>& s = cells ? p.cellStarts[l] : p.pointStarts[l];
  const std::size_t rows = o.size() - 1;
  py::list out;
  for (std::size_t k = 0; k < parts; ++k) {
    // `s` is a table of one row per part and one column per list row, so part k's segment of row i
    // starts at `s[k * rows + i]`. It ends where the next part's starts, or at the row's end for
    // the last part. With 3 parts, starts 4, 4, 7 and row end 9, part 0 is empty and the answer is
    // 1, 2.
    const std::int64_t next = k + 1 < parts ? s[(k + 1) * rows + i] : o[i + 1];
    if (next > s[k * rows + i]) {
      out.append(k);
    }
  }
  return out;
}

// The __reduce__ of a class whose state is what `state` makes of it: the
// class called with that state makes it again.
template <class T, class State>
void reducedBy(py::class_<T>& cls, State state) {
  // `state` is captured by value, since the method outlives this call. The class must have a
  // constructor that takes the one state tuple; _Plan and _Counted take several arguments and so
  // define their own `__reduce__`.
  cls.def("__reduce__", [state](const py::object& self) {
    // Pickle expects the callable and a tuple of its arguments, hence the second tuple around the
    // single state.
    return py::make_tuple(self.attr("__class__"), py::make_tuple(state(self)));
  });
}

void bindPlan(py::module_& m) {
  // The constructor and `__reduce__` belong together: what the latter returns are the former's
  // four arguments, so a loaded plan is built anew from its lists.
  py::class_<Plan>(m, "_Plan", "How one tiling is cut into parts, over copies of its lists.")
      .def(py::init(&makePlan), py::arg("first"), py::arg("second"), py::arg("third"),
           py::arg("parts"))
      .def_property_readonly(
          "parts", [](const Plan& p) { return p.plan().parts(); }, "The number of parts.")
      .def_property_readonly(
          "bounds", [](const Plan& p) { return boundsOf(p.plan()); },
          "parts + 1 first-list positions: part k is [bounds[k], bounds[k + 1]).")
      .def_property_readonly(
          "lengths",
          [](const Plan& p) {
            const RowWires& r = p.data->rows;
            // Taken from the copies, so the lengths stay true if the caller's arrays are resized
            // later.
            return py::make_tuple(r.wires[0].size(), r.wires[1].size(), r.wires[2].size());
          },
          "The lengths of the three lists.")
      .def("__sizeof__", &planBytes)
      .def("rows", &rowsOf, "Copies of the three lists, as int32 rows (n, 3).")
      .def("__reduce__", [](const py::object& self) {
        const Plan& p = self.cast<const Plan&>();
        const py::tuple rows = rowsOf(p);
        return py::make_tuple(self.attr("__class__"),
                              py::make_tuple(rows[0], rows[1], rows[2], p.plan().parts()));
      });
}

void bindCounts(py::module_& m) {
  py::class_<Counts> cls(m, "_Counts", "What one counted part tells the numbering.");
  cls.def_property_readonly(
         "part", [](const Counts& c) { return c.counts->part; }, "Which part.")
      .def_property_readonly(
          "cells", [](const Counts& c) { return c.counts->cells; }, "The cells the part numbers.")
      .def_property_readonly(
          "cell_wires", [](const Counts& c) { return c.counts->cellWires; },
          "Entries of those cells' rows of wires.")
      .def("brief", &briefOf,
           "The counts without their counts by position: all that the writers' numbering reads.")
      .def(py::init(&countsFrom), py::arg("state"))
      .def("__sizeof__", [](const Counts& c) { return bytesOf(*c.counts); });
  // The lambda unwraps the Python object, since `countsState` works on the plain PartCounts.
  reducedBy(cls,
            [](const py::object& self) { return countsState(*self.cast<const Counts&>().counts); });
}

void bindCounted(py::module_& m) {
  py::class_<Counted>(m, "_Counted", "A counted part, kept for its writer.")
      .def_property_readonly(
          "part", [](const Counted& c) { return c.part; }, "Which part.")
      .def_property_readonly(
          "counts", [](const Counted& c) { return Counts{c.counts}; }, "Its counts.")
      .def_property_readonly(
          "consumed", [](const Counted& c) { return !c.state; },
          "Whether a writer has taken its state (a later writer counts again).")
      .def("__sizeof__", &countedBytes)
      .def(py::init(&countIt), py::arg("plan"), py::arg("k"))
      .def("__reduce__", [](const py::object& self) {
        const Counted& c = self.cast<const Counted&>();
        // The plan is wrapped as a _Plan again, so it pickles through its own `__reduce__`. The
        // state does not travel.
        return py::make_tuple(self.attr("__class__"), py::make_tuple(Plan{c.plan}, c.part));
      });
  m.def("_count", &countIt, py::arg("plan"), py::arg("k"),
        "Counts part k of the plan (GIL released, Ctrl-C stops it).");
}

void bindNumbers(py::module_& m) {
  py::class_<Numbers> cls(m, "_Numbers", "The final numbering of a plan's parts.");
  cls.def_property_readonly(
         "parts", [](const Numbers& n) { return n.numbers->firstCell.size() - 1; },
         "The number of parts.")
      .def_property_readonly(
          "cell_count", [](const Numbers& n) { return n.numbers->firstCell.back(); },
          "The cells of all parts.")
      .def_property_readonly(
          "first_cell", [](const Numbers& n) { return n.numbers->firstCell; },
          "parts + 1: each part's first cell number, then the cell count.")
      .def_property_readonly(
          "first_cell_wire", [](const Numbers& n) { return n.numbers->firstCellWire; },
          "parts + 1: each part's first cell-wire entry, then their count.")
      .def_property_readonly(
          "complete", [](const Numbers& n) { return n.complete; },
          "False for a writer's numbering, which holds only what a writer reads.")
      .def("for_writers", &forWriters,
           "The numbering a writer reads (first cells, first cell wires, shared cells): small.")
      .def("holders", &holdersOf, py::arg("list"), py::arg("cells"), py::arg("i"),
           "The parts that hold a segment of row i of list `list` (cells: of its cells, else of "
           "its points), in part order.")
      .def("__sizeof__", &numbersBytes)
      .def(py::init(&numbersFrom), py::arg("state"));
  reducedBy(cls, [](const py::object& self) { return numbersState(self.cast<const Numbers&>()); });
  m.def(
      "_number_writers",
      [](const Plan& plan, const py::sequence& counts) {
        // The false here must stay paired with `numberPartsForWriters`: it is what keeps
        // `_concatenate` and `holders` from reading members that this numbering leaves out.
        return numberWith(plan, counts, false, &numberPartsForWriters);
      },
      py::arg("plan"), py::arg("counts"),
      "The writers' numbering of the parts from their counts (brief ones do), one per part in "
      "order (GIL released).");
  m.def("_number", &numberThem, py::arg("plan"), py::arg("counts"),
        "Numbers the parts from their counts, one per part in order (GIL released).");
}

void bindWritten(py::module_& m) {
  py::class_<Written> cls(m, "_Written", "One part written under its final numbers.");
  cls.def_property_readonly(
         "part", [](const Written& w) { return w.part->part; }, "Which part.")
      .def_property_readonly(
          "begin", [](const Written& w) { return w.begin; }, "Its first first-list position.")
      .def_property_readonly(
          "end", [](const Written& w) { return w.end; }, "One past its last.")
      .def_property_readonly(
          "first_cell", [](const Written& w) { return w.part->firstCell; },
          "The final number of its first cell.")
      .def_property_readonly(
          "first_cell_wire", [](const Written& w) { return w.part->firstCellWire; },
          "The result's entry of its first cell's first wire.")
      .def("arrays", &arraysOf,
           "Its arrays by the result's column names, offsets local (from 0), read-only.")
      .def("__sizeof__", [](const Written& w) { return bytesOf(*w.part); })
      .def(py::init(&writtenFrom), py::arg("state"));
  // `writtenState` takes the Python object itself and passes it to `arraysOf` as the base of the
  // views, so it needs no lambda around it.
  reducedBy(cls, &writtenState);
  m.def("_write", &writeIt, py::arg("plan"), py::arg("counted"), py::arg("numbers"),
        "Writes a counted part under the numbers (GIL released; counts again if consumed).");
  m.def("_concatenate", &concatenateThem, py::arg("plan"), py::arg("numbers"), py::arg("written"),
        "The TileResult of all written parts, one per part in order (GIL released).");
}

}  // namespace

void bindParts(py::module_& m) {
  m.def("_columns", &columnsOf,
        "The columns of a tiling result, described once: a list of dicts with the C++ name, the "
        "Python name, dtype, width, list (0, 1, 2 or None) and the Python name of the offsets "
        "that cut the column into rows (None when none do).");
  // _Plan goes first because pybind11 writes a function's signature when it is defined: a class
  // registered by then appears in the help text under its Python name, otherwise under its C++
  // one.
  bindPlan(m);
  bindCounts(m);
  bindCounted(m);
  bindNumbers(m);
  bindWritten(m);
}

}  // namespace Velmora::python
