// SPDX-License-Identifier: MIT
// The classes of the compiled module refuse an object that holds no C++
// value: one made by __new__ without __init__, or unpickled without its
// state. pybind11 hands such an object's methods storage that it allocates
// on first use and never constructs; every class of the module is declared
// with VELMORA_PYTHON_INITIALISED_ONLY, so that no method, property or
// argument reads such storage.
#ifndef VELMORA_PYTHON_SRC_INITIALISED_H
#define VELMORA_PYTHON_SRC_INITIALISED_H

#include <pybind11/pybind11.h>

#include <string>

namespace Velmora::python {

/// TypeError naming the class when `object` is an instance of a class of
/// the module (or of a Python subclass of one) that holds no C++ value yet.
/// pybind11 registers an instance when its value is set (by __init__,
/// __setstate__ or a C++ result handed to Python) and only then, so an
/// unregistered instance is one that was never initialised. Any other
/// object passes: the conversion that follows refuses or converts it.
inline void refuseUninitialised(pybind11::handle object) {
  namespace detail = pybind11::detail;
  if (!object || detail::get_type_info(Py_TYPE(object.ptr())) == nullptr) {
    return;
  }
  auto* const instance = reinterpret_cast<detail::instance*>(object.ptr());
  for (const detail::value_and_holder& v : detail::values_and_holders(instance)) {
    if (!v.instance_registered()) {
      const auto name = pybind11::type::handle_of(object).attr("__name__").cast<std::string>();
      throw pybind11::type_error(name + " object is not initialised (made by __new__ without " +
                                 "__init__, or unpickled without its state)");
    }
  }
}

/// The conversion of a Python object to the class T of the module: the
/// one of pybind11, after refuseUninitialised.
template <class T>
class InitialisedCaster : public pybind11::detail::type_caster_base<T> {
 public:
  bool load(pybind11::handle source, bool convert) {
    refuseUninitialised(source);
    return pybind11::detail::type_caster_base<T>::load(source, convert);
  }
};

}  // namespace Velmora::python

/// Declares that the class T of the module refuses uninitialised objects:
/// at global scope, after T is declared and before any use of T with
/// pybind11 (its binding, a cast, a conversion of a container of T).
#define VELMORA_PYTHON_INITIALISED_ONLY(T)                                  \
  namespace pybind11::detail {                                              \
  template <>                                                               \
  class type_caster<T> : public ::Velmora::python::InitialisedCaster<T> {}; \
  }

#endif  // VELMORA_PYTHON_SRC_INITIALISED_H
