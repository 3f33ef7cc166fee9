# SPDX-License-Identifier: MIT
# Assembles the reference's source directory OUT from docs/sphinx and the
# project's pages: README.md as the first page (index.md), bench/README.md
# (the benchmark log) as benchmark-log.md, LICENSE as license.md, and the
# pictures; the README's links to those files are pointed at the pages.
# Arguments: SOURCE_DIR, OUT.
file(REMOVE_RECURSE "${OUT}")
file(COPY "${SOURCE_DIR}/docs/sphinx/" DESTINATION "${OUT}")
file(COPY "${SOURCE_DIR}/docs/lattice.png" "${SOURCE_DIR}/docs/crossing.png" DESTINATION "${OUT}")

file(READ "${SOURCE_DIR}/README.md" readme)
foreach(link IN ITEMS "docs/lattice.png=lattice.png" "docs/crossing.png=crossing.png"
                      "bench/README.md=benchmark-log.md" "LICENSE=license.md"
                      "docs/sphinx/quickstart.rst=quickstart.rst"
                      "docs/sphinx/crossing.rst=crossing.rst" "docs/sphinx/store.rst=store.rst"
                      "docs/sphinx/scaling.rst=scaling.rst"
                      "docs/sphinx/benchmarks.md=benchmarks.md")
  string(REPLACE "=" ";" link "${link}")
  list(GET link 0 from)
  list(GET link 1 to)
  string(REPLACE "(${from})" "(${to})" readme "${readme}")
endforeach()
file(WRITE "${OUT}/index.md" "${readme}
```{toctree}
:hidden:

quickstart
crossing
python
store
scaling
cpp
benchmarks
benchmark-log
license
```
")
file(READ "${SOURCE_DIR}/bench/README.md" log)
string(REPLACE "# Benchmarks\n" "# Benchmark log\n" log "${log}")
file(WRITE "${OUT}/benchmark-log.md" "${log}")
file(READ "${SOURCE_DIR}/LICENSE" license)
file(WRITE "${OUT}/license.md" "# Licence\n\n```text\n${license}```\n")
