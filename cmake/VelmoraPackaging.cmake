# SPDX-License-Identifier: MIT
# CPack settings for the Debian packages libvelmora<major> (runtime) and
# libvelmora-dev. Only included when Velmora is the top-level project, so a
# parent build never gets Velmora's CPack configuration.
#
# For packages with Debian's multiarch layout, configure with
# CMAKE_INSTALL_PREFIX=/usr (the `package` preset does).
set(VELMORA_PACKAGE_MAINTAINER "The Velmora authors <velmora@example.org>" CACHE STRING
  "Maintainer written into the Debian packages and their changelog")

set(_velmora_runtime libvelmora${PROJECT_VERSION_MAJOR})
set(_velmora_dev libvelmora-dev)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "The Velmora authors")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE velmora)
set(_velmora_full_version "${CPACK_DEBIAN_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# Debian descriptions: a synopsis line, then the extended description; CPack
# indents the lines and turns empty ones into paragraph breaks.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
string(CONCAT _velmora_about
  "Velmora is a library of value types and algorithms for straight wires on a\n"
  "three-dimensional integer lattice. Each wire runs parallel to one axis.\n"
  "The library orders wires, keeps a registry of them, tells whether two\n"
  "wires cross and at which lattice point, tiles lists of wires into the\n"
  "cells where they cross, and carries measurement records on cells and\n"
  "wires. Results are exact over the whole signed 32-bit range.\n")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_velmora_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "wire geometry on a 3-D integer lattice (shared library)\n${_velmora_about}\nThis package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger runs ldconfig after the library is unpacked.
set(_velmora_control ${PROJECT_BINARY_DIR}/debian-control)
file(WRITE ${_velmora_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_velmora_control}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/DropLdconfigScripts.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${_velmora_dev})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "wire geometry on a 3-D integer lattice (development files)\n${_velmora_about}\nThis package holds the headers, the CMake package and the pkg-config file.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_velmora_runtime} (= ${_velmora_full_version})")

# python3-velmora, when the Python package is built.
if(TARGET _velmora)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velmora)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # dpkg-shlibdeps cannot find libvelmora2 before it is installed, so the
  # module's C and C++ runtime needs are written out: GLIBC_2.32 and
  # GLIBCXX_3.4.29 are the newest symbol versions it uses with g++ 12.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
  math(EXPR _velmora_next_minor "${VELMORA_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${_velmora_runtime} (= ${_velmora_full_version}), libc6 (>= 2.32), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), python3-numpy, python3 (>= ${VELMORA_PYTHON_VERSION_MAJOR}.${VELMORA_PYTHON_VERSION_MINOR}~), python3 (<< ${VELMORA_PYTHON_VERSION_MAJOR}.${_velmora_next_minor})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "wire geometry on a 3-D integer lattice (Python 3 package)\n${_velmora_about}\nThis package holds the Python 3 package velmora, with numpy arrays for bulk\ntiling.")
endif()

# Each package carries the licence as its Debian copyright file, and a
# changelog, compressed as Debian wants it (gzip -9n, no timestamp).
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${_velmora_control}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${_velmora_control}/changelog.Debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _velmora_license)
string(REGEX REPLACE "\n$" "" _velmora_license "${_velmora_license}")
string(REGEX REPLACE "\n\n" "\n.\n" _velmora_license "${_velmora_license}")
string(REGEX REPLACE "\n" "\n " _velmora_license "${_velmora_license}")
file(WRITE ${_velmora_control}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Velmora\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The Velmora authors\n"
  "License: MIT\n"
  " ${_velmora_license}\n")
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  set(_package ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  install(FILES ${_velmora_control}/copyright ${_velmora_control}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${_package}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
