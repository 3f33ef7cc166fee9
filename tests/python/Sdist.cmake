# SPDX-License-Identifier: MIT
# The sdist and the wheel that `python3 -m build` makes from it, offline,
# from a copy of the sources that has seen a build and an editable install:
# the sdist holds nothing built, its wheel builds from it alone, carries
# the metadata and imports from a fresh venv. Arguments: see Packaging.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake")

set(src "${WORK_DIR}/src")
copy_sources("${src}")
# What git ignores but a developer's tree holds; none of it may be packed.
foreach(built IN ITEMS "python/velmora/${library}" "python/velmora/_velmora.cpython-3-x.so"
                       "python/velmora/__pycache__/__init__.cpython-3.pyc"
                       "build/editable-cpython-3/cmake/CMakeCache.txt" "src/Wire.o")
  file(WRITE "${src}/${built}" "built\n")
endforeach()
run("${PYTHON}" -m build --no-isolation --outdir "${WORK_DIR}/dist" "${src}")

file(GLOB sdist "${WORK_DIR}/dist/velmora-${VERSION}.tar.gz")
file(GLOB wheel "${WORK_DIR}/dist/velmora-${VERSION}-*.whl")
if(NOT sdist OR NOT wheel)
  message(FATAL_ERROR "no velmora-${VERSION}.tar.gz and velmora-${VERSION}-*.whl in ${WORK_DIR}/dist")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${sdist}" OUTPUT_VARIABLE members
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list ${sdist}")
endif()
string(REGEX MATCHALL "[^\n]*(\\.so|\\.so\\.[0-9]+|\\.o|\\.pyc|/build/[^\n]*)\n" packed "${members}")
if(packed)
  message(FATAL_ERROR "the sdist holds what was built:\n${packed}")
endif()
string(REGEX MATCHALL "\n" count "${members}")
list(LENGTH count count)
message(STATUS "${sdist}: ${count} members, nothing built")

check_metadata("${wheel}")
venv("${WORK_DIR}/venv")
run("${WORK_DIR}/venv/bin/python" -m pip install -q --no-index --no-deps "${wheel}")
check_package("${WORK_DIR}/venv/bin/python" platlib)
file(REMOVE_RECURSE "${WORK_DIR}")
