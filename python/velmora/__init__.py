# SPDX-License-Identifier: MIT
"""Velmora: straight wires on a 3-D integer lattice.

The classes keep their C++ names and meaning (GeomWire, GeomDataSource,
DataMeasureStructure, compareDataMeasure, GeomCell, KORVAXCell,
GeomComputationalWire, GeomPhysicalWire, Tiling). For bulk work,
``tile(first, second, third)`` takes integer arrays of wire coordinates and
returns the tiling as numpy arrays.
"""

from __future__ import annotations

import os
from typing import Any, Callable, Iterable, Optional, Sequence, SupportsIndex, Union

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

__version__: str = _velmora.__version__

#: What ``tile`` takes as a list of wires: an integer array of shape (n, 3),
#: or a sequence of (x, y, z) rows of integers.
WireRows = Union[npt.NDArray[np.integer[Any]], Sequence[Sequence[SupportsIndex]]]

__all__ = [
    "DataMeasureStructure",
    "GeomCell",
    "GeomComputationalWire",
    "GeomDataSource",
    "GeomPhysicalWire",
    "GeomWire",
    "KORVAXCell",
    "ListResult",
    "TileResult",
    "Tiling",
    "compareDataMeasure",
    "join",
    "tile",
]

_INT32 = np.iinfo(np.int32)


def _shaped(name: str, wires: object) -> npt.NDArray[np.integer[Any]]:
    """The wire rows of argument `name` as an integer array of shape (n, 3),
    values not yet checked. An empty list or tuple is no wires; an array
    must have shape (n, 3), also when n is 0."""
    if isinstance(wires, (list, tuple)) and len(wires) == 0:
        return np.zeros((0, 3), dtype=np.int32)
    try:
        array = np.asarray(wires)
    except ValueError as e:  # ragged rows
        raise ValueError(f"{name}: {e}") from None
    if array.dtype.kind not in "iufcb" or array.ndim == 0:
        raise TypeError(
            f"{name}: expected an integer array of shape (n, 3), got {type(wires).__name__}"
        )
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{name}: expected an array of shape (n, 3), got shape {array.shape}")
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name}: wire coordinates must be integers, not {array.dtype}")
    return array


def _rows(name: str, wires: object) -> npt.NDArray[np.int32]:
    """`_shaped` rows, their values checked, as a C-contiguous int32 array;
    OverflowError naming the coordinate that does not fit."""
    array = _shaped(name, wires)
    outside = (array < _INT32.min) | (array > _INT32.max)
    if outside.any():
        row, column = (int(i) for i in np.argwhere(outside)[0])
        raise OverflowError(
            f"{name}: {'xyz'[column]} = {int(array[row, column])} in row {row} lies outside "
            "the signed 32-bit range"
        )
    return np.ascontiguousarray(array, dtype=np.int32)


def _integer(name: str, value: object) -> int:
    """`value` as an int; TypeError naming `name` unless it is an integer
    (a bool is not)."""
    if not isinstance(value, (int, np.integer)) or isinstance(value, bool):
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}")
    return int(value)


def _workers(workers: object) -> int:
    """The thread count `workers` names: for None the CPUs this process may
    run on, else an integer of at least 1."""
    if workers is None:
        if hasattr(os, "sched_getaffinity"):
            return len(os.sched_getaffinity(0)) or 1
        return os.cpu_count() or 1
    workers = _integer("workers", workers)
    if workers < 1:
        raise ValueError(f"workers: expected at least 1, got {workers}")
    return int(workers)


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
            from tqdm import tqdm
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


def _with_progress(progress: object, what: str, call: Callable[[Any], TileResult]) -> TileResult:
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
) -> TileResult:
    """tile(first, second, third, *, workers=None) -> TileResult

    Tiles wires given as integer arrays of shape (n, 3), one row (x, y, z)
    per wire: the crossings of every wire of ``first`` with the wires of
    ``second`` and ``third``, exactly what ``Tiling.CreateCell`` finds on
    them, come back as a ``TileResult``: read-only numpy arrays over the
    library's own storage, nothing copied. The partner lists are indexed by the coordinate two wires must
    share, so the cost follows the lists and the crossings, not every pair.

    ``workers`` (default: the CPUs this process may run on) runs the
    tiling in that many threads, never more than ``first`` has wires, in
    chunks of ``first`` joined exactly; the result is the same for every
    value. The GIL is released while the C++ code runs; the rows are
    copied before, so another thread changing the arrays during the call
    changes nothing it reads.

    ``progress``: None or False (default) reports nothing; True draws a
    tqdm bar (tqdm is optional: ImportError with a hint, before any work,
    when it is missing); a callable is called as ``progress(done, total)``
    on the calling thread with the GIL held, ``total`` fixed for the call
    (the rows of ``first``, plus the join's six steps when ``workers`` > 1),
    ``done`` never decreasing, the last call with ``done == total``.

    Ctrl-C (SIGINT) stops the call within milliseconds: the threads stop
    between pieces of work, KeyboardInterrupt is raised, and nothing is
    returned. What ``progress`` raises stops the call likewise.

    Raises TypeError when an argument is not an array of integers,
    ValueError when it is not of shape (n, 3) or ``workers`` is below 1,
    OverflowError when a coordinate lies outside the signed 32-bit range,
    MemoryError when storage runs out, RuntimeError ("cannot start
    thread") when a thread cannot start (the threads started are finished
    first), KeyboardInterrupt on Ctrl-C. Bad input changes nothing.
    """
    rows = [_rows(name, value) for name, value in (("first", first), ("second", second), ("third", third))]
    threads = _workers(workers)
    return _with_progress(
        progress, "tile", lambda callback: _velmora._tile(rows[0], rows[1], rows[2], threads, callback)
    )


def join(
    results: Iterable[TileResult],
    *,
    workers: Optional[SupportsIndex] = None,
    progress: ProgressArg = None,
) -> TileResult:
    """join(results, *, workers=None) -> TileResult

    The tiling of first lists F1, F2, ... concatenated, from the results of
    ``tile(Fi, second, third)`` for each chunk Fi in order, all with the
    same second and third lists: equal in every part to ``tile`` over the
    whole first list (cells renumbered as first found, first-list positions
    offset by the chunks before, each wire's points and cells chunk by
    chunk, repeats left out). The results may come from anywhere, for
    instance from jobs of a batch system; they are not changed.

    ``workers`` (default: the CPUs this process may run on) runs the join
    in that many threads, with the GIL released; the result is the same for
    every value.

    The results are shared, not copied: a TileResult never changes, and
    each was checked when it was made (``TileResult.from_dict`` checks
    arrays from elsewhere). The join checks them again with the chunks
    side by side, before anything is joined: offsets, every number that
    names a cell or a wire, cells and wires naming each other, each wire's
    points against its cells, no cell twice in a chunk, partners on the same
    line in every chunk.

    Raises ValueError naming the chunk and the part (``join: chunk 2:
    second.offsets: ...``) when the results' second or third lists differ in
    length or their partners lie on other lines, or when ``workers`` is
    below 1; TypeError when an element is not a TileResult or ``workers``
    not an integer; MemoryError when storage runs out; RuntimeError ("cannot
    start thread") when a thread cannot start; KeyboardInterrupt on Ctrl-C,
    which stops the join within milliseconds, nothing returned.

    ``progress`` is as for ``tile``: here ``total`` is the join's steps (one
    per chunk checked, then six), reported as each part of them finishes.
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
