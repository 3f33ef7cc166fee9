# SPDX-License-Identifier: MIT
# The package as users get it, offline, on one build of the library:
#  1. the sdist of `python3 -m build --sdist`, made from a copy of the
#     sources that has seen a build and an editable install, holds nothing
#     built;
#  2. the wheel of `pip wheel` built from the sdist's files alone (its
#     wheel, as `python3 -m build` makes it) carries the metadata, installs
#     into a fresh venv, imports from elsewhere with no PYTHONPATH or
#     LD_LIBRARY_PATH, and passes the Python tests there;
#  3. `pip install -e` of the same files, made a git repository, into
#     another venv, reusing the wheel's CMake tree (setup.py keeps one tree
#     for both): the package imports from the sources and tiles, a module
#     added to the sources afterwards imports without a second install, and
#     git sees nothing new in the tree.
# Without python3-build the wheel builds from a copy of the sources; without
# pytest, or pip and setuptools too old for editable installs, the step is
# left out, said so. Arguments: see Packaging.cmake, and SDIST, TESTS and
# EDITABLE (each ON or OFF).
include("${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# 1. The sdist, and the sources of the builds.
set(copy "${WORK_DIR}/copy")
copy_sources("${copy}")
if(SDIST)
  # What git ignores but a developer's tree holds; none of it may be packed.
  foreach(built IN ITEMS "python/velmora/${library}" "python/velmora/_velmora.cpython-3-x.so"
                         "python/velmora/__pycache__/__init__.cpython-3.pyc"
                         "build/cmake-cpython-3/cmake/CMakeCache.txt" "src/Wire.o")
    file(WRITE "${copy}/${built}" "built\n")
  endforeach()
  run("${PYTHON}" -m build --no-isolation --sdist --outdir "${WORK_DIR}/dist" "${copy}")
  file(GLOB sdist "${WORK_DIR}/dist/velmora-${VERSION}.tar.gz")
  if(NOT sdist)
    message(FATAL_ERROR "no velmora-${VERSION}.tar.gz in ${WORK_DIR}/dist")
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
  file(ARCHIVE_EXTRACT INPUT "${sdist}" DESTINATION "${WORK_DIR}/unpacked")
  set(src "${WORK_DIR}/unpacked/velmora-${VERSION}")
  file(REMOVE_RECURSE "${copy}")
else()
  message(STATUS "python3-build is not installed: no sdist; the wheel builds from a copy of the sources")
  set(src "${copy}")
endif()
if(EDITABLE AND GIT)
  run("${GIT}" -C "${src}" init -q)
  run("${GIT}" -C "${src}" add -A)
endif()

# 2. The wheel.
run("${PYTHON}" -m pip wheel --no-build-isolation --no-index --no-deps -q
    -w "${WORK_DIR}/wheel" "${src}")
file(GLOB wheel "${WORK_DIR}/wheel/velmora-${VERSION}-*.whl")
if(NOT wheel)
  message(FATAL_ERROR "no wheel velmora-${VERSION}-*.whl in ${WORK_DIR}/wheel")
endif()
check_metadata("${wheel}")
venv("${WORK_DIR}/venv")
set(venv_python "${WORK_DIR}/venv/bin/python")
run("${venv_python}" -m pip install -q --no-index --no-deps "${wheel}")
check_package("${venv_python}" platlib)
if(TESTS)
  set(ENV{VELMORA_EXPECTED_VERSION} "${VERSION}")
  set(ENV{MPLBACKEND} Agg)
  run("${venv_python}" -m pytest -q -p no:cacheprovider "${SOURCE_DIR}/tests/python")
else()
  message(STATUS "pytest is not installed: the Python tests are not run on the installed wheel")
endif()

# 3. The editable install, on the wheel's CMake tree.
if(EDITABLE)
  venv("${WORK_DIR}/editable")
  set(venv_python "${WORK_DIR}/editable/bin/python")
  run("${venv_python}" -m pip install -q --no-build-isolation --no-index --no-deps -e "${src}")
  check_package("${venv_python}" "${src}/python/velmora")
  if(GIT)
    # files git would add, and files changed since they were added
    execute_process(COMMAND "${GIT}" -C "${src}" ls-files --others --exclude-standard
                    COMMAND_ERROR_IS_FATAL ANY OUTPUT_VARIABLE untracked)
    execute_process(COMMAND "${GIT}" -C "${src}" diff --name-only
                    COMMAND_ERROR_IS_FATAL ANY OUTPUT_VARIABLE changed)
    if(untracked OR changed)
      message(FATAL_ERROR "pip wheel and pip install -e left in the sources:\n${untracked}${changed}")
    endif()
    message(STATUS "git status: the sources are as they were")
  else()
    message(STATUS "git is not installed: whether the install leaves files in the sources is not checked")
  endif()
  file(WRITE "${src}/python/velmora/_added.py" "HERE = True\n")
  run("${venv_python}" -c "import velmora._added; assert velmora._added.HERE")
else()
  message(STATUS "pip 21.3 and setuptools 64 or later are not installed: pip install -e is not checked")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
