# SPDX-License-Identifier: MIT
# The wheel as a Python user gets it from `pip install .`: built offline from
# a copy of the sources with pip, installed into a fresh venv, imported from
# elsewhere with no PYTHONPATH or LD_LIBRARY_PATH, and the Python tests run
# there. Arguments: see Packaging.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake")

copy_sources("${WORK_DIR}/src")
run("${PYTHON}" -m pip wheel --no-build-isolation --no-index --no-deps -q
    -w "${WORK_DIR}/dist" "${WORK_DIR}/src")
file(GLOB wheel "${WORK_DIR}/dist/velmora-${VERSION}-*.whl")
if(NOT wheel)
  message(FATAL_ERROR "no wheel velmora-${VERSION}-*.whl in ${WORK_DIR}/dist")
endif()
check_metadata("${wheel}")
venv("${WORK_DIR}/venv")
set(venv_python "${WORK_DIR}/venv/bin/python")
run("${venv_python}" -m pip install -q --no-index --no-deps "${wheel}")
check_package("${venv_python}" platlib)
set(ENV{VELMORA_EXPECTED_VERSION} "${VERSION}")
set(ENV{MPLBACKEND} Agg)
run("${venv_python}" -m pytest -q -p no:cacheprovider "${SOURCE_DIR}/tests/python")
file(REMOVE_RECURSE "${WORK_DIR}")
