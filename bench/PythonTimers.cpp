// SPDX-License-Identifier: MIT
// velmora_timers: the C++ figures that bench/python_bench.py sets beside
// velmora.tile, timed in C++ alone on the rows the script makes. Built with
// the benchmarks, never part of the velmora package.
#include <Velmora/GeomDataSource.h>
#include <Velmora/ThreadRunner.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>

#include "RowWires.h"

namespace py = pybind11;
using namespace Velmora;
using Velmora::python::Rows;
using Velmora::python::RowWires;

namespace {

// Seconds that `run(lists)` takes on the wires of the rows, with the GIL
// released; what it makes is released within the time.
template <class Run>
double secondsOf(const Rows& first, const Rows& second, const Rows& third, Run run) {
  const RowWires rows(first, second, third);
  const py::gil_scoped_release released;
  const auto start = std::chrono::steady_clock::now();
  run(rows.lists);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One CreateCell and the release of its result: the reference for the cost
// of the array form.
double createCellSeconds(const Rows& first, const Rows& second, const Rows& third) {
  return secondsOf(first, second, third, [](const auto& lists) {
    Tiling t;  // made and released, as every result is
    t.CreateCell(GeomDataSource(), lists[0], lists[1], lists[2]);
  });
}

// One tileArrays, made and released: the reference for what velmora.tile
// adds; on `workers` threads of runOnThreads (velmora.tile's executor)
// when more than 1.
double tileArraysSeconds(const Rows& first, const Rows& second, const Rows& third,
                         unsigned workers) {
  return secondsOf(first, second, third, [workers](const auto& lists) {
    const TilingArrays arrays = workers <= 1
                                    ? tileArrays(GeomDataSource(), lists[0], lists[1], lists[2])
                                    : tileArrays(GeomDataSource(), lists[0], lists[1], lists[2],
                                                 workers, executorOnThreads(workers));
  });
}

}  // namespace

PYBIND11_MODULE(velmora_timers, m) {
  m.doc() = "Seconds of the library's calls on rows of wires, timed in C++, for benchmarks.";
  m.def("create_cell_seconds", &createCellSeconds, py::arg("first"), py::arg("second"),
        py::arg("third"), "Seconds of one C++ CreateCell on the rows, for benchmarks.");
  m.def("tile_arrays_seconds", &tileArraysSeconds, py::arg("first"), py::arg("second"),
        py::arg("third"), py::arg("workers") = 1,
        "Seconds of one C++ tileArrays on the rows (on `workers` threads), for benchmarks.");
}
