# SPDX-License-Identifier: MIT
"""Straight wires on a 3-D integer lattice, and where they cross.

A wire is a row (x, y, z) with exactly one coordinate 0, the axis it runs
along, and two positive ones that place it. Two wires of different axes
cross when they stand at the same value on the third axis; the crossing
point, a cell, is the component-wise maximum of their coordinates.

For bulk work, ``tile(first, second, third)`` takes three integer arrays of
wires, one row per wire, and returns a ``TileResult``: every cell where a
wire of ``first`` crosses a wire of ``second`` or ``third``, each wire's
points and cells, and each cell's wires, as read-only numpy arrays.
``join`` joins the results of chunks of the first list, ``velmora.dask``
runs the chunks on a Dask cluster, and ``TileResult.as_dict`` /
``TileResult.from_dict`` (or a pickle) save a result and read it back;
``TileResult.to_zarr`` writes it to a Zarr store, which ``open_zarr``
reads lazily.

The classes keep the C++ library's names and meaning: ``GeomWire``,
``GeomDataSource`` (the registry and the crossing test ``wiresCrossCoord``),
``Tiling`` (``CreateCell`` over lists of wire objects), ``GeomCell``,
``KORVAXCell``, ``DataMeasureStructure`` with ``compareDataMeasure``,
``GeomComputationalWire`` and ``GeomPhysicalWire``.

Examples
--------
>>> import velmora
>>> result = velmora.tile([[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]])
>>> result.cells
array([[5, 2, 3]], dtype=int32)
>>> velmora.GeomDataSource().wiresCrossCoord(velmora.GeomWire(1, 0, 2, 3),
...                                          velmora.GeomWire(2, 5, 0, 3))
(5, 2, 3)
"""

from __future__ import annotations

import importlib
import os
import sys
import warnings
from typing import (
    Any,
    Callable,
    Iterable,
    List,
    Literal,
    Optional,
    Sequence,
    SupportsIndex,
    Tuple,
    TypeVar,
    Union,
)

import numpy as np
import numpy.typing as npt

from ._velmora import (
    DataMeasureStructure,
    GeomCell,
    GeomComputationalWire,
    GeomDataSource,
    GeomPhysicalWire,
    GeomWire,
    KORVAXCell,
    ListResult,
    TileResult,
    Tiling,
    compareDataMeasure,
)
from . import _velmora
from ._store import COMPRESSORS, StoredResult, StoreError, open_zarr
from ._stream import tile_to_zarr
from . import _queries, _store

__version__: str = _velmora.__version__

_LIST_NAMES = _queries.LIST_NAMES

#: What ``tile`` takes as a list of wires: an integer array of shape (n, 3),
#: or a sequence of (x, y, z) rows of integers.
WireRows = Union[npt.NDArray[np.integer[Any]], Sequence[Sequence[SupportsIndex]]]

__all__ = [
    "COMPRESSORS",
    "DataMeasureStructure",
    "GeomCell",
    "GeomComputationalWire",
    "GeomDataSource",
    "GeomPhysicalWire",
    "GeomWire",
    "KORVAXCell",
    "ListResult",
    "StoreError",
    "StoredResult",
    "TileResult",
    "Tiling",
    "WireWarning",
    "cells",
    "compareDataMeasure",
    "join",
    "open_zarr",
    "tile",
    "tile_to_zarr",
]

# Written in Python, a method of the compiled class: the store's module writes it.
_store.to_zarr.__qualname__ = "TileResult.to_zarr"
setattr(TileResult, "to_zarr", _store.to_zarr)
# The queries every kind of result shares, written once in Python.
_queries.attach(TileResult)


def __dir__() -> List[str]:
    """The public names: ``__all__`` and the version."""
    return sorted(__all__ + ["__version__"])

_INT32 = np.iinfo(np.int32)

