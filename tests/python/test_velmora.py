# SPDX-License-Identifier: MIT
"""The Python package where Python adds risks of its own: conversion,
lifetimes, errors, the array form against the object API, and threads."""

import gc
import pickle
import re
import random
import subprocess
import sys

import numpy as np
import pytest

import velmora
from tiling_checks import assert_same_arrays, lattice

# The random lists hold rows that are no wires on purpose: both forms must
# agree that they cross nothing. The warning about them is tested in test_input.
pytestmark = pytest.mark.filterwarnings("ignore::velmora.WireWarning")


def random_lists(seed, n=25, values=(0, 1, 2, 3, 4)):
    rng = random.Random(seed)
    pool = []
    for _ in range(30):
        c = [rng.choice(values) for _ in range(3)]
        if rng.random() < 0.85:
            c[rng.randrange(3)] = 0
        pool.append(c)
    return [np.array([rng.choice(pool) for _ in range(rng.randrange(n))], dtype=np.int64).reshape(-1, 3)
            for _ in range(3)]


def object_form(first, second, third):
    """The same tiling through the object API, in the array form's terms."""
    wires = [[velmora.GeomWire(i, *map(int, row)) for i, row in enumerate(rows)]
             for rows in (first, second, third)]
    t = velmora.Tiling()
    t.CreateCell(velmora.GeomDataSource(), *wires)
    name = {id(w): (l, i) for l, ws in enumerate(wires) for i, w in enumerate(ws)}
    cells = [c.get_coord() for c in t.get_cells()]
    cell_wires = [[name[id(w)] for w in ws] for _, ws in t.get_cellToWires()]
    wire_cells = {name[id(w)]: numbers for w, numbers in t.get_wireToCells()}
    points = [t.get_firstWirePoints(), t.get_secondWirePoints(), t.get_thirdWirePoints()]
    return cells, cell_wires, wire_cells, points


@pytest.mark.parametrize("seed", range(40))
def test_arrays_match_the_object_api(seed):
    first, second, third = random_lists(seed)
    r = velmora.tile(first, second, third, workers=1)
    cells, cell_wires, wire_cells, points = object_form(first, second, third)
    assert [tuple(c) for c in r.cells.tolist()] == cells
    assert [r.wires_of(k) for k in range(len(cells))] == cell_wires
    for l, part in enumerate((r.first, r.second, r.third)):
        n = len(part.offsets) - 1
        for i in range(n):
            assert [tuple(p) for p in part.points_of(i).tolist()] == points[l].get(i, [])
            assert part.cells_of(i).tolist() == wire_cells.get((l, i), [])


def test_array_types_and_shapes():
    xs, ys, zs = lattice(3)
    r = velmora.tile(xs, ys, zs)
    assert r.cells.dtype == np.int32 and r.cells.shape == (27, 3)
    assert r.first.offsets.dtype == np.int64 and r.first.offsets.shape == (10,)
    # Each x-wire meets its y- and z-wire at the same point, stored once.
    assert r.first.points.shape == (27, 3) and r.second.points.shape == (27, 3)
    assert r.cell_wire_lists.dtype == np.int8
    assert r.cells.flags.owndata is False  # handed over from C++, not copied
    assert repr(r) == "TileResult(27 cells; wires 9, 9, 9)"


@pytest.mark.parametrize("order", ["lattice", "shuffled"])
def test_workers_give_the_same_result(order):
    xs, ys, zs = lattice(6)
    if order == "shuffled":
        rng = np.random.default_rng(5)
        xs, ys, zs = (rng.permutation(a) for a in (xs, ys, zs))
    one = velmora.tile(xs, ys, zs, workers=1)
    for workers in (2, 3, 7, 100):
        many = velmora.tile(xs, ys, zs, workers=workers)
        for name in ("cells", "cell_wire_offsets", "cell_wire_lists", "cell_wire_positions"):
            assert np.array_equal(getattr(one, name), getattr(many, name)), (workers, name)
        for part in ("first", "second", "third"):
            for field in ("offsets", "points", "cell_offsets", "cells"):
                a = getattr(getattr(one, part), field)
                b = getattr(getattr(many, part), field)
                assert np.array_equal(a, b), (workers, part, field)


