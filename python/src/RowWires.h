// SPDX-License-Identifier: MIT
// Wires given as rows of integers, as the compiled module's array calls
// take them (velmora.tile, velmora.cells) once the Python layer has checked
// them, and as the benchmarks time the library's calls on the same rows.
#ifndef VELMORA_PYTHON_SRC_ROWWIRES_H
#define VELMORA_PYTHON_SRC_ROWWIRES_H

#include <Velmora/GeomWire.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velmora::python {

/// Wires as rows (x, y, z): int32 in C order, shape (n, 3).
using Rows = pybind11::array_t<std::int32_t, pybind11::array::c_style>;

/// The wires of three row arrays, wire i of a list made of its row i (ident
/// i), and the pointer lists over them that the library's calls take.
/// Copied while the GIL is held, so that a call may read them without it.
/// REQUIRES: each array has shape (n, 3) (the Python layer checks it).
struct RowWires {
  std::vector<GeomWire> wires[3];
  std::vector<const GeomWire*> lists[3];

  RowWires(const Rows& first, const Rows& second, const Rows& third)
      : wires{wiresOf(first), wiresOf(second), wiresOf(third)} {
    for (int l = 0; l < 3; ++l) {
      for (const GeomWire& w : wires[l]) {
        lists[l].push_back(&w);
      }
    }
  }
  RowWires(const RowWires&) = delete;
  RowWires& operator=(const RowWires&) = delete;

 private:
  static std::vector<GeomWire> wiresOf(const Rows& rows) {
    std::vector<GeomWire> out;
    const auto r = rows.unchecked<2>();
    out.reserve(static_cast<std::size_t>(r.shape(0)));
    for (pybind11::ssize_t i = 0; i < r.shape(0); ++i) {
      out.emplace_back(static_cast<int>(i), r(i, 0), r(i, 1), r(i, 2));
    }
    return out;
  }
};

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_ROWWIRES_H
