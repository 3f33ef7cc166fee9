# SPDX-License-Identifier: MIT
"""What no Python caller can do: crash the interpreter from another thread,
or have velmora.join accept arrays that are no tiling's."""

import gc
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora
from tiling_checks import assert_same_arrays, lattice


def run_script(source, timeout=180):
    """Runs `source` in a fresh interpreter that finds this package."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(source)], env=env,
                          capture_output=True, text=True, timeout=timeout)


def chunks():
    first, second, third = lattice(4)
    return [velmora.tile(first[a:b], second, third, workers=1) for a, b in ((0, 6), (6, 16))]


def as_int64(parts, name):
    parts[name] = parts[name].astype(np.int64)
    return parts[name]


def writable(parts, name):
    parts[name] = parts[name].copy()
    return parts[name]


def spoil_value(d):
    as_int64(d, "cells")[0, 0] = 2**32 + 1


def spoil_list_number(d):
    as_int64(d, "cell_wire_lists")[0] = 257


def spoil_float(d):
    d["first.cells"] = d["first.cells"] + 0.9


def spoil_bool(d):
    d["first.cells"] = d["first.cells"] > 0


def spoil_strings(d):
    d["second.points"] = d["second.points"].astype(str)


def spoil_object(d):
    d["second.cells"] = object()


def spoil_missing(d):
    del d["cells"]


def spoil_missing_list(d):
    del d["third.cell_offsets"]


def spoil_shape(d):
    d["cells"] = d["cells"].ravel()


def spoil_repeated_cell(d):
    cells = writable(d, "cells")
    cells[1] = cells[0]


def spoil_point(d):
    writable(d, "first.points")[0, 0] += 1


def spoil_cell_wires(d):
    positions = writable(d, "cell_wire_positions")
    positions[1] = (positions[1] + 1) % 16


@pytest.mark.parametrize("spoil, words", [
    (spoil_value, "cells: value 4294967297 at 0 does not fit int32"),
    (spoil_list_number, "cell_wire_lists: value 257 at 0 does not fit int8"),
    (spoil_float, "first.cells: holds float64, not integers"),
    (spoil_bool, "first.cells: holds bool, not integers"),
    (spoil_strings, "second.points: holds <U11, not integers"),
    (spoil_object, "second.cells: holds object, not integers"),
    (spoil_missing, "cells: is missing"),
    (spoil_missing_list, "third.cell_offsets: is missing"),
    (spoil_shape, r"cells: expected shape \(n, 3\), got \(120,\)"),
    (spoil_repeated_cell, ""),
    (spoil_point, "first.points: point 0 of wire 0"),
    (spoil_cell_wires, ""),
], ids=lambda v: getattr(v, "__name__", ""))
def test_from_dict_refuses_what_is_no_tiling_naming_the_part(spoil, words):
    parts = chunks()[1].as_dict()
    spoil(parts)
    with pytest.raises(ValueError, match="^TileResult.from_dict: " + words):
        velmora.TileResult.from_dict(parts)


def test_from_dict_takes_any_integer_dtype_whose_values_fit():
    parts = chunks()
    expected = velmora.join(parts)
    given = [p.as_dict() for p in parts]
    for name in ("cell_wire_offsets", "cell_wire_positions"):
        given[0][name] = given[0][name].astype(np.uint16)
    given[1]["cells"] = given[1]["cells"].astype(np.int64)
    given[1]["first.points"] = np.asfortranarray(given[1]["first.points"])
    remade = [velmora.TileResult.from_dict(d) for d in given]
    assert_same_arrays(remade[1], parts[1])
    assert_same_arrays(velmora.join(remade), expected)


def test_results_never_change():
    # Every array is a read-only view, also after as_dict and slicing, and
    # cannot be made writable again; a view keeps its result alive.
    result = chunks()[0]
    views = [result.cells, result.first.points, result.first.points_of(0),
             result.second.cells_of(1)] + list(result.as_dict().values())
    for view in views:
        with pytest.raises(ValueError, match="read-only"):
            view[...] = 0
        with pytest.raises(ValueError):
            view.setflags(write=True)
    cells = result.cells.copy()
    kept = result.cells
    del result, views
    gc.collect()
    assert np.array_equal(kept, cells)
    with pytest.raises(AttributeError):
        chunks()[0].cells = cells


def test_workers_must_be_a_count():
    for workers, error in ((True, TypeError), (0, ValueError), (2.0, TypeError)):
        with pytest.raises(error, match="workers"):
            velmora.tile([], [], [], workers=workers)
        with pytest.raises(error, match="workers"):
            velmora.join([], workers=workers)


def test_other_threads_changing_the_inputs_never_crash_a_call():
    # Crashed before: CreateCell read the wire objects, and join the arrays,
    # after releasing the GIL, so a write in between led out of bounds. The
    # arrays given to from_dict are changed while it copies them.
    run = run_script("""
        import threading, time
        import numpy as np
        import velmora
        from tiling_checks import lattice

        first, second, third = lattice(12)
        wires = [[velmora.GeomWire(i, *map(int, row)) for i, row in enumerate(rows)]
                 for rows in (first, second, third)]
        parts = [velmora.tile(first[:70], second, third), velmora.tile(first[70:], second, third)]
        given = [{name: a.copy() for name, a in p.as_dict().items()} for p in parts]
        stop = threading.Event()

        def change():
            k = 0
            while not stop.is_set():
                w = wires[k % 3][k % 144]
                w.z, w.y = (10**6, 10**6) if w.z < 10**6 else (5, 5)
                cells = given[k % 2]["first.cells"]
                cells[k % len(cells)] = 10**6 if k % 2 else 0
                k += 1

        thread = threading.Thread(target=change)
        thread.start()
        calls, refused = 0, 0
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            t = velmora.Tiling()
            t.CreateCell(velmora.GeomDataSource(), *wires)
            try:
                velmora.join([velmora.TileResult.from_dict(d) for d in given], workers=2)
            except ValueError:
                refused += 1
            calls += 1
        stop.set()
        thread.join()
        print("calls", calls, "refused", refused)
    """)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "calls" in run.stdout


def test_threads_that_cannot_start_raise_runtime_error():
    # No thread can start once the process limit (RLIMIT_NPROC) is below the
    # processes its user already runs: the calls raise, having joined the
    # threads they started. Root ignores the limit, so root runs the script
    # as "nobody".
    import pwd
    import resource
    if os.geteuid() == 0:
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            pytest.skip("running as root, and there is no user 'nobody' to run unprivileged")
        def demote():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
        preexec = demote
    else:
        preexec = None
    script = textwrap.dedent("""
        import resource
        import velmora
        from tiling_checks import lattice

        lists = lattice(8)
        small = velmora.tile(lists[0][:30], lists[1], lists[2], workers=1)
        resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
        for call in (lambda: velmora.tile(*lists, workers=4),
                     lambda: velmora.join([small] * 8, workers=4)):
            try:
                call()
                print("finished")
            except RuntimeError as e:
                print("RuntimeError:", e)
    """)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    try:
        run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                             text=True, timeout=120, preexec_fn=preexec, cwd="/")
    except PermissionError as e:
        pytest.skip(f"cannot run the script unprivileged: {e}")
    if preexec is not None and "Permission denied" in run.stderr:
        pytest.skip("the user 'nobody' cannot read the package: " + run.stderr[-300:])
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("RuntimeError: cannot start thread"), run.stdout
    assert lines[1].startswith("RuntimeError: cannot start thread"), run.stdout