@pytest.mark.parametrize("seed", range(40))
def test_cells_alone_are_the_cells_of_tile(seed):
    # Small values repeat wires and points across rows and lists; the 32-bit
    # extremes and negatives make far-flung points and rows that are no wires.
    values = (0, 1, 2, 3, 4) if seed % 2 else (0, 1, 2, 2**31 - 1, 2**30, -(2**31))
    first, second, third = random_lists(seed, n=40, values=values)
    expected = velmora.tile(first, second, third, workers=1).cells
    for workers in (1, 2, 3, 7):
        got = velmora.cells(first, second, third, workers=workers)
        assert got.dtype == np.int32 and got.shape == expected.shape, workers
        assert np.array_equal(got, expected), workers


def test_cells_own_their_storage():
    xs, ys, zs = lattice(4)
    got = velmora.cells(xs, ys, zs)
    assert got.flags.writeable and got.flags.c_contiguous
    got[0] = -1  # the caller's own array
    assert np.array_equal(velmora.cells(xs, ys, zs), velmora.tile(xs, ys, zs).cells)
    del xs, ys, zs
    gc.collect()
    assert got.base is not None and got.sum() != 0  # kept alive by its owner


ONE_CELL = velmora.tile([[0, 2, 3]], [[5, 0, 3]], [])


