# SPDX-License-Identifier: MIT
# Builds SOURCE against the package installed in PREFIX through pkg-config
# alone, runs it, and checks the version pkg-config reports.
file(GLOB_RECURSE pc_files "${PREFIX}/*/velmora.pc")
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")

execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs velmora
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND "${CXX}" -std=c++17 "${SOURCE}" -o "${WORK_DIR}/consumer-pc" ${flags}
                COMMAND_ERROR_IS_FATAL ANY)
# A library outside the linker's default paths needs LD_LIBRARY_PATH (or
# an rpath) at run time.
set(ENV{LD_LIBRARY_PATH} "${lib_dir}")
execute_process(COMMAND "${WORK_DIR}/consumer-pc" COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND "${PKG_CONFIG}" --modversion velmora
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version ${version}, expected ${VERSION}")
endif()
