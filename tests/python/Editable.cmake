# SPDX-License-Identifier: MIT
# `pip install -e .` offline into a fresh venv, in a copy of the sources made
# a git repository: the package imports from the sources and tiles, a module
# added to the sources afterwards imports without a second install, and git
# sees nothing new in the tree (the CMake build lies in build/, and what must
# lie beside the sources is ignored). Arguments: see Packaging.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake")

set(src "${WORK_DIR}/src")
copy_sources("${src}")
if(GIT)
  run("${GIT}" -C "${src}" init -q)
  run("${GIT}" -C "${src}" add -A)
else()
  message(STATUS "git is not installed: whether the install leaves files in the sources is not checked")
endif()
venv("${WORK_DIR}/venv")
set(venv_python "${WORK_DIR}/venv/bin/python")
run("${venv_python}" -m pip install -q --no-build-isolation --no-index --no-deps -e "${src}")
check_package("${venv_python}" "${src}/python/velmora")
if(GIT)
  # files git would add, and files changed since they were added
  execute_process(COMMAND "${GIT}" -C "${src}" ls-files --others --exclude-standard
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_VARIABLE untracked)
  execute_process(COMMAND "${GIT}" -C "${src}" diff --name-only
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_VARIABLE changed)
  if(untracked OR changed)
    message(FATAL_ERROR "pip install -e left in the sources:\n${untracked}${changed}")
  endif()
  message(STATUS "git status: the sources are as they were")
endif()
file(WRITE "${src}/python/velmora/_added.py" "HERE = True\n")
run("${venv_python}" -c "import velmora._added; assert velmora._added.HERE")
file(REMOVE_RECURSE "${WORK_DIR}")
