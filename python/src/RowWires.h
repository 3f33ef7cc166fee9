// SPDX-License-Identifier: MIT
// Wires given as rows of integers, as the compiled module's array calls
// take them (velmora.tile, velmora.cells, the plan of a tiling in parts)
// once the Python layer has checked them, and as the benchmarks time the
// library's calls on the same rows; and the rows of such wires again.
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

/// Wire i of `rows` made of its row i (ident i).
/// REQUIRES: `rows` has shape (n, 3).
template <int Flags>
std::vector<GeomWire> wiresOf(const pybind11::array_t<std::int32_t, Flags>& rows) {
  std::vector<GeomWire> out;
  const auto r = rows.template unchecked<2>();
  out.reserve(static_cast<std::size_t>(r.shape(0)));
  for (pybind11::ssize_t i = 0; i < r.shape(0); ++i) {
    out.emplace_back(static_cast<int>(i), r(i, 0), r(i, 1), r(i, 2));
  }
  return out;
}

/// The wires of three row arrays, wire i of a list made of its row i (ident
/// i), and the pointer lists over them that the library's calls take.
/// Copied while the GIL is held, so that a call may read them without it.
/// REQUIRES: each array has shape (n, 3) (the Python layer checks it).
struct RowWires {
  std::vector<GeomWire> wires[3];
  std::vector<const GeomWire*> lists[3];

  template <int Flags>
  RowWires(const pybind11::array_t<std::int32_t, Flags>& first,
           const pybind11::array_t<std::int32_t, Flags>& second,
           const pybind11::array_t<std::int32_t, Flags>& third)
      : wires{wiresOf(first), wiresOf(second), wiresOf(third)} {
    for (int l = 0; l < 3; ++l) {
      lists[l].reserve(wires[l].size());
      for (const GeomWire& w : wires[l]) {
        lists[l].push_back(&w);
      }
    }
  }
  RowWires(const RowWires&) = delete;
  RowWires& operator=(const RowWires&) = delete;

  /// The wires of list l as int32 rows (x, y, z), shape (n, 3): a copy.
  [[nodiscard]] pybind11::array_t<std::int32_t> rows(int l) const {
    pybind11::array_t<std::int32_t> out(
        {static_cast<pybind11::ssize_t>(wires[l].size()), pybind11::ssize_t{3}});
    auto o = out.mutable_unchecked<2>();
    for (pybind11::ssize_t i = 0; i < o.shape(0); ++i) {
      const GeomWire& w = wires[l][static_cast<std::size_t>(i)];
      o(i, 0) = w.x;
      o(i, 1) = w.y;
      o(i, 2) = w.z;
    }
    return out;
  }
};

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_ROWWIRES_H
