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
``TileResult.from_dict`` (or a pickle) save a result and read it back.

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

import os
from typing import Any, Iterable, Optional, Sequence, SupportsIndex, Union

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


def tile(
    first: WireRows, second: WireRows, third: WireRows, *, workers: Optional[SupportsIndex] = None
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

    Raises TypeError when an argument is not an array of integers,
    ValueError when it is not of shape (n, 3) or ``workers`` is below 1,
    OverflowError when a coordinate lies outside the signed 32-bit range,
    MemoryError when storage runs out, RuntimeError when a thread cannot
    start (the threads started are finished first). Bad input changes
    nothing.
    """
    rows = [_rows(name, value) for name, value in (("first", first), ("second", second), ("third", third))]
    return _velmora._tile(rows[0], rows[1], rows[2], _workers(workers))


def join(results: Iterable[TileResult], *, workers: Optional[SupportsIndex] = None) -> TileResult:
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
    not an integer; MemoryError when storage runs out; RuntimeError when a
    thread cannot start.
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
    return _velmora._join(chunks, _workers(workers))