@pytest.mark.parametrize(
    "call, error, words",
    [
        # tile's lists: the argument, then what was wrong with it
        (lambda: velmora.tile([[0, 1, 1.5]], [], []), TypeError, "first: .* not float64"),
        (lambda: velmora.tile([], [[0, 1]], []), ValueError, r"second: .* got shape \(1, 2\)"),
        (lambda: velmora.tile([], [], [[[0, 1, 1]]]), ValueError, r"third: .*shape \(1, 1, 3\)"),
        (lambda: velmora.tile(np.zeros(0), [], []), ValueError, r"first: .*got shape \(0,\)"),
        (lambda: velmora.tile([[0, 2**31, 1]], [], []), OverflowError, "first: y = 2147483648 in row 0"),
        (lambda: velmora.tile([], [], [[0, 1, 1], [0, 1, -(2**31) - 1]]), OverflowError,
         "third: z = -2147483649 in row 1"),
        (lambda: velmora.tile([], [["a", "b", "c"]], []), TypeError,
         r"second: the rows hold strings \(<U1\), not integers"),
        (lambda: velmora.tile(None, [], []), TypeError, "first: .* got NoneType"),
        (lambda: velmora.tile([], (w for w in []), []), TypeError, "second: .* got generator"),
        (lambda: velmora.tile([], [], [[0, 1, 1], [0, 1]]), ValueError, "third: "),
        (lambda: velmora.cells([[0, 1]], [], []), ValueError, r"first: .* got shape \(1, 2\)"),
        (lambda: velmora.cells([], [], [], workers=0), ValueError, "workers: expected at least 1"),
        (lambda: velmora.join(None), TypeError, "join: results: .* got NoneType"),
        (lambda: velmora.join([ONE_CELL, 5]), TypeError, "join: chunk 1 is a int, not a TileResult"),
        # positions in a result, Python's way: negative from the end
        (lambda: ONE_CELL.wires_of(1), IndexError, "wires_of: cell 1 out of range for 1 cells"),
        (lambda: ONE_CELL.wires_of(-2), IndexError, "cell -2 out of range for 1 cells"),
        (lambda: ONE_CELL.wires_of(0.0), TypeError, "wires_of: cell: expected an integer, got float"),
        (lambda: ONE_CELL.first.points_of(1), IndexError, "points_of: wire 1 out of range for 1 wires"),
        (lambda: ONE_CELL.third.cells_of(0), IndexError, "cells_of: wire 0 out of range for 0 wires"),
        # the classes' integers: the argument, the type or the value
        (lambda: velmora.GeomWire(1, 0, 2**40, 3), OverflowError,
         "GeomWire: y = 1099511627776 lies outside the signed 32-bit range"),
        # beyond 64 bits, of either sign, and numpy's unsigned 64 above 2**63
        (lambda: velmora.GeomWire(1, 2**64, 2, 3), OverflowError, "GeomWire: x = 18446744073709551616 "),
        (lambda: velmora.GeomCell(1, 2, -(2**64) - 1), OverflowError, "GeomCell: z = -18446744073709551617 "),
        (lambda: velmora.KORVAXCell(-(2**100)), OverflowError, "KORVAXCell: ident = -12676506002282"),
        (lambda: velmora.GeomWire(1, 0, 2, 3).set_index(np.uint64(2**63)), OverflowError,
         "GeomWire.set_index: index = 9223372036854775808 "),
        (lambda: ONE_CELL.wires_of(2**64 - 1), IndexError, "cell 18446744073709551615 out of range"),
        (lambda: ONE_CELL.first.points_of(-(2**64)), IndexError, "wire -18446744073709551616 out of range"),
        (lambda: velmora.GeomWire(1, 0, "2", 3), TypeError, "GeomWire: y: expected an integer, got str"),
        (lambda: velmora.GeomWire(True, 0, 2, 3), TypeError, "GeomWire: ident: .* got bool"),
        (lambda: velmora.GeomPhysicalWire(1, -(2**31) - 1, 0, 3), OverflowError, "GeomPhysicalWire: x = "),
        (lambda: velmora.GeomComputationalWire(1, 0, 2, None), TypeError,
         "GeomComputationalWire: z: .* got NoneType"),
        (lambda: velmora.GeomCell(1, 2, 3.0), TypeError, "GeomCell: z: .* got float"),
        (lambda: velmora.KORVAXCell(2**31), OverflowError, "KORVAXCell: ident = 2147483648"),
        (lambda: setattr(velmora.GeomWire(1, 0, 2, 3), "x", 2**32), OverflowError, "GeomWire.x = "),
        (lambda: velmora.GeomCell(1, 2, 3).set_index("0"), TypeError,
         "GeomCell.set_index: index: expected an integer, got str"),
    ],
)
def test_errors_say_what_was_wrong(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_numpy_integers_are_integers():
    w = velmora.GeomWire(np.int64(1), np.uint8(0), np.int16(2), np.int32(3))
    w.x = np.int64(0)
    assert w.get_coord() == (0, 2, 3) and w.set_index(np.int8(-4)) == -4
    assert ONE_CELL.wires_of(np.int64(-1)) == [(0, 0), (1, 0)]


def test_bad_workers():
    with pytest.raises(ValueError, match="workers"):
        velmora.tile([], [], [], workers=0)
    with pytest.raises(TypeError, match="workers"):
        velmora.tile([], [], [], workers=2.0)
    with pytest.raises(ValueError, match="workers"):
        velmora.join([], workers=0)


def test_extremes_and_empty_lists():
    big = 2**31 - 1
    r = velmora.tile([[0, big, 1]], [[big, 0, 1]], [])
    assert r.cells.tolist() == [[big, big, 1]]
    empty = velmora.tile(np.zeros((0, 3), dtype=np.int16), [], [])
    assert empty.cells.shape == (0, 3) and empty.first.offsets.tolist() == [0]


def test_results_keep_their_wires_and_cells_alive():
    t = velmora.Tiling()
    first = [velmora.GeomWire(1, 0, 2, 3)]
    t.CreateCell(velmora.GeomDataSource(), first, [velmora.GeomWire(2, 5, 0, 3)], [])
    del first
    gc.collect()
    cells = t.get_cells()
    cell, wires = t.get_cellToWires()[0]
    assert [w.get_coord() for w in wires] == [(0, 2, 3), (5, 0, 3)]
    # A new call makes a new result; cells of the old one stay readable.
    t.CreateCell(velmora.GeomDataSource(), [], [], [])
    del t
    gc.collect()
    assert cells[0].get_coord() == (5, 2, 3) and cell.index == 0


def test_create_cell_refuses_other_objects():
    t = velmora.Tiling()
    with pytest.raises(TypeError, match=r"first\[0\] is a tuple"):
        t.CreateCell(velmora.GeomDataSource(), [(0, 1, 1)], [], [])


def test_classes_keep_their_cpp_meaning():
    source = velmora.GeomDataSource()
    for coords in [(0, 3, 1), (1, 0, 2), (0, 1, 1), (1, 2, 3), (0, 3, 1)]:
        source.add_wire(velmora.GeomWire(0, *coords))
    assert [w.get_coord() for w in source.get_wires()] == [(0, 1, 1), (0, 3, 1), (1, 0, 2)]
    x, y = velmora.GeomWire(1, 0, 2, 3), velmora.GeomWire(2, 5, 0, 3)
    assert source.wiresCrossCoord(x, y) == (5, 2, 3)
    assert source.wiresCrossCoord(x, x) is None
    assert x < y and not y < x
    assert repr(x) == "GeomWire(ident=1, (0, 2, 3), index=0)"

    record = velmora.DataMeasureStructure(np.array([2.5, 1.0]), range(3))
    assert record.values == [2.5, 1.0] and record.tags == [0, 1, 2]
    nan = velmora.DataMeasureStructure([float("nan")])
    assert velmora.compareDataMeasure(velmora.DataMeasureStructure([1.0]), record)
    assert not velmora.compareDataMeasure(nan, record) and not velmora.compareDataMeasure(record, nan)

    wire = velmora.GeomPhysicalWire(0, 0, 1, 1, [record, velmora.DataMeasureStructure([2.5], [9]), nan])
    assert [(r.values, r.tags) for r in wire.get_dataSet()] == [([2.5, 1.0], [0, 1, 2])]
    assert wire.addSingleWireData(velmora.DataMeasureStructure([0.5])) == 1
    cell = velmora.GeomCell(4, 5, 6)
    assert cell.InitializeCellData(record) == 3 and cell.get_ywire() == (4, 0, 6)
    assert velmora.KORVAXCell(42).ident == 42
    comp = velmora.GeomComputationalWire(0, 0, 1, 1)
    assert comp.InitializeWireData(record) == 3 and comp.is_well_formed()


def test_docstrings_name_what_is_returned_and_raised():
    doc = velmora.tile.__doc__
    for word in ("Parameters\n", "Returns\n", "Raises\n", "Warns\n", "Examples\n",
                 "TypeError", "ValueError", "OverflowError", "MemoryError", "WireWarning"):
        assert word in doc
    for name in velmora.__all__:
        assert getattr(velmora, name).__doc__, name


def test_version_is_the_projects():
    import os
    assert re.fullmatch(r"\d+\.\d+\.\d+", velmora.__version__)
    expected = os.environ.get("VELMORA_EXPECTED_VERSION")
    if expected:
        assert velmora.__version__ == expected


def test_plot_script_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    import os
    import struct
    script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "plot_lattice.py")
    out = tmp_path / "lattice.png"
    env = dict(os.environ, MPLBACKEND="Agg")
    env.pop("DISPLAY", None)
    subprocess.run([sys.executable, script, str(out), "--side", "4"], check=True, env=env,
                   timeout=120)
    data = out.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])  # the IHDR chunk
    assert (width, height) == (900, 600)