#: What ``tile`` does with rows that are not wires.
IllFormed = Literal["warn", "ignore", "raise"]
_ILL_FORMED = ("warn", "ignore", "raise")
#: How many rows a WireWarning shows.
_SHOWN_ROWS = 5
#: The most threads a call runs: the library cuts its work for at most this
#: many tasks at once, so a larger count would only start idle threads.
_MAX_WORKERS = 1024


class WireWarning(UserWarning):
    """Rows given to `tile` as wires that are no wires of the lattice.

    A wire has exactly one coordinate 0 (its axis) and the other two
    greater than 0. A row with a negative coordinate, with no zero, or with
    two or three zeros is no wire: it is kept in its place in the result
    and crosses nothing. `tile` warns with this category, naming the
    argument, how many rows and the first few of them.

    See Also
    --------
    tile : Its ``ill_formed`` argument chooses to warn, to say nothing or
        to raise ValueError.

    Examples
    --------
    >>> import warnings
    >>> import velmora
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     result = velmora.tile([[0, 2, 3], [1, 2, 3]], [], [])
    >>> print(caught[0].message)
    first: 1 row of 2 is not a wire and crosses nothing (a wire has one coordinate 0 and two above 0): row 1 (1, 2, 3); ill_formed="ignore" takes such rows silently
    """


def _outside_int32(name: str, array: npt.NDArray[np.integer[Any]], letters: str) -> None:
    """OverflowError naming the first value of `array` (columns named by
    `letters`) outside the signed 32-bit range, if any."""
    outside = (array < _INT32.min) | (array > _INT32.max)
    if outside.any():
        row, column = (int(i) for i in np.argwhere(outside)[0])
        raise OverflowError(
            f"{name}: {letters[column]} = {int(array[row, column])} in row {row} lies outside "
            "the signed 32-bit range"
        )


def _from_pandas(name: str, wires: object) -> object:
    """A pandas DataFrame's columns x, y and z, by name, as an int32 array
    of shape (n, 3); anything not from pandas as it is. pandas is looked up
    among the loaded modules, never imported: an object of its types exists
    only once it is loaded."""
    pandas = sys.modules.get("pandas")
    if pandas is None:
        return wires
    if isinstance(wires, pandas.Series):
        raise TypeError(
            f"{name}: a pandas Series is one column; pass a DataFrame with columns x, y and z, "
            "or an integer array of shape (n, 3)"
        )
    if not isinstance(wires, pandas.DataFrame):
        return wires
    _check_frame_columns(name, list(wires.columns))
    if len(wires) == 0:
        return np.zeros((0, 3), dtype=np.int32)
    columns = [_frame_column(name, c, wires[c], pandas) for c in "xyz"]
    for c, values in zip("xyz", columns):
        _outside_int32(name, values, c)
    return np.hstack([values.astype(np.int32) for values in columns])


def _check_frame_columns(name: str, labels: List[object]) -> None:
    """TypeError unless a DataFrame's columns `labels` name x, y and z once
    each."""
    named = [sum(1 for k in labels if isinstance(k, str) and k == c) for c in "xyz"]
    if named != [1, 1, 1]:
        shown = ", ".join(repr(k) for k in labels[:8]) + (", ..." if len(labels) > 8 else "")
        raise TypeError(
            f"{name}: a DataFrame is read by its columns named x, y and z, once each; this one "
            f'has columns [{shown}]: name the coordinate columns so and pass df[["x", "y", "z"]], '
            "or pass an integer array of shape (n, 3)"
        )


def _frame_column(name: str, c: str, column: Any, pandas: Any) -> npt.NDArray[np.integer[Any]]:
    """Column `c` of a DataFrame as integers of shape (n, 1): TypeError
    unless it is of an integer dtype without missing values."""
    if not pandas.api.types.is_integer_dtype(column.dtype):
        raise TypeError(
            f"{name}: column {c} holds {column.dtype}; wire coordinates must be integers "
            '(convert with df.astype({"' + c + '": "int64"}) where every value is one)'
        )
    if column.hasnans:
        row = int(np.flatnonzero(column.isna().to_numpy())[0])
        raise TypeError(
            f"{name}: column {c} has a missing value in row {row}; drop such rows first "
            '(df.dropna(subset=["x", "y", "z"]))'
        )
    values = column.to_numpy()
    if values.dtype.kind not in "iu":  # pandas' nullable integers come as objects
        values = column.to_numpy(dtype=column.dtype.numpy_dtype)
    out: npt.NDArray[np.integer[Any]] = values.reshape(-1, 1)
    return out


