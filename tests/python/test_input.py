# SPDX-License-Identifier: MIT
"""What velmora.tile makes of its input where a plausible wrong answer
would be easy: masked arrays, DataFrames, rows that are no wires, and the
thread count."""

import itertools
import subprocess
import sys
import warnings

import numpy as np
import pytest

import velmora
from tiling_checks import assert_same_arrays, lattice

CROSSING = [[5, 0, 3]]  # a y-wire that the x-wire (0, 2, 3) crosses at (5, 2, 3)


@pytest.fixture
def pd():
    return pytest.importorskip("pandas")


@pytest.mark.parametrize(
    "call, error, words",
    [
        # a mask would be dropped by the conversion: refused, with the two ways out
        (lambda: velmora.tile(np.ma.masked_array([[0, 2, 3], [9, 9, 9]], mask=[[0, 0, 0], [1, 1, 1]]),
                              [], []), TypeError, r"^first: a masked array .*getmaskarray.*\.filled\("),
        (lambda: velmora.tile([], np.ma.masked_array([[0, 2, 3]]), []), TypeError,
         "^second: a masked array"),
        # numpy's edge: ragged rows, floats and strings, each named with the way out
        (lambda: velmora.tile([[0, 2, 3], [5, 0]], [], []), ValueError,
         r"^first: row 1 has 2 values, not 3; velmora\.tile takes one row \(x, y, z\) of three "
         r"integers per wire"),
        (lambda: velmora.cells([], [[5, 0, 3], 7], []), ValueError,
         r"^second: row 1 is of type int, not a row \(x, y, z\); velmora\.cells takes"),
        (lambda: velmora.tile([], [], [[0, 2, [3]]]), ValueError,
         r"^third: its rows are not all rows of three numbers; velmora\.tile takes"),
        (lambda: velmora.tile(np.array([[0.0, 2.0, 3.0]]), [], []), TypeError,
         r"^first: velmora\.tile takes integer coordinates, not float64: where every value is a "
         r"whole number, convert with np\.asarray\(rows, dtype=np\.int64\)"),
        (lambda: velmora.tile([["0", "2", "3"]], [], []), TypeError,
         r"^first: the rows hold strings \(<U1\), not integers; velmora\.tile takes integer "
         r"coordinates: convert numerals with np\.asarray\(rows, dtype=np\.int64\)"),
        (lambda: velmora.cells(["0 2 3"], [], []), TypeError,
         r"^first: the rows hold strings \(<U5\).*lines of text with np\.loadtxt\(lines, "
         r"dtype=np\.int64, ndmin=2\)"),
        # ill_formed takes three words
        (lambda: velmora.tile([], [], [], ill_formed="loud"), ValueError,
         "^ill_formed: expected \"warn\", \"ignore\" or \"raise\", got 'loud'"),
        (lambda: velmora.tile([], [], [], ill_formed=None), ValueError, "^ill_formed: .* got None"),
        # the thread count names itself, never the binding behind it
        (lambda: velmora.tile([], [], [], workers=0), ValueError, "^workers: expected at least 1, got 0"),
        (lambda: velmora.tile([], [], [], workers=-(2**40)), ValueError, "^workers: .* got -1099511627776"),
        (lambda: velmora.tile([], [], [], workers=2.0), TypeError, "^workers: expected an integer, got float"),
        (lambda: velmora.tile([], [], [], workers=float("inf")), TypeError, "^workers: .* got float"),
        (lambda: velmora.tile([], [], [], workers="4"), TypeError, "^workers: .* got str"),
        (lambda: velmora.tile([], [], [], workers=True), TypeError, "^workers: .* got bool"),
        (lambda: velmora.join([], workers=np.float64(3)), TypeError, "^workers: .* got float64"),
    ],
)
def test_refused_input_names_the_argument(call, error, words):
    with pytest.raises(error, match=words) as caught:
        call()
    assert "_tile" not in str(caught.value) and "_join" not in str(caught.value)


@pytest.mark.parametrize(
    "make, error, words",
    [
        (lambda pd: pd.DataFrame([[0, 2, 3]]), TypeError,
         r'^first: .*columns named x, y and z.*has columns \[0, 1, 2\].*df\[\["x", "y", "z"\]\]'),
        (lambda pd: pd.DataFrame([[0, 2, 3]], columns=["X", "Y", "Z"]), TypeError, r"\['X', 'Y', 'Z'\]"),
        (lambda pd: pd.DataFrame([[0, 2, 3, 4]], columns=["x", "y", "z", "x"]), TypeError, "once each"),
        (lambda pd: pd.DataFrame([[0, 2]], columns=["x", "y"]), TypeError, r"has columns \['x', 'y'\]"),
        (lambda pd: pd.Series([0, 2, 3]), TypeError, "^first: a pandas Series is one column"),
        (lambda pd: pd.DataFrame({"x": [0], "y": [2.0], "z": [3]}), TypeError,
         "^first: column y holds float64; wire coordinates must be integers"),
        (lambda pd: pd.DataFrame({"x": [0], "y": [2], "z": np.array([3], dtype=object)}), TypeError,
         "^first: column z holds object"),
        (lambda pd: pd.DataFrame({"x": [0], "y": [True], "z": [3]}), TypeError, "column y holds bool"),
        (lambda pd: pd.DataFrame({"x": [0, 0], "y": pd.array([2, None], dtype="Int64"), "z": [3, 3]}),
         TypeError, "^first: column y has a missing value in row 1"),
        (lambda pd: pd.DataFrame({"x": np.array([0, 2**40], dtype=np.uint64), "y": [1, 1], "z": [1, 1]}),
         OverflowError, "^first: x = 1099511627776 in row 1 lies outside the signed 32-bit range"),
    ],
)
def test_refused_frames(pd, make, error, words):
    with pytest.raises(error, match=words):
        velmora.tile(make(pd), [], [])


