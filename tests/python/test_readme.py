# SPDX-License-Identifier: MIT
"""The README's Python snippets run as written, each as its own script,
so that they cannot drift from the package. The Dask snippet starts its own
LocalCluster on 127.0.0.1 and closes it."""

import os
import re
import subprocess
import sys

import pytest

import velmora

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def snippets():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"^```python\n(.*?)^```$", text, re.M | re.S)


def test_the_readme_has_python_snippets():
    assert len(snippets()) >= 2


@pytest.mark.parametrize("k", range(len(snippets())))
def test_snippet_runs(k, tmp_path):
    code = snippets()[k]
    if "distributed" in code:
        pytest.importorskip("distributed")
    script = tmp_path / f"snippet{k}.py"
    script.write_text(code, encoding="utf-8")
    # The package these tests import, wherever it was found from.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(velmora.__file__)))
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=180)
    assert run.returncode == 0, run.stdout + run.stderr
    # Each snippet says in its comments what it prints; the counts must hold.
    for count in re.findall(r"print\(len\(\w+\.cells\)\)\s+# (\d+) cells", code):
        assert count in run.stdout.split(), (count, run.stdout)
