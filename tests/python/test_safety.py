# SPDX-License-Identifier: MIT
"""What no Python caller can do: crash the interpreter from another thread,
or have velmora.join accept arrays that are no tiling's."""

import gc
import os
import pickle
import shutil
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


def recoded(d, name, dtype, at, value):
    d[name] = d[name].astype(dtype)
    d[name].flat[at] = value


def spoil_below(d):
    recoded(d, "cells", np.int64, 0, -(2**31) - 1)


def spoil_unsigned(d):
    recoded(d, "first.cells", np.uint32, 0, 2**31)


def spoil_unsigned_64(d):
    recoded(d, "first.offsets", np.uint64, -1, 2**63)


def spoil_unsigned_16(d):
    # Read as a signed 16-bit value it would name cell -25536.
    recoded(d, "first.cells", np.uint16, 0, 40000)


def spoil_big_endian(d):
    recoded(d, "cells", ">i8", 0, 2**32 + 1)


def spoil_columns(d):
    d["first.points"] = d["first.points"][:, :2]


def spoil_column(d):
    d["first.offsets"] = d["first.offsets"].reshape(-1, 1)


def spoil_cell_offsets_count(d):
    d["second.cell_offsets"] = d["second.cell_offsets"][:-1]


def spoil_wire_positions_count(d):
    d["cell_wire_positions"] = d["cell_wire_positions"][:-1]


@pytest.mark.parametrize("spoil, words", [
    (spoil_value, "cells: value 4294967297 at 0 does not fit int32"),
    (spoil_below, "cells: value -2147483649 at 0 does not fit int32"),
    (spoil_unsigned, "first.cells: value 2147483648 at 0 does not fit int32"),
    (spoil_unsigned_64, "first.offsets: value 9223372036854775808 at 10 does not fit int64"),
    (spoil_unsigned_16, "first.cells: entry 0 names cell 40000 of 40"),
    (spoil_big_endian, "cells: value 4294967297 at 0 does not fit int32"),
    (spoil_list_number, "cell_wire_lists: value 257 at 0 does not fit int8"),
    (spoil_float, "first.cells: holds float64, not integers"),
    (spoil_bool, "first.cells: holds bool, not integers"),
    (spoil_strings, "second.points: holds <U11, not integers"),
    (spoil_object, "second.cells: holds object, not integers"),
    (spoil_missing, "cells: is missing"),
    (spoil_missing_list, "third.cell_offsets: is missing"),
    (spoil_shape, r"cells: expected shape \(n, 3\), got \(120,\)"),
    (spoil_columns, r"first.points: expected shape \(n, 3\), got \(40, 2\)"),
    (spoil_column, r"first.offsets: expected shape \(n,\), got \(11, 1\)"),
    (spoil_repeated_cell, ""),
    (spoil_point, "first.points: point 0 of wire 0"),
    # A message that names another part as well names both the package's way.
    (spoil_cell_offsets_count, r"second.cell_offsets: holds \d+ offsets, second.offsets \d+$"),
    (spoil_wire_positions_count, r"cell_wire_positions: holds \d+ entries, cell_wire_lists \d+$"),
    (spoil_cell_wires, ""),
], ids=lambda v: getattr(v, "__name__", ""))
def test_from_dict_refuses_what_is_no_tiling_naming_the_part(spoil, words):
    parts = chunks()[1].as_dict()
    spoil(parts)
    with pytest.raises(ValueError, match="^TileResult.from_dict: " + words):
        velmora.TileResult.from_dict(parts)


def in_byte_order(order):
    """Every part in byte order `order` ("<", ">"), widened or not."""
    def recode(d, widen):
        for name, a in d.items():
            dtype = np.dtype(np.int64 if widen else a.dtype)
            d[name] = a.astype(dtype.newbyteorder(order))
    return recode


def unaligned(d, widen):
    # Values one byte off their alignment, as np.frombuffer gives them.
    for name, a in d.items():
        a = a.astype(np.int64) if widen else a
        raw = np.frombuffer(b"\0" + a.tobytes(), dtype=a.dtype, offset=1).reshape(a.shape)
        assert raw.flags.aligned is False or a.itemsize == 1
        d[name] = raw


