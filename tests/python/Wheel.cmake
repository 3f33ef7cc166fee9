# SPDX-License-Identifier: MIT
# The wheel as a Python user gets it: built offline from a copy of the
# sources with pip, installed into a fresh venv, imported from elsewhere with
# no PYTHONPATH or LD_LIBRARY_PATH, and the Python tests run there.
# Arguments: SOURCE_DIR, WORK_DIR, PYTHON, VERSION.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/src")
foreach(part IN ITEMS CMakeLists.txt pyproject.toml setup.py LICENSE README.md
                      cmake include src python docs)
  file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${WORK_DIR}/src")
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${failed}): ${command}")
  endif()
endfunction()

set(ENV{PYTHONPATH} "")
unset(ENV{LD_LIBRARY_PATH})
run("${PYTHON}" -m pip wheel --no-build-isolation --no-index --no-deps -q
    -w "${WORK_DIR}/dist" "${WORK_DIR}/src")
file(GLOB wheel "${WORK_DIR}/dist/velmora-${VERSION}-*.whl")
if(NOT wheel)
  message(FATAL_ERROR "no wheel velmora-${VERSION}-*.whl in ${WORK_DIR}/dist")
endif()
run("${PYTHON}" -m venv --system-site-packages "${WORK_DIR}/venv")
set(venv_python "${WORK_DIR}/venv/bin/python")
run("${venv_python}" -m pip install -q --no-index --no-deps "${wheel}")
run("${venv_python}" -c "import velmora, sys
assert velmora.__file__.startswith(sys.prefix), velmora.__file__
assert velmora.__version__ == '${VERSION}', velmora.__version__
assert velmora.tile([[0, 2, 3]], [[5, 0, 3]], []).cells.tolist() == [[5, 2, 3]]
print('wheel imports from', velmora.__file__)")
set(ENV{VELMORA_EXPECTED_VERSION} "${VERSION}")
set(ENV{MPLBACKEND} Agg)
run("${venv_python}" -m pytest -q -p no:cacheprovider "${SOURCE_DIR}/tests/python")