def test_join_of_results_computed_elsewhere():
    first, second, third = lattice(5)
    parts = [velmora.tile(first[a:b], second, third, workers=1) for a, b in ((0, 7), (7, 7), (7, 25))]
    assert_same_arrays(velmora.join(parts), velmora.tile(first, second, third, workers=1))
    with pytest.raises(ValueError, match="chunk 1"):
        velmora.join([parts[0], velmora.tile(first, second[:3], third)])


@pytest.mark.parametrize("seed", range(30))
def test_join_of_random_cuts_equals_one_tiling(seed):
    # Few distinct values: cells found by several chunks, wires repeated
    # within and across lists, chunks without crossings and empty chunks.
    first, second, third = random_lists(seed, n=60, values=(0, 1, 2, 3))
    rng = random.Random(seed)
    cuts = sorted(rng.randrange(len(first) + 1) for _ in range(rng.randrange(6)))
    bounds = [0] + cuts + [len(first)]
    parts = [velmora.tile(first[a:b], second, third, workers=1) for a, b in zip(bounds, bounds[1:])]
    whole = velmora.tile(first, second, third, workers=1)
    for workers in (1, 3, 16):
        assert_same_arrays(velmora.join(parts, workers=workers), whole)


def test_join_refuses_chunks_of_other_partners():
    # Each result is a tiling's; side by side, a second-list wire of the
    # later chunk lies on another line than in the first.
    first, second, third = lattice(3)
    moved = second.copy()
    moved[0] = (2, 0, 3)
    parts = [velmora.tile(first[:4], second, third), velmora.tile(first[4:], moved, third)]
    with pytest.raises(ValueError, match="^join: chunk 1: second.points: wire 0 lies on another"):
        velmora.join(parts)


