# SPDX-License-Identifier: MIT
# Configures the library alone with absolute install directories and checks
# that velmora.pc names them as given, not joined onto the prefix.
set(build "${WORK_DIR}/absolute-libdir")
file(REMOVE_RECURSE "${build}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
          -DCMAKE_INSTALL_PREFIX=/opt/velmora -DCMAKE_INSTALL_LIBDIR=/opt/velmora-libs/lib64
          -DCMAKE_INSTALL_INCLUDEDIR=/opt/velmora-headers
          -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
          -DVELMORA_BUILD_FUZZERS=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS "${build}/velmora.pc" lines REGEX "^(prefix|libdir|includedir)=")
set(expected "prefix=/opt/velmora;libdir=/opt/velmora-libs/lib64;includedir=/opt/velmora-headers")
if(NOT lines STREQUAL expected)
  message(FATAL_ERROR "velmora.pc has\n  ${lines}\nexpected\n  ${expected}")
endif()
