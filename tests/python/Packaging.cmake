# SPDX-License-Identifier: MIT
# What the test of the package's builds (Packages.cmake) uses: a copy of the
# sources, commands that must succeed, and the checks of a wheel's metadata
# and of an installed package. The test works in its own WORK_DIR, made
# afresh and removed when the test passes.
# Arguments: SOURCE_DIR, WORK_DIR, PYTHON, VERSION, and GIT (empty when git
# is missing).

set(ENV{PYTHONPATH} "")
unset(ENV{LD_LIBRARY_PATH})
string(REGEX MATCH "^[0-9]+" version_major "${VERSION}")
set(library "libvelmora.so.${version_major}")

# run(<command>...): runs it in WORK_DIR; a failure ends the test.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE failed)
  if(failed)
    string(REGEX REPLACE "\n[^;]*" " ..." command "${ARGN}")  # a script: its first line
    list(JOIN command " " command)
    message(FATAL_ERROR "failed (${failed}): ${command}\n(the test's files are kept in ${WORK_DIR})")
  endif()
endfunction()

# copy_sources(<dir>): the files a clone of SOURCE_DIR would hold, with the
# working tree's changes and new files, but nothing git ignores (a build, or
# what pip install -e put beside the package's sources). Without git, the
# parts that the package's build reads.
function(copy_sources dir)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  set(files "")
  if(GIT AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT}" -c core.quotePath=false -C "${SOURCE_DIR}"
              ls-files --cached --others --exclude-standard
      OUTPUT_VARIABLE files RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
    endif()
    string(REPLACE "\n" ";" files "${files}")
  else()
    set(files CMakeLists.txt pyproject.toml setup.py MANIFEST.in LICENSE README.md .gitignore
              cmake include src python docs)
  endif()
  foreach(file IN LISTS files)
    if(file AND EXISTS "${SOURCE_DIR}/${file}")  # a tracked file may be deleted
      get_filename_component(parent "${file}" DIRECTORY)
      file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${dir}/${parent}")
    endif()
  endforeach()
endfunction()

# check_metadata(<wheel>): what an index shows of the package is there.
function(check_metadata wheel)
  run("${PYTHON}" -c [=[
import sys, zipfile
from email.parser import Parser
with zipfile.ZipFile(sys.argv[1]) as wheel:
    name, = [n for n in wheel.namelist() if n.endswith(".dist-info/METADATA")]
    meta = Parser().parsestr(wheel.read(name).decode("utf-8"))
urls = dict(url.split(", ", 1) for url in meta.get_all("Project-URL", []))
missing = [field for field in ("Summary", "License", "Requires-Python") if not meta.get(field)]
missing += [] if meta["Version"] == sys.argv[2] else ["Version " + sys.argv[2]]
missing += [] if "numpy" in meta.get_all("Requires-Dist", []) else ["Requires-Dist: numpy"]
missing += [] if "License :: OSI Approved :: MIT License" in meta.get_all("Classifier", []) \
    else ["the licence's classifier"]
missing += [] if urls.get("Documentation", "").startswith("https://") else ["Project-URL: Documentation"]
missing += [] if meta.get_payload().lstrip().startswith("# Velmora") else ["the README as description"]
assert not missing, "the wheel's metadata lacks " + ", ".join(missing)
print("metadata:", meta["Summary"], "|", meta["License"], "|", meta["Requires-Python"], "|",
      len(meta.get_all("Classifier")), "classifiers |", ", ".join(urls))
]=] "${wheel}" "${VERSION}")
endfunction()

# check_package(<python> <dir>): <python>, run from elsewhere with no
# PYTHONPATH, imports velmora from <dir> (`platlib`: its own site-packages),
# which holds the whole package, and tiles.
function(check_package python dir)
  run("${python}" -c [=[
import os, sys, sysconfig
import velmora
where = os.path.dirname(velmora.__file__)
expected = sys.argv[1]
if expected == "platlib":
    expected = os.path.join(sysconfig.get_path("platlib"), "velmora")
assert os.path.isdir(expected) and os.path.samefile(where, expected), "velmora imports from " + where
assert velmora.__version__ == sys.argv[2], velmora.__version__
assert velmora.tile([[0, 2, 3]], [[5, 0, 3]], []).cells.tolist() == [[5, 2, 3]]
missing = [name for name in ("__init__.py", "dask.py", "_velmora.pyi", "py.typed", sys.argv[3],
                             os.path.basename(velmora._velmora.__file__))
           if not os.path.isfile(os.path.join(where, name))]
assert not missing, "the package lacks " + ", ".join(missing)
print("velmora", velmora.__version__, "imports and tiles from", where)
]=] "${dir}" "${VERSION}" "${library}")
endfunction()

# venv(<dir>): a fresh venv that sees Debian's packages (numpy, pytest).
function(venv dir)
  run("${PYTHON}" -m venv --system-site-packages "${dir}")
endfunction()