def test_results_keep_their_arrays_through_files_and_pickles(tmp_path):
    first, second, third = lattice(4)
    result = velmora.tile(first, second, third)
    names = list(result.as_dict())
    assert names[:3] == ["cells", "first.offsets", "first.points"]
    assert len(names) == 16 and names[-1] == "cell_wire_positions"
    np.savez(tmp_path / "r.npz", **result.as_dict())
    with np.load(tmp_path / "r.npz") as saved:
        assert_same_arrays(velmora.TileResult.from_dict(saved), result)
    assert_same_arrays(pickle.loads(pickle.dumps(result, protocol=5)), result)
    with pytest.raises(TypeError, match="from_dict: expected a mapping"):
        velmora.TileResult.from_dict([1, 2])


# -- The members every kind of result has ------------------------------------


@pytest.mark.parametrize("seed", range(6))
def test_a_result_in_memory_answers_its_lists_queries(seed):
    from tiling_checks import assert_queries_agree

    lists = random_lists(seed)
    assert_queries_agree(velmora.tile(*lists, ill_formed="ignore"), velmora.tile(*lists, ill_formed="ignore"))
    first, second, third = lattice(4, shuffled=True)
    whole = velmora.tile(first, second, third)
    assert_queries_agree(whole, whole)
    assert whole.parts == 1 and whole.bounds == [0, len(first)]


def test_results_are_equal_by_value_and_never_hashed():
    first, second, third = lattice(3)
    a, b = velmora.tile(first, second, third), velmora.tile(first, second, third, workers=3)
    assert a == b and not a != b and a is not b
    assert a == pickle.loads(pickle.dumps(a))
    # Same cells, other wires: unequal; so is anything that is no result.
    assert a != velmora.tile(first[::-1], second, third)
    assert a != velmora.tile(first, second, third[:-1])
    assert (a == a.cells) is not True and a != "a result"
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)


def test_frames_and_incidence_hold_each_cells_wires():
    pd = pytest.importorskip("pandas")
    pytest.importorskip("scipy.sparse")
    first, second, third = random_lists(4)
    result = velmora.tile(first, second, third, ill_formed="ignore")
    cells, wires = result.to_pandas()
    assert list(cells.columns) == ["x", "y", "z"] and cells.index.name == "cell"
    assert np.array_equal(cells.to_numpy(), result.cells)
    expected = [(k, l, p) for k in range(len(result.cells)) for l, p in result.wires_of(k)]
    assert list(wires.columns) == ["cell", "list", "position"]
    assert [tuple(r) for r in wires.itertuples(index=False)] == expected
    # The wire axis: the three lists' positions one after the other.
    start = [0, len(first), len(first) + len(second)]
    matrix = result.incidence()
    assert matrix.shape == (len(result.cells), len(first) + len(second) + len(third))
    assert matrix.dtype == np.int8 and matrix.has_sorted_indices
    dense = np.zeros(matrix.shape, np.int8)
    for k, l, p in expected:
        dense[k, start[l] + p] = 1
    assert np.array_equal(matrix.toarray(), dense)
    empty = velmora.tile([], [], [])
    assert empty.incidence().shape == (0, 0) and len(empty.to_pandas().wires) == 0
    assert isinstance(empty.to_pandas().cells, pd.DataFrame)


@pytest.mark.parametrize("module, package, call", [
    ("pandas", "python3-pandas", lambda r: r.to_pandas()),
    ("scipy", "python3-scipy", lambda r: r.incidence()),
])
def test_frames_and_incidence_name_the_package_they_need(monkeypatch, module, package, call):
    for name in [m for m in sys.modules if m == module or m.startswith(module + ".")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=f"TileResult.* needs {module} \\(Debian: {package}\\)"):
        call(ONE_CELL)


def test_dir_shows_the_public_names():
    shown = dir(velmora)
    assert set(velmora.__all__) <= set(shown)
    assert not {"np", "npt", "os", "sys", "warnings", "importlib", "Any", "Union", "List"} & set(shown)
    assert all(not n.startswith("_") for n in shown if n != "__version__")
    assert all(hasattr(velmora, n) for n in velmora.__all__)