def _not_rows_of_three(wires: object) -> str:
    """What keeps `wires`, a sequence that numpy cannot make an array of,
    from being rows of three: the first row that is no sequence of three
    values."""
    if isinstance(wires, (list, tuple)):
        for i, row in enumerate(wires):
            if isinstance(row, (str, bytes)) or not hasattr(row, "__len__"):
                return f"row {i} is of type {type(row).__name__}, not a row (x, y, z)"
            if len(row) != 3:
                return f"row {i} has {len(row)} values, not 3"
    return "its rows are not all rows of three numbers"


def _shaped(name: str, wires: object, call: str = "") -> npt.NDArray[np.integer[Any]]:
    """The wire rows of argument `name` of the function `call` ("velmora.tile";
    named in the refusals when given) as an integer array of shape (n, 3),
    values not yet checked. An empty list or tuple is no wires; an array
    must have shape (n, 3), also when n is 0. A masked array is refused,
    since its mask would be lost; a pandas DataFrame is read by its column
    names."""
    if isinstance(wires, np.ma.MaskedArray):
        raise TypeError(
            f"{name}: a masked array is refused, since its mask would be ignored; pass the rows "
            "that are not masked, a[~np.ma.getmaskarray(a).any(axis=1)].data, "
            "or the filled array, a.filled(value)"
        )
    wires = _from_pandas(name, wires)
    if isinstance(wires, (list, tuple)) and len(wires) == 0:
        return np.zeros((0, 3), dtype=np.int32)
    takes = f"{call} takes" if call else "expected"
    try:
        array = np.asarray(wires)
    except ValueError:  # ragged rows: numpy's words name its own shapes
        raise ValueError(
            f"{name}: {_not_rows_of_three(wires)}; {takes} one row (x, y, z) of three integers "
            "per wire, as a list of such rows or an integer array of shape (n, 3)"
        ) from None
    return _integer_rows(name, array, type(wires).__name__, takes)


def _integer_rows(name: str, array: npt.NDArray[Any], given: str, takes: str) -> npt.NDArray[np.integer[Any]]:
    """`array`, made of an argument of type `given`, checked to be of
    integers and of shape (n, 3)."""
    if array.dtype.kind in "US":
        raise TypeError(
            f"{name}: the rows hold strings ({array.dtype}), not integers; {takes} integer "
            "coordinates: convert numerals with np.asarray(rows, dtype=np.int64), lines of text "
            "with np.loadtxt(lines, dtype=np.int64, ndmin=2)"
        )
    if array.dtype.kind not in "iufcb" or array.ndim == 0:
        raise TypeError(f"{name}: expected an integer array of shape (n, 3), got {given}")
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{name}: expected an array of shape (n, 3), got shape {array.shape}")
    if array.dtype.kind == "f":
        raise TypeError(
            f"{name}: {takes} integer coordinates, not {array.dtype}: where every value is a "
            "whole number, convert with np.asarray(rows, dtype=np.int64)"
        )
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name}: wire coordinates must be integers, not {array.dtype}")
    return array


def _rows(name: str, wires: object, call: str = "") -> npt.NDArray[np.int32]:
    """`_shaped` rows, their values checked, as a C-contiguous int32 array;
    OverflowError naming the coordinate that does not fit."""
    array = _shaped(name, wires, call)
    _outside_int32(name, array, "xyz")
    return np.ascontiguousarray(array, dtype=np.int32)


