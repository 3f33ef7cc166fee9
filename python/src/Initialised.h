// SPDX-License-Identifier: MIT
// The classes of the compiled module refuse an object that holds no C++
// value: one made by __new__ without __init__, or unpickled without its
// state; and pickle's protocols 0 and 1 never abort the interpreter. pybind11 hands such an
// object's methods storage that it allocates on first use and never constructs; every class of the
// module is declared with VELMORA_PYTHON_INITIALISED_ONLY, so that no method, property or argument
// reads such storage.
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

/// Defines __reduce_ex__ on `cls`, a class of the module: object's, with
/// protocols 0 and 1 taken as 2. For those two, object's own would call
/// pybind11's base class to copy the object, which aborts the interpreter;
/// as 2, a class that pickles (has __getstate__) pickles, the others raise
/// TypeError ("cannot pickle ...").
inline void pickleFromProtocol2(const pybind11::object& cls) {
  cls.attr("__reduce_ex__") = pybind11::cpp_function(
      [](pybind11::handle self, int protocol) {
        const auto object = pybind11::reinterpret_borrow<pybind11::object>(
            reinterpret_cast<PyObject*>(&PyBaseObject_Type));
        return object.attr("__reduce_ex__")(self, protocol < 2 ? 2 : protocol);
      },
      pybind11::name("__reduce_ex__"), pybind11::is_method(cls), pybind11::arg("protocol"),
      "Pickles as object does; protocols 0 and 1 as 2.");
}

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
