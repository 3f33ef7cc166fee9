// SPDX-License-Identifier: MIT
// Python integers as C++ integers, with the package's errors: the one
// conversion behind every integer argument of the compiled module.
#ifndef VELMORA_PYTHON_SRC_CONVERT_H
#define VELMORA_PYTHON_SRC_CONVERT_H

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace Velmora::python {

/// `value` as a long long, for the argument that `where` names ("GeomWire:
/// y", "wires_of: cell"); empty when it lies beyond the long long range.
/// TypeError naming `where` and the type given unless `value` is an integer
/// (Python's or numpy's, anything with __index__; a bool is not).
inline std::optional<long long> integerOf(const std::string& where, pybind11::handle value) {
  PyObject* const given = value.ptr();
  if (PyBool_Check(given) || PyIndex_Check(given) == 0) {
    throw pybind11::type_error(where + ": expected an integer, got " + Py_TYPE(given)->tp_name);
  }
  const auto number = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(given));
  if (!number) {
    throw pybind11::error_already_set();
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0) {
    return std::nullopt;
  }
  return v;
}

/// The text of integer `value` (its __index__), for error messages.
/// REQUIRES: `integerOf` accepted `value`.
inline std::string integerText(pybind11::handle value) {
  const auto number = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(value.ptr()));
  if (!number) {
    throw pybind11::error_already_set();
  }
  return pybind11::str(number).cast<std::string>();
}

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_CONVERT_H