def _not_wires(rows: npt.NDArray[np.int32]) -> npt.NDArray[np.bool_]:
    """For each row, whether it is no well-formed wire, as GeomWire's
    is_well_formed decides: a negative coordinate (the sign bit of
    x | y | z set), or a count of zeros other than one (none, two or three).
    Linear, a few passes over the columns."""
    x, y, z = rows[:, 0], rows[:, 1], rows[:, 2]
    x0, y0, z0 = x == 0, y == 0, z == 0
    one_zero = (x0 ^ y0 ^ z0) & ~(x0 & y0 & z0)
    bad: npt.NDArray[np.bool_] = ((x | y | z) < 0) | ~one_zero
    return bad


def _ill_formed_mode(ill_formed: object) -> str:
    """`ill_formed` checked: one of "warn", "ignore", "raise"."""
    if not isinstance(ill_formed, str) or ill_formed not in _ILL_FORMED:
        raise ValueError(f'ill_formed: expected "warn", "ignore" or "raise", got {ill_formed!r}')
    return ill_formed


def _report_ill_formed(rows: List[npt.NDArray[np.int32]], mode: str) -> None:
    """The WireWarning (mode "warn") or ValueError (mode "raise") for each
    of the three lists that holds rows that are not wires; called through
    `_lists_and_workers` from `tile` or `cells`, whose caller the warning
    points at."""
    if mode == "ignore":
        return
    for name, array in zip(_LIST_NAMES, rows):
        bad = np.flatnonzero(_not_wires(array))
        if len(bad) == 0:
            continue
        shown = ", ".join(
            f"row {int(i)} ({', '.join(str(int(v)) for v in array[i])})" for i in bad[:_SHOWN_ROWS]
        )
        if len(bad) > _SHOWN_ROWS:
            shown += ", ..."
        what = (
            f"1 row of {len(array)} is not a wire and crosses nothing"
            if len(bad) == 1
            else f"{len(bad)} rows of {len(array)} are not wires and cross nothing"
        )
        text = (
            f"{name}: {what} (a wire has one coordinate 0 and two above 0): {shown}; "
            'ill_formed="ignore" takes such rows silently'
        )
        if mode == "raise":
            raise ValueError(text)
        warnings.warn(text, WireWarning, stacklevel=4)


def _lists_and_workers(
    call: str, first: object, second: object, third: object, workers: object, ill_formed: object
) -> Tuple[List[npt.NDArray[np.int32]], int]:
    """The arguments of `tile` and `cells` (`call`: "velmora.tile",
    "velmora.cells") checked, in the order that their errors come in
    (ill_formed, the three lists, workers, then the rows that are not
    wires): the rows as int32 arrays and the thread count."""
    mode = _ill_formed_mode(ill_formed)
    rows = [_rows(name, value, call) for name, value in zip(_LIST_NAMES, (first, second, third))]
    threads = _workers(workers)
    _report_ill_formed(rows, mode)
    return rows, threads


_integer = _queries.integer


def _workers(workers: object) -> int:
    """The thread count `workers` names: for None the CPUs this process may
    run on, else an integer of at least 1; more than _MAX_WORKERS counts as
    _MAX_WORKERS (the result is the same for every count)."""
    if workers is None:
        if hasattr(os, "sched_getaffinity"):
            count = len(os.sched_getaffinity(0)) or 1
        else:
            count = os.cpu_count() or 1
        return min(count, _MAX_WORKERS)
    count = _integer("workers", workers)
    if count < 1:
        raise ValueError(f"workers: expected at least 1, got {count}")
    return min(count, _MAX_WORKERS)


#: What ``tile`` and ``join`` take as ``progress``: None or False for
#: nothing, True for a tqdm bar, or a callable called as progress(done, total).
ProgressArg = Union[None, bool, Callable[[int, int], object]]


