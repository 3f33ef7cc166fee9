// SPDX-License-Identifier: MIT
// The Python classes of one tiling result in array form, TileResult and
// ListResult, over the library's TilingArrays: their parts are read-only
// numpy arrays over the library's own vectors, shared by every view.
#ifndef VELMORA_PYTHON_SRC_TILERESULT_H
#define VELMORA_PYTHON_SRC_TILERESULT_H

#include <Velmora/TilingArrays.h>
#include <pybind11/pybind11.h>

namespace Velmora::python {

/// `arrays` (moved in, not copied) as a velmora.TileResult.
pybind11::object resultOf(TilingArrays&& arrays);

/// The join behind velmora.join: `results` are TileResults (TypeError
/// otherwise), joined on `workers` threads with the GIL released; Ctrl-C
/// stops it, and `progress` (None or a callable) sees the join's steps.
/// Their arrays are shared, not copied: no Python code can change them.
pybind11::object joinResults(const pybind11::list& results, unsigned workers,
                             const pybind11::object& progress);

/// Defines TileResult and ListResult in `m`.
void bindResults(pybind11::module_& m);

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_TILERESULT_H