def narrowed(d, widen):
    for name in ("cell_wire_offsets", "cell_wire_positions", "first.cells"):
        d[name] = d[name].astype(">u2" if widen else np.uint16)
    d["first.points"] = np.asfortranarray(d["first.points"])


@pytest.mark.parametrize("recode", [in_byte_order("<"), in_byte_order(">"), unaligned, narrowed],
                         ids=["little-endian", "big-endian", "unaligned", "narrowed"])
@pytest.mark.parametrize("widen", [False, True], ids=["own", "wide"])
def test_from_dict_takes_any_integer_dtype_whose_values_fit(recode, widen):
    parts = chunks()
    expected = velmora.join(parts)
    given = [p.as_dict() for p in parts]
    recode(given[0], widen)
    given[1]["cells"] = given[1]["cells"].astype(np.int64 if widen else ">i4")
    remade = [velmora.TileResult.from_dict(d) for d in given]
    assert_same_arrays(remade[0], parts[0])
    assert_same_arrays(velmora.join(remade), expected)


def test_from_dict_takes_an_empty_list_for_an_empty_part():
    first, second, _ = lattice(3)
    result = velmora.tile(first, second, [])
    parts = result.as_dict()
    parts["third.points"], parts["third.cells"] = [], ()
    assert_same_arrays(velmora.TileResult.from_dict(parts), result)
    parts["first.cells"] = []
    with pytest.raises(ValueError, match="^TileResult.from_dict: first.cell_offsets: ends at"):
        velmora.TileResult.from_dict(parts)


ONE_CELL = velmora.tile([[0, 2, 3]], [[5, 0, 3]], [])


# One use of each class of the compiled module: a property, a method, the
# repr, or the object as an argument. pybind11 would hand each of them
# storage that was never constructed.
@pytest.mark.parametrize("cls, use", [
    (velmora.GeomWire, lambda w: w.x),
    (velmora.GeomWire, lambda w: velmora.GeomDataSource().add_wire(w)),
    (velmora.GeomWire, lambda w: velmora.GeomWire(1, 0, 2, 3) < w),
    (velmora.GeomComputationalWire, lambda w: w.values),
    (velmora.GeomComputationalWire, lambda w: w.get_coord()),
    (velmora.GeomPhysicalWire, lambda w: w.get_dataSet()),
    (velmora.GeomDataSource, lambda s: s.get_wires()),
    (velmora.GeomDataSource, lambda s: velmora.Tiling().CreateCell(s, [], [], [])),
    (velmora.DataMeasureStructure, lambda r: r.values),
    (velmora.DataMeasureStructure, lambda r: velmora.GeomPhysicalWire(0, 0, 1, 1, [r])),
    (velmora.GeomCell, lambda c: c.set_index(1)),
    (velmora.KORVAXCell, lambda c: c.ident),
    (velmora.Tiling, repr),
    (velmora.Tiling, lambda t: t.get_cells()),
    (velmora.TileResult, lambda r: r.first),
    (velmora.TileResult, lambda r: r.as_dict()),
    (velmora.TileResult, lambda r: velmora.join([r])),
    (velmora.TileResult, lambda r: pickle.dumps(r)),
    (velmora.ListResult, lambda r: r.points_of(0)),
], ids=lambda v: getattr(v, "__name__", ""))
def test_objects_made_without_init_refuse_every_use(cls, use):
    with pytest.raises(TypeError, match=f"^{cls.__name__} object is not initialised"):
        use(cls.__new__(cls))