def _progress(progress: object, what: str) -> Any:
    """The callable behind argument ``progress`` (None for nothing), and the
    bar to close after the call (or None). ImportError with a hint when
    True is asked for and tqdm is missing, before any work."""
    if progress is None or progress is False:
        return None, None
    if progress is True:
        try:
            # Looked up by name: tqdm is optional and ships no type information.
            tqdm = importlib.import_module("tqdm").tqdm
        except ImportError:
            raise ImportError(
                "progress=True draws a tqdm bar: install tqdm (Debian: python3-tqdm) "
                "or pass a callable progress(done, total)"
            ) from None
        bar = tqdm(desc=what, total=None)

        def update(done: int, total: int) -> None:
            if bar.total != total:
                bar.total = total
            bar.update(done - bar.n)

        return update, bar
    if not callable(progress):
        raise TypeError(
            f"progress: expected None, a bool or a callable, got {type(progress).__name__}"
        )
    return progress, None


_Made = TypeVar("_Made")


def _with_progress(progress: object, what: str, call: Callable[[Any], _Made]) -> _Made:
    callback, bar = _progress(progress, what)
    try:
        return call(callback)
    finally:
        if bar is not None:
            bar.close()


def tile(
    first: WireRows,
    second: WireRows,
    third: WireRows,
    *,
    workers: Optional[SupportsIndex] = None,
    progress: ProgressArg = None,
    ill_formed: IllFormed = "warn",
) -> TileResult:
    """Tile wires given as integer rows (x, y, z), one row per wire.

    The crossings of every wire of `first` with the wires of `second` and
    `third`, exactly what ``Tiling.CreateCell`` finds on them, come back as
    a `TileResult`: read-only numpy arrays over the library's own storage,
    nothing copied. The partner lists are indexed by the coordinate two
    wires must share, so the cost follows the lists and the crossings, not
    every pair. The GIL is released while the C++ code runs; the rows are
    copied before, so another thread changing the arrays during the call
    changes nothing it reads. Bad input changes nothing.

    Parameters
    ----------
    first, second, third : array_like of int, shape (n, 3), or DataFrame
        The three lists of wires, one row (x, y, z) per wire: an integer
        array, a sequence of rows of integers, or an empty list or tuple
        for no wires. Rows are counted from 0 by position. A pandas
        DataFrame is read by its columns named ``x``, ``y`` and ``z``, in
        any order and among any others, each of an integer dtype (pandas'
        nullable integers too, without missing values); its index plays no
        part. An empty DataFrame is no wires whatever its dtypes.
    workers : int, optional
        The threads to run on (default: the CPUs this process may run on),
        never more than `first` has wires; a count above 1024 runs 1024,
        the most tasks the library cuts its work for. The tiling runs in
        contiguous parts of `first`, each numbered from the others' counts
        and written in place, so the result is the same for every count.
    progress : bool or callable, optional
        None or False (default) reports nothing; True draws a tqdm bar
        (tqdm is optional: ImportError with a hint, before any work, when
        it is missing); a callable is called as ``progress(done, total)``
        on the calling thread with the GIL held, `total` fixed for the
        call (the rows of `first`, plus one step per part written: one
        part per thread), `done` never decreasing, the last call with
        ``done == total``. What it raises stops the call and propagates.
    ill_formed : {"warn", "ignore", "raise"}, default "warn"
        What to do with rows that are not wires: a wire has exactly one
        coordinate 0 (its axis) and the other two greater than 0, so a row
        with a negative coordinate, with no zero, or with two or three
        zeros is none. Such rows keep their place in the result and cross
        nothing. "warn" gives one `WireWarning` per list that holds any,
        "ignore" takes them silently, "raise" raises ValueError.

    Returns
    -------
    TileResult
        The cells, and for each list its wires' cells and points.

    Raises
    ------
    TypeError
        When a list is not of integers; when it is a masked array (its
        mask would be ignored: pass ``a[~np.ma.getmaskarray(a).any(axis=1)].data``
        or ``a.filled(value)``), a pandas Series, a DataFrame without
        columns named x, y and z once each (select them as
        ``df[["x", "y", "z"]]``), or one whose column is not of integers or
        has missing values; when `workers` is not an integer.
    ValueError
        When a list is not of shape (n, 3); when `workers` is below 1;
        when `ill_formed` is none of its three values; with
        ``ill_formed="raise"``, when a row is not a wire (the text of the
        warning).
    OverflowError
        When a coordinate lies outside the signed 32-bit range.
    MemoryError
        When storage runs out.
    RuntimeError
        When a thread cannot start ("cannot start thread"; the threads
        started are finished first).
    KeyboardInterrupt
        On Ctrl-C, within milliseconds: the threads stop between pieces of
        work and nothing is returned.
    ImportError
        When `progress` is True and tqdm is not installed.

    Warns
    -----
    WireWarning
        With ``ill_formed="warn"``, for each list that holds rows that are
        not wires: the list, how many rows, and the first five (position
        and values).

    See Also
    --------
    join : The same tiling from results over consecutive chunks of `first`.
    Tiling.CreateCell : The tiling of the object API.

    Examples
    --------
    >>> import velmora
    >>> result = velmora.tile([[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]])
    >>> result.cells
    array([[5, 2, 3]], dtype=int32)
    >>> result.wires_of(0)
    [(0, 0), (1, 0), (2, 0)]

    A row that is no wire is kept and crosses nothing; on request it is
    refused:

    >>> velmora.tile([[0, 0, 3]], [], [], ill_formed="raise")
    Traceback (most recent call last):
        ...
    ValueError: first: 1 row of 1 is not a wire and crosses nothing (a wire has one coordinate 0 and two above 0): row 0 (0, 0, 3); ill_formed="ignore" takes such rows silently
    """
    rows, threads = _lists_and_workers("velmora.tile", first, second, third, workers, ill_formed)
    return _with_progress(
        progress, "tile", lambda callback: _velmora._tile(rows[0], rows[1], rows[2], threads, callback)
    )