def test_frames_are_read_by_column_name(pd):
    # A full lattice, each list in its own order: x read as z (the columns by
    # position) would turn x-wires into z-wires and change every part.
    lists = lattice(4, shuffled=True)
    frames = []
    for k, rows in enumerate(lists):
        frame = pd.DataFrame({"z": rows[:, 2], "label": "w", "x": rows[:, 0], "y": rows[:, 1]},
                             index=np.arange(len(rows))[::-1] * 7)
        frame = frame.astype({"z": ("int32", "uint8", "Int64")[k]})
        frames.append(frame)
    assert_same_arrays(velmora.tile(*frames, workers=2), velmora.tile(*lists, workers=2))
    empty = velmora.tile(pd.DataFrame(columns=["x", "y", "z"]), pd.DataFrame(columns=["z", "y", "x"]), [])
    assert empty.first.offsets.tolist() == [0] and empty.cells.shape == (0, 3)


def test_pandas_is_not_imported_for_arrays():
    code = ("import sys, velmora; velmora.tile([[0, 2, 3]], [[5, 0, 3]], [[1, 2, 3]], ill_formed='ignore');"
            " assert 'pandas' not in sys.modules, 'pandas imported'")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_well_formed_as_the_wires_say():
    # Every row of extreme, negative, zero and positive values: warned of
    # exactly when GeomWire calls it ill-formed (two or three zeros too).
    values = (-(2**31), -1, 0, 1, 2**31 - 1)
    rows = [list(r) for r in itertools.product(values, repeat=3)]
    expected = [not velmora.GeomWire(0, *r).is_well_formed() for r in rows]
    found = []
    for row in rows:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            velmora.tile([row], [], [])
        found.append(len(caught) == 1)
    assert found == expected
    with pytest.raises(ValueError, match=f"^first: {sum(expected)} rows of 125 are not wires"):
        velmora.tile(rows, [], [], ill_formed="raise")


def test_ill_formed_rows_in_each_mode():
    second = [[5, 0, 3], [1, 2, 3], [0, 0, 0], [4, 0, -1], [0, 0, 7], [1, 1, 1], [2, 0, 0], [-1, -1, -1]]
    text = ("second: 7 rows of 8 are not wires and cross nothing (a wire has one coordinate 0 and two "
            "above 0): row 1 (1, 2, 3), row 2 (0, 0, 0), row 3 (4, 0, -1), row 4 (0, 0, 7), "
            'row 5 (1, 1, 1), ...; ill_formed="ignore" takes such rows silently')
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warned = velmora.tile([[0, 2, 3]], second, [])
    assert [(w.category, str(w.message)) for w in caught] == [(velmora.WireWarning, text)]
    assert caught[0].filename == __file__  # points at the caller of tile
    with pytest.raises(ValueError) as raised:
        velmora.tile([[0, 2, 3]], second, [], ill_formed="raise")
    assert str(raised.value) == text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ignored = velmora.tile([[0, 2, 3]], second, [], ill_formed="ignore")
    # Still tiled, in place, crossing nothing.
    assert_same_arrays(warned, ignored)
    assert ignored.cells.tolist() == [[5, 2, 3]] and ignored.second.offsets.tolist() == [0, 1] + [1] * 7
    # One warning per list that holds any, each naming its list.
    with pytest.warns(velmora.WireWarning) as caught:
        velmora.tile([[1, 2, 3]], CROSSING, [[0, 0, 1], [0, 1, 1]])
    assert [str(w.message)[:40] for w in caught] == [
        "first: 1 row of 1 is not a wire and cros", "third: 1 row of 2 is not a wire and cros"]
    assert issubclass(velmora.WireWarning, UserWarning) and "WireWarning" in velmora.__all__


@pytest.mark.parametrize("workers", [2**40, np.uint64(2**64 - 1), 10**30])
def test_huge_worker_counts_are_clamped(workers):
    lists = lattice(3)
    one = velmora.tile(*lists, workers=1)
    assert_same_arrays(velmora.tile(*lists, workers=workers), one)
    parts = [velmora.tile(lists[0][a:b], *lists[1:], workers=1) for a, b in ((0, 4), (4, 9))]
    assert_same_arrays(velmora.join(parts, workers=workers), one)
