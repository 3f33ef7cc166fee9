# SPDX-License-Identifier: MIT
# Assembles the reference's source directory OUT from docs/sphinx and the
# project's pages: README.md as the first page (index.md), bench/README.md
# as benchmarks.md, LICENSE as license.md, and the pictures; the README's
# links to those files are pointed at the pages.
# Arguments: SOURCE_DIR, OUT.
file(REMOVE_RECURSE "${OUT}")
file(COPY "${SOURCE_DIR}/docs/sphinx/" DESTINATION "${OUT}")
file(COPY "${SOURCE_DIR}/docs/lattice.png" DESTINATION "${OUT}")

file(READ "${SOURCE_DIR}/README.md" readme)
string(REPLACE "(docs/lattice.png)" "(lattice.png)" readme "${readme}")
string(REPLACE "(bench/README.md)" "(benchmarks.md)" readme "${readme}")
string(REPLACE "(LICENSE)" "(license.md)" readme "${readme}")
file(WRITE "${OUT}/index.md" "${readme}
```{toctree}
:hidden:

cpp
python
benchmarks
license
```
")
file(COPY_FILE "${SOURCE_DIR}/bench/README.md" "${OUT}/benchmarks.md")
file(READ "${SOURCE_DIR}/LICENSE" license)
file(WRITE "${OUT}/license.md" "# Licence\n\n```text\n${license}```\n")