def cells(
    first: WireRows,
    second: WireRows,
    third: WireRows,
    *,
    workers: Optional[SupportsIndex] = None,
    progress: ProgressArg = None,
    ill_formed: IllFormed = "warn",
) -> npt.NDArray[np.int32]:
    """Find the cells alone of wires given as integer rows (x, y, z).

    The distinct points where a wire of `first` crosses a wire of `second`
    or `third`, first found first: equal to ``tile(first, second,
    third).cells``, without building the rest of the result (the wires'
    points and cells, the cells' wires), so faster and smaller. The
    arguments are read and checked as by `tile`; the GIL is released while
    the C++ code runs.

    Parameters
    ----------
    first, second, third : array_like of int, shape (n, 3), or DataFrame
        The three lists of wires, as for `tile`.
    workers : int, optional
        The threads to run on (default: the CPUs this process may run on),
        as for `tile`; the result is the same for every count.
    progress : bool or callable, optional
        As for `tile`: `total` is the rows of `first`, plus one step per
        part written when there is more than one.
    ill_formed : {"warn", "ignore", "raise"}, default "warn"
        What to do with rows that are not wires, as for `tile`: they cross
        nothing.

    Returns
    -------
    numpy.ndarray
        Int32, shape (c, 3): row k the point of cell k. A writable array of
        its own, shared with nothing else.

    Raises
    ------
    TypeError
        When a list, `workers` or a column is of the wrong type, as for
        `tile`.
    ValueError
        When a list is not of shape (n, 3), `workers` is below 1,
        `ill_formed` is none of its values, or with ``ill_formed="raise"``
        a row is not a wire.
    OverflowError
        When a coordinate lies outside the signed 32-bit range.
    MemoryError
        When storage runs out.
    RuntimeError
        When a thread cannot start ("cannot start thread").
    KeyboardInterrupt
        On Ctrl-C, within milliseconds; nothing is returned.
    ImportError
        When `progress` is True and tqdm is not installed.

    Warns
    -----
    WireWarning
        With ``ill_formed="warn"``, as for `tile`.

    See Also
    --------
    tile : The whole tiling, of which this is ``tile(...).cells``.

    Examples
    --------
    >>> import velmora
    >>> velmora.cells([[0, 2, 3], [0, 2, 4]], [[5, 0, 3], [6, 0, 4]], [[5, 2, 0]])
    array([[5, 2, 3],
           [6, 2, 4],
           [5, 2, 4]], dtype=int32)
    >>> velmora.cells([[0, 2, 3]], [[0, 4, 5]], [])
    array([], shape=(0, 3), dtype=int32)
    """
    rows, threads = _lists_and_workers("velmora.cells", first, second, third, workers, ill_formed)
    return _with_progress(
        progress, "cells", lambda callback: _velmora._cells(rows[0], rows[1], rows[2], threads, callback)
    )


