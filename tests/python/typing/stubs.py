# SPDX-License-Identifier: MIT
"""Runs mypy's stubtest on the compiled module and passes when every
difference it reports between _velmora.pyi and the module is one of the two
pybind11 leaves: its own metaclass, and the placeholder __init__ of the
result classes, which Python code does not call (a result comes from tile,
join or TileResult.from_dict; calling it raises TypeError)."""
import re
import subprocess
import sys

run = subprocess.run(
    [sys.executable, "-c",
     "import sys; from mypy.stubtest import main; sys.argv = ['stubtest', '--concise', "
     "'velmora._velmora']; sys.exit(main())"],
    capture_output=True, text=True, timeout=300, check=False)
placeholder = re.compile(r"(TileResult|ListResult)\.__init__ is inconsistent, stub does not "
                         r"have \*args")
problems = [line for line in run.stdout.splitlines()
            if line.strip() and "metaclass differs" not in line
            and not placeholder.search(line)]
print(run.stdout + run.stderr)
if problems:
    sys.exit("the stubs differ from the module:\n" + "\n".join(problems))
