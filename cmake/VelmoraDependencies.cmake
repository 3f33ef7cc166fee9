# SPDX-License-Identifier: MIT
# Finds the optional tools and libraries. Nothing here is required to build
# the library itself; each part that needs a missing dependency is skipped
# with one configure line that names the Debian package bringing it.

# velmora_skip(<what> <package>): the one line for a skipped part.
function(velmora_skip what package)
  message(STATUS "Velmora: ${what} skipped: ${package} is not installed")
endfunction()

# velmora_python_imports(<var> <python> <modules>): sets <var> in the
# caller's scope to whether <python> imports every one of <modules>, a
# comma-separated list as an import statement takes it.
function(velmora_python_imports var python modules)
  execute_process(COMMAND ${python} -c "import ${modules}"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed EQUAL 0)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# velmora_find_gtest(): makes GTest::gtest_main available, from the installed
# package when there is one, else from the GoogleTest sources (Debian's
# `googletest` package puts them in /usr/src/googletest). Sets
# VELMORA_HAVE_GTEST in the caller's scope.
macro(velmora_find_gtest)
  set(VELMORA_HAVE_GTEST OFF)
  find_package(GTest QUIET)
  if(TARGET GTest::gtest_main)
    set(VELMORA_HAVE_GTEST ON)
  elseif(EXISTS "${VELMORA_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(STATUS "Velmora: GoogleTest built from its sources in ${VELMORA_GTEST_SOURCE_DIR}")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${VELMORA_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/_deps/googletest"
                     EXCLUDE_FROM_ALL SYSTEM)
    set(VELMORA_HAVE_GTEST ON)
  endif()
endmacro()

# velmora_find_working_program(<var> <name>): like find_program, but only
# keeps a program that answers `--version`, so that a stub or a broken
# install counts as missing.
function(velmora_find_working_program var name)
  find_program(${var} ${name})
  if(${var})
    execute_process(COMMAND "${${var}}" --version
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      set(${var} "${var}-NOTFOUND" CACHE FILEPATH "" FORCE)
    endif()
  endif()
endfunction()