def join(
    results: Iterable[TileResult],
    *,
    workers: Optional[SupportsIndex] = None,
    progress: ProgressArg = None,
) -> TileResult:
    """Join the results of tiling consecutive chunks of one first list.

    From the results of ``tile(Fi, second, third)`` for chunks F1, F2, ...
    of a first list, in order, all with the same second and third lists,
    the tiling of the chunks concatenated: equal in every part to `tile`
    over the whole first list (cells renumbered as first found, first-list
    positions offset by the chunks before, each wire's points and cells
    chunk by chunk, repeats left out). The results may come from anywhere,
    for instance from jobs of a batch system; they are shared, not copied,
    and not changed. Each was checked when it was made
    (``TileResult.from_dict`` checks arrays from elsewhere); the join
    checks them again side by side before anything is joined: offsets,
    every number that names a cell or a wire, cells and wires naming each
    other, each wire's points against its cells, no cell twice in a chunk,
    partners on the same line in every chunk.

    Parameters
    ----------
    results : iterable of TileResult
        The chunks' results, in first-list order. None gives an empty
        result.
    workers : int, optional
        The threads to run the join on, with the GIL released (default:
        the CPUs this process may run on; a count above 1024 runs 1024).
        The result is the same for every count.
    progress : bool or callable, optional
        As for `tile`; here `total` counts the join's steps (one per chunk
        checked, then six), reported as each part of them finishes.

    Returns
    -------
    TileResult
        The tiling of the chunks' first lists concatenated.

    Raises
    ------
    ValueError
        Naming the chunk and the part (``join: chunk 2: second.offsets:
        ...``) when the results' second or third lists differ in length or
        their partners lie on other lines; when `workers` is below 1.
    TypeError
        When `results` is not iterable, an element is not a TileResult, or
        `workers` is not an integer.
    MemoryError
        When storage runs out.
    RuntimeError
        When a thread cannot start ("cannot start thread").
    KeyboardInterrupt
        On Ctrl-C, within milliseconds; nothing is returned.
    ImportError
        When `progress` is True and tqdm is not installed.

    See Also
    --------
    tile : The tiling of one first list, which `join` equals.
    TileResult.from_dict : A result from arrays made elsewhere, checked.

    Examples
    --------
    >>> import velmora
    >>> second, third = [[5, 0, 3], [6, 0, 3]], [[5, 2, 0]]
    >>> whole = velmora.tile([[0, 2, 3], [0, 4, 3]], second, third)
    >>> parts = [velmora.tile([[0, 2, 3]], second, third),
    ...          velmora.tile([[0, 4, 3]], second, third)]
    >>> joined = velmora.join(parts)
    >>> joined.cells.tolist() == whole.cells.tolist()
    True
    >>> joined.cells.tolist()
    [[5, 2, 3], [6, 2, 3], [5, 4, 3], [6, 4, 3]]
    """
    try:
        chunks = list(results)
    except TypeError:
        raise TypeError(
            f"join: results: expected an iterable of TileResult, got {type(results).__name__}"
        ) from None
    for k, result in enumerate(chunks):
        if not isinstance(result, TileResult):
            raise TypeError(f"join: chunk {k} is a {type(result).__name__}, not a TileResult")
    threads = _workers(workers)
    return _with_progress(progress, "join", lambda callback: _velmora._join(chunks, threads, callback))
