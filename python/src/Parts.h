// SPDX-License-Identifier: MIT
// The steps of a tiling in parts as private classes of velmora._velmora,
// for velmora.dask and the store.
#ifndef VELMORA_PYTHON_SRC_PARTS_H
#define VELMORA_PYTHON_SRC_PARTS_H

#include <pybind11/pybind11.h>

namespace Velmora::python {

/// Defines _columns, _Plan, _Counts, _Counted, _Numbers, _Written and the
/// steps _count, _number, _write, _concatenate in `m`.
void bindParts(pybind11::module_& m);

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_PARTS_H
