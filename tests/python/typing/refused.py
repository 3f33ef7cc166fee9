# SPDX-License-Identifier: MIT
"""Runs mypy --strict on SCRIPT and passes when mypy reports an error on
every line marked "# refused" and on no other line."""
import re
import subprocess
import sys

script = sys.argv[1]
with open(script, encoding="utf-8") as f:
    marked = {n for n, line in enumerate(f, start=1) if "# refused" in line}
run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", script],
                     capture_output=True, text=True, check=False)
reported = {int(m.group(1)) for m in re.finditer(r"^[^:\n]+:(\d+): error:", run.stdout, re.M)}
print(run.stdout + run.stderr)
if run.returncode != 1 or reported != marked:
    sys.exit(f"mypy refused lines {sorted(reported)}, expected {sorted(marked)}")