def test_pickled_results_without_a_good_state_refuse():
    # A pickle without state gives an object that was never initialised;
    # a state that is no tiling's is refused while unpickling.
    stateless = pickle.loads(b"\x80\x02cvelmora._velmora\nTileResult\n)\x81.")
    with pytest.raises(TypeError, match="not initialised"):
        stateless.cells
    for state, words in ((None, "__setstate__: .* got NoneType"), (5, "__setstate__: .* got int"),
                         ({}, "from_dict: cells: is missing"),
                         (dict(ONE_CELL.as_dict(), cells=[[1, 2]]), "from_dict: cells: expected")):
        bad = pickle.dumps(state, protocol=2)[2:-1]  # the state alone, without PROTO and STOP
        with pytest.raises(ValueError, match="^TileResult." + words):
            pickle.loads(b"\x80\x02cvelmora._velmora\nTileResult\n)\x81" + bad + b"b.")
    # A failed __setstate__ leaves the object as it was, a good one makes it.
    made = velmora.TileResult.__new__(velmora.TileResult)
    with pytest.raises(ValueError):
        made.__setstate__({})
    with pytest.raises(TypeError, match="not initialised"):
        made.cells
    made.__setstate__(ONE_CELL.__getstate__())
    assert_same_arrays(made, ONE_CELL)


def test_setstate_refuses_a_live_result():
    result = velmora.tile(*lattice(2))
    other = ONE_CELL.__getstate__()
    with pytest.raises(TypeError, match="^TileResult.__setstate__: the result holds its arrays"):
        result.__setstate__(other)
    with pytest.raises(TypeError, match="expected a TileResult, got int"):
        velmora.TileResult.__setstate__(5, other)
    assert_same_arrays(result, velmora.tile(*lattice(2)))


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_never_aborts_at_any_protocol(protocol):
    # Protocols 0 and 1 had pybind11's base class copy the object: abort.
    assert_same_arrays(pickle.loads(pickle.dumps(ONE_CELL, protocol)), ONE_CELL)
    for other in (ONE_CELL.first, velmora.GeomPhysicalWire(1, 0, 2, 3), velmora.GeomDataSource(),
                  velmora.DataMeasureStructure(), velmora.GeomCell(1, 2, 3), velmora.Tiling(),
                  velmora.KORVAXCell(1)):
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(other, protocol)


def test_threads_reading_one_unpickled_dict_keep_its_dtype():
    # The arrays of an unpickled dict share one dtype object of their own,
    # not numpy's built-in one: from_dict changed its reference count with
    # the GIL released, and it fell to zero under several threads (a crash,
    # or a count that never returns).
    run = run_script("""
        import pickle, sys, threading
        import velmora
        from tiling_checks import lattice

        given = pickle.loads(pickle.dumps(velmora.tile(*lattice(3)).as_dict()))
        dtypes = {id(a.dtype): a.dtype for a in given.values()}
        assert any(d is given["cells"].dtype for d in dtypes.values())
        counts = {k: sys.getrefcount(d) for k, d in dtypes.items()}

        def call():
            for _ in range(5000):
                velmora.TileResult.from_dict(given)

        threads = [threading.Thread(target=call) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("counts", counts == {k: sys.getrefcount(d) for k, d in dtypes.items()})
    """)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "counts True" in run.stdout, run.stdout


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


def test_a_getter_reads_one_result_whole_while_the_tiling_gets_a_new_one():
    # Crashed before: the point maps were read from the Tiling's result while
    # their lists were made, and a collection during that could run Python
    # code (here a gc callback) that gave the Tiling a new result, freeing
    # the one being read. Each getter runs with the new result made at the
    # k-th collection of its call, for k spread over all its collections.
    run = run_script("""
        import gc
        import velmora
        from tiling_checks import lattice

        def wires(L):
            return [[velmora.GeomWire(i, *map(int, row)) for i, row in enumerate(rows)]
                    for rows in lattice(L)]

        def shown(value):
            return sorted(map(repr, value.items() if isinstance(value, dict) else value))

        large, small = wires(10), wires(1)

        def call(name, k):
            # (what the getter shows before, what it shows with the Tiling
            # given the small lists at its k-th collection, its collections)
            t = velmora.Tiling()
            t.CreateCell(velmora.GeomDataSource(), *large)
            before = shown(getattr(t, name)())
            starts = 0

            def replace(phase, info):
                nonlocal starts
                if phase == "start":
                    starts += 1
                    if starts == k:
                        t.CreateCell(velmora.GeomDataSource(), *small)

            gc.callbacks.append(replace)
            threshold = gc.get_threshold()
            gc.set_threshold(1)
            try:
                got = shown(getattr(t, name)())
            finally:
                gc.set_threshold(*threshold)
                gc.callbacks.remove(replace)
            return before, got, starts

        for name in ("get_firstWirePoints", "get_secondWirePoints", "get_thirdWirePoints",
                     "get_cells", "get_cellToWires", "get_wireToCells"):
            t = velmora.Tiling()
            t.CreateCell(velmora.GeomDataSource(), *small)
            after = shown(getattr(t, name)())
            _, _, starts = call(name, 0)
            for k in range(1, starts + 1, max(1, starts // 20)):
                before, got, _ = call(name, k)
                assert got in (before, after), (name, k)
            print(name, starts)
    """)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "get_wireToCells" in run.stdout, run.stdout


