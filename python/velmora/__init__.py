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
from typing import Any, Dict, Iterable, List, Optional, Sequence, SupportsIndex, Tuple, Union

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


class ListResult:
    """The part of a tiling that belongs to one input list of n wires.

    ``points[offsets[i]:offsets[i + 1]]`` (shape (k, 3), int32) are the
    crossing points of wire i in the order found, and
    ``cells[cell_offsets[i]:cell_offsets[i + 1]]`` (int32) the numbers of its
    distinct cells. A wire without crossings has empty ranges. Offsets are
    int64 arrays of length n + 1.
    """

    __slots__ = ("offsets", "points", "cell_offsets", "cells")

    def __init__(self, parts: Dict[str, Any]) -> None:
        self.offsets: npt.NDArray[np.int64] = parts["offsets"]
        self.points: npt.NDArray[np.int32] = parts["points"]
        self.cell_offsets: npt.NDArray[np.int64] = parts["cell_offsets"]
        self.cells: npt.NDArray[np.int32] = parts["cells"]

    def points_of(self, i: SupportsIndex) -> npt.NDArray[np.int32]:
        """points_of(i) -> ndarray of shape (k, 3): the crossing points of
        wire i (negative i counts from the end; IndexError outside)."""
        i = _position("points_of", "wire", i, len(self.offsets) - 1)
        return self.points[self.offsets[i] : self.offsets[i + 1]]

    def cells_of(self, i: SupportsIndex) -> npt.NDArray[np.int32]:
        """cells_of(i) -> ndarray of cell numbers: the distinct cells of
        wire i (negative i counts from the end; IndexError outside)."""
        i = _position("cells_of", "wire", i, len(self.cell_offsets) - 1)
        return self.cells[self.cell_offsets[i] : self.cell_offsets[i + 1]]

    def __repr__(self) -> str:
        return f"ListResult({len(self.offsets) - 1} wires, {len(self.points)} points)"


class TileResult:
    """A tiling in array form (see ``tile``).

    ``cells``: shape (c, 3), int32, row k the point of cell k, in first-found
    order. ``first``, ``second``, ``third``: a ``ListResult`` each. The wires
    of cell k are ``cell_wire_lists[o:p]`` (0, 1, 2 for first, second,
    third; int8) and ``cell_wire_positions[o:p]`` (int32), with
    ``o, p = cell_wire_offsets[k], cell_wire_offsets[k + 1]``, in the order
    found.
    """

    __slots__ = (
        "cells",
        "first",
        "second",
        "third",
        "cell_wire_offsets",
        "cell_wire_lists",
        "cell_wire_positions",
    )

    def __init__(self, parts: Dict[str, Any]) -> None:
        self.cells: npt.NDArray[np.int32] = parts["cells"]
        self.first = ListResult(parts["first"])
        self.second = ListResult(parts["second"])
        self.third = ListResult(parts["third"])
        self.cell_wire_offsets: npt.NDArray[np.int64] = parts["cell_wire_offsets"]
        self.cell_wire_lists: npt.NDArray[np.int8] = parts["cell_wire_lists"]
        self.cell_wire_positions: npt.NDArray[np.int32] = parts["cell_wire_positions"]

    def wires_of(self, k: SupportsIndex) -> List[Tuple[int, int]]:
        """wires_of(k) -> list of (list, position): the distinct wires of
        cell k (negative k counts from the end; IndexError outside)."""
        k = _position("wires_of", "cell", k, len(self.cells))
        o, p = self.cell_wire_offsets[k], self.cell_wire_offsets[k + 1]
        return list(zip(self.cell_wire_lists[o:p].tolist(), self.cell_wire_positions[o:p].tolist()))

    def __repr__(self) -> str:
        return (
            f"TileResult({len(self.cells)} cells; wires {len(self.first.offsets) - 1}, "
            f"{len(self.second.offsets) - 1}, {len(self.third.offsets) - 1})"
        )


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


def _position(call: str, what: str, k: object, count: int) -> int:
    """Position `k` among `count` items, Python's way (-count <= k < count);
    TypeError unless it is an integer, IndexError naming it and the count
    when it is out of range."""
    i = _integer(f"{call}: {what}", k)
    if not -count <= i < count:
        raise IndexError(f"{call}: {what} {i} out of range for {count} {what}s")
    return i + count if i < 0 else i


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
    them, come back as numpy arrays (see ``TileResult``) that own their
    storage. The partner lists are indexed by the coordinate two wires must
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
    return TileResult(_velmora._tile(rows[0], rows[1], rows[2], _workers(workers)))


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

    The arrays may have any integer dtype whose values fit the documented
    one (int32 for points, cells, cell numbers and positions, int8 for
    cell_wire_lists, int64 for offsets);
    they are copied and then checked before anything is joined: shapes,
    offsets, every number that names a cell or a wire, cells and wires
    naming each other, each wire's points against its cells, no cell twice
    in a chunk. The results may be shared with other threads: one that
    changes their arrays during the call can make it refuse them, or join
    the old values or the new, never crash it.

    Raises ValueError naming the chunk and the part (``chunk 2:
    first.cells: ...``) when the results' second or third lists differ in
    length, when a part is missing, not integers or of another shape, when a
    value does not fit its dtype or the arrays are not those of a tiling, or
    when ``workers`` is below 1; TypeError when an element is not a
    TileResult or ``workers`` not an integer; MemoryError when storage runs
    out; RuntimeError when a thread cannot start.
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
    return TileResult(_velmora._join(chunks, _workers(workers)))