def readable_by_all(path):
    """Whether the permission bits let every user read `path` and enter
    every folder on the way to it."""
    path = os.path.abspath(path)
    parent = os.path.dirname(path)
    while parent != os.path.dirname(parent):
        if not os.stat(parent).st_mode & 0o001:
            return False
        parent = os.path.dirname(parent)
    return bool(os.stat(path).st_mode & 0o004)


def loaded_library(soname):
    """The file of the shared library `soname` ("libvelmora.so.2") that this
    process has loaded, maybe under a longer name ("libvelmora.so.2.0.0")."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split(maxsplit=5)[-1].strip()
            name = os.path.basename(path)
            if name == soname or name.startswith(soname + "."):
                return path
    raise AssertionError(f"{soname} is not loaded")


def copy_for_all(sources, into):
    """Copies the files and folders `sources`, (path, name) pairs, into the
    folder `into` under their names, every copy readable by every user,
    whatever the umask."""
    for source, name in sources:
        target = os.path.join(into, name)
        if os.path.isdir(source):
            shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copyfile(source, target)
        for folder, _, files in os.walk(target):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)


def test_threads_that_cannot_start_raise_runtime_error():
    # No thread can start once the process limit (RLIMIT_NPROC) is below the
    # processes its user already runs: the calls raise, having joined the
    # threads they started. Root ignores the limit, so root runs the script
    # as "nobody", on a copy of the package, its library and the tests'
    # helpers in a folder that nobody can read (the build may lie where only
    # root can enter).
    import pwd
    import tempfile
    script = textwrap.dedent("""
        import resource
        import velmora
        from tiling_checks import lattice

        print("imported")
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
    python = sys.executable
    with tempfile.TemporaryDirectory() as copies:
        if os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                pytest.skip("running as root, and there is no user 'nobody' to run unprivileged")
            os.chmod(copies, 0o755)
            if not readable_by_all(copies):
                pytest.skip(f"running as root, and the user 'nobody' cannot enter {copies}")
            # The library under the name its loader asks for.
            soname = "libvelmora.so." + velmora.__version__.split(".")[0]
            copy_for_all([(os.path.dirname(velmora.__file__), "velmora"),
                          (os.path.join(here, "tiling_checks.py"), "tiling_checks.py"),
                          (loaded_library(soname), soname)], copies)
            env["PYTHONPATH"] = copies
            env["LD_LIBRARY_PATH"] = copies  # searched before the module's RUNPATH
            # A venv's interpreter may lie where nobody can enter, the one it
            # runs may not.
            if not readable_by_all(python):
                python = os.path.realpath(python)

            def demote():
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
            preexec = demote
        else:
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
            preexec = None
        try:
            run = subprocess.run([python, "-c", script], env=env, capture_output=True,
                                 text=True, timeout=120, preexec_fn=preexec, cwd="/")
        except PermissionError as e:
            pytest.skip(f"cannot run the script unprivileged: {e}")
    if preexec is not None and not run.stdout.startswith("imported") and \
            "Permission denied" in run.stderr:
        # What the script needs besides the copies (numpy, pytest) is not
        # readable by nobody: nothing of the package was run.
        pytest.skip("the user 'nobody' cannot import what the script needs: " + run.stderr[-300:])
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "imported", run.stdout
    assert lines[1].startswith("RuntimeError: cannot start thread"), run.stdout
    assert lines[2].startswith("RuntimeError: cannot start thread"), run.stdout
