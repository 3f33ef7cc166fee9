# SPDX-License-Identifier: MIT
"""The queries of one tiling result, wherever its parts lie.

A result is cut into parts along its first list: part k holds the
first-list positions ``bounds[k]`` to ``bounds[k + 1]`` and the cells
numbered ``first_cell[k]`` to ``first_cell[k + 1]``; a partner wire's row
is its segments of every part, in part order. ``TileResult`` is one part in
memory, ``StoredResult`` parts in a Zarr store, ``dask.PartedResult`` parts
on Dask workers. Each gives a `Reader` of its parts; the queries, their
argument checks and the checks of what is read are written here once.
"""

from __future__ import annotations

import bisect
import importlib
import weakref
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _velmora

#: The three lists' names, as the library's columns name them ("first" of
#: "first.points"), in list order.
LIST_NAMES: Tuple[str, ...] = tuple(
    dict.fromkeys(str(c["python_name"]).split(".")[0] for c in _velmora._columns() if c["list"] is not None)
)
#: The (values, offsets) columns of a list's rows: of its points, of its
#: cells.
ROW_COLUMNS = (("points", "offsets"), ("cells", "cell_offsets"))

#: The columns of a result, as ``TileResult.as_dict`` names them: those of
#: the cells, then each list's.
COLUMNS = ("cells", "cell_wire_offsets", "cell_wire_lists", "cell_wire_positions") + tuple(
    f"{name}.{field}" for name in LIST_NAMES for field in ("offsets", "points", "cell_offsets", "cells")
)

_INT32 = (-(2**31), 2**31)

#: A request for one row of a ragged column: (part, values column, its
#: offsets column, row of the offsets).
Ask = Tuple[int, str, str, int]


# -- Arguments ----------------------------------------------------------------


def integer(name: str, value: object) -> int:
    """`value` as an int; TypeError naming `name` unless it is an integer
    (Python's or numpy's; a bool is not)."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}")
    return int(value)


def list_of(call: str, which: object) -> int:
    """A list argument: 0, 1, 2, or the name "first", "second", "third"."""
    if isinstance(which, str):
        if which not in LIST_NAMES:
            raise ValueError(
                f'{call}: list: expected 0, 1, 2, "first", "second" or "third", got {which!r}'
            )
        return LIST_NAMES.index(which)
    l = integer(f"{call}: list", which)
    if not 0 <= l < 3:
        raise IndexError(f"{call}: list {l} out of range for 3 lists")
    return l


def position(call: str, what: str, i: object, count: int) -> int:
    """Position `i` among `count`, Python's way (negative from the end), as
    the result's queries take it: TypeError unless an integer (a bool is
    not), IndexError outside."""
    i = integer(f"{call}: {what}", i)
    if not -count <= i < count:
        raise IndexError(f"{call}: {what} {i} out of range for {count} {what}s")
    return i + count if i < 0 else i


def point(x: object, y: object, z: object) -> Tuple[int, int, int]:
    """The point of `find_cell`, each coordinate an integer (a bool is not)."""
    return (integer("find_cell: x", x), integer("find_cell: y", y), integer("find_cell: z", z))


def outside(values: npt.NDArray[Any], count: int) -> bool:
    """Whether a value of `values` lies outside [0, count)."""
    return bool(len(values)) and bool(values.min() < 0 or values.max() >= count)


def sorted_row(rows: npt.NDArray[np.int32], p: Tuple[int, int, int]) -> int:
    """The row of `rows` (shape (n, 3), sorted by (x, y, z)) equal to point
    `p`, or -1: a binary search per coordinate, within the run of rows
    that agree on those before it."""
    lo, hi = 0, len(rows)
    for axis in range(3):
        column = rows[lo:hi, axis]
        a = int(np.searchsorted(column, p[axis], side="left"))
        b = int(np.searchsorted(column, p[axis], side="right"))
        lo, hi = lo + a, lo + b
        if lo == hi:
            return -1
    return lo


def segment(arrays: Dict[str, npt.NDArray[Any]], values: str, offsets: str, row: int) -> npt.NDArray[Any]:
    """Row `row` of column `values` of one part's `arrays`, cut by column
    `offsets`: an array of its own."""
    o = arrays[offsets]
    return np.array(arrays[values][o[row]:o[row + 1]])


# -- What a place gives -------------------------------------------------------


class Reader:
    """The parts of one result where they lie: what every query reads.

    A subclass sets `lengths` (the three lists' lengths), `bounds` (parts
    + 1 first-list positions) and `first_cell` (parts + 1 cell numbers),
    and reads rows of ragged columns (`segments`), whole columns of a part
    (`part_columns`) and the cell at a point (`find`).
    """

    lengths: Tuple[int, int, int]
    bounds: List[int]
    first_cell: List[int]

    def holders(self, l: int, cells: bool, i: int) -> Sequence[int]:
        """The parts that hold a segment of row `i` of list `l` (its cells'
        row with `cells`): a first-list row lies wholly in the part of its
        position, a partner's in any."""
        if l == 0:
            return [bisect.bisect_right(self.bounds, i) - 1]
        return range(len(self.bounds) - 1)

    def segments(self, asks: Sequence[Ask]) -> List[npt.NDArray[Any]]:
        """For each ask (part, values, offsets, row), the values of that row:
        ``values[offsets[row]:offsets[row + 1]]`` of that part."""
        raise NotImplementedError

    def part_columns(self, k: int, names: Sequence[str]) -> Dict[str, npt.NDArray[Any]]:
        """Columns `names` of part k, whole."""
        raise NotImplementedError

    def find(self, p: Tuple[int, int, int]) -> int:
        """The number of the cell at point `p` (int32 coordinates), or -1."""
        raise NotImplementedError

    def refuse(self, part: Optional[int], column: str, what: str) -> Exception:
        """The error for values read from `column` (of `part`, or of the
        whole result) that are no result's."""
        where = f"part {part}: " if part is not None else ""
        return ValueError(f"{where}{column}: {what}")

    @property
    def parts(self) -> int:
        return len(self.bounds) - 1

    @property
    def cell_count(self) -> int:
        return self.first_cell[-1]


# -- The queries --------------------------------------------------------------


def row_of(reader: Reader, call: str, which: object, i: object, cells: bool) -> npt.NDArray[np.int32]:
    """`points_of` (`cells` False) or `cells_of` (True) of wire `i` of list
    `which`, its arguments checked for `call`."""
    l = list_of(call, which)
    q = position(call, "wire", i, reader.lengths[l])
    values, offsets = (f"{LIST_NAMES[l]}.{key}" for key in ROW_COLUMNS[cells])
    pieces = [s for s in reader.segments([(k, values, offsets, q) for k in reader.holders(l, cells, q)]) if len(s)]
    out = pieces[0] if len(pieces) == 1 else _joined(pieces, (0,) if cells else (0, 3), np.int32)
    if cells and outside(out, reader.cell_count):
        raise reader.refuse(None, values, "a cell number outside the cells")
    return out



def _joined(pieces: Sequence[npt.NDArray[Any]], empty: Tuple[int, ...], dtype: Any) -> npt.NDArray[Any]:
    """The pieces concatenated, or an empty array of shape `empty` where
    there are none."""
    return np.concatenate(pieces) if pieces else np.zeros(empty, dtype)


def wires_of(reader: Reader, k: object) -> List[Tuple[int, int]]:
    """The (list, position) of each distinct wire of cell `k`."""
    cell = position("wires_of", "cell", k, reader.cell_count)
    part = bisect.bisect_right(reader.first_cell, cell) - 1
    local = cell - reader.first_cell[part]
    lists, positions = reader.segments([
        (part, "cell_wire_lists", "cell_wire_offsets", local),
        (part, "cell_wire_positions", "cell_wire_offsets", local),
    ])
    out = []
    for l, p in zip(lists.tolist(), positions.tolist()):
        if not 0 <= l < 3 or not 0 <= p < reader.lengths[l]:
            raise reader.refuse(part, "cell_wire_lists", f"cell {cell} names a wire ({l}, {p}) that is none")
        out.append((l, p))
    return out


def find_cell(reader: Reader, x: object, y: object, z: object) -> int:
    """The number of the cell at (x, y, z), or -1; a point outside the
    signed 32-bit range has none."""
    p = point(x, y, z)
    if any(not _INT32[0] <= v < _INT32[1] for v in p):
        return -1
    return reader.find(p)


# -- The whole result ---------------------------------------------------------


def _ragged(pieces: Sequence[Tuple[npt.NDArray[np.int64], npt.NDArray[Any]]], rows: int,
            width: int) -> Tuple[npt.NDArray[np.int64], npt.NDArray[Any]]:
    """The offsets and values of one ragged column of `rows` rows whose row
    i is its segments in the pieces (offsets, values), in piece order."""
    counts = np.zeros(rows, np.int64)
    order_row = []
    for part_offsets, _ in pieces:
        lengths = np.diff(part_offsets)
        counts += lengths
        order_row.append(np.repeat(np.arange(rows, dtype=np.int64), lengths))
    offsets = np.zeros(rows + 1, np.int64)
    np.cumsum(counts, out=offsets[1:])
    if not pieces:
        return offsets, np.zeros((0, 3) if width == 3 else (0,), np.int32)
    joined = np.concatenate([v for _, v in pieces])
    if len(pieces) > 1:  # each row's segments in piece order: a stable sort by row
        joined = joined[np.argsort(np.concatenate(order_row), kind="stable")]
    return offsets, joined


def columns(reader: Reader) -> Dict[str, npt.NDArray[Any]]:
    """Every column of the whole result (the keys of `COLUMNS`), from its
    parts: the cells' rows concatenated; each part has a row for every
    wire of each list, and a wire's row is its segments in part order."""
    parts = [_checked(reader, k, reader.part_columns(k, COLUMNS)) for k in range(reader.parts)]
    cells, counts, lists, positions = _cells_of(parts)
    offsets = np.zeros(len(counts) + 1, np.int64)
    np.cumsum(counts, out=offsets[1:])
    out: Dict[str, npt.NDArray[Any]] = {"cells": cells, "cell_wire_offsets": offsets,
                                        "cell_wire_lists": lists, "cell_wire_positions": positions}
    for l, name in enumerate(LIST_NAMES):
        for (values_field, offsets_field), width in zip(ROW_COLUMNS, (3, 1)):
            offsets_key, values_key = f"{name}.{offsets_field}", f"{name}.{values_field}"
            out[offsets_key], out[values_key] = _ragged(
                [(p[offsets_key], p[values_key]) for p in parts], reader.lengths[l], width)
    return {key: out[key] for key in COLUMNS}


def equal(a: Reader, b: Reader) -> bool:
    """Whether two results are equal in every column."""
    if tuple(a.lengths) != tuple(b.lengths) or a.cell_count != b.cell_count:
        return False
    x, y = columns(a), columns(b)
    return all(np.array_equal(x[key], y[key]) for key in COLUMNS)


class Frames(NamedTuple):
    """A result as pandas frames: `cells` (x, y, z, indexed by cell number)
    and `wires` (one row per wire of a cell: cell, list, position)."""

    cells: Any
    wires: Any


def _import(module: str, package: str, what: str) -> Any:
    try:
        return importlib.import_module(module)
    except ImportError:
        raise ImportError(f"{what} needs {module.split('.')[0]} (Debian: {package})") from None


_CellColumns = Tuple[npt.NDArray[np.int32], npt.NDArray[np.int64], npt.NDArray[np.int8], npt.NDArray[np.int32]]


def _cells_of(parts: Sequence[Dict[str, npt.NDArray[Any]]]) -> _CellColumns:
    """The cells, each cell's number of wires, and the wires' lists and
    positions, in cell order, from the columns of every part."""
    return (_joined([p["cells"] for p in parts], (0, 3), np.int32),
            _joined([np.diff(p["cell_wire_offsets"]) for p in parts], (0,), np.int64),
            _joined([p["cell_wire_lists"] for p in parts], (0,), np.int8),
            _joined([p["cell_wire_positions"] for p in parts], (0,), np.int32))


def _cell_columns(reader: Reader) -> _CellColumns:
    """`_cells_of` every part of `reader`, read and checked."""
    names = ("cells", "cell_wire_offsets", "cell_wire_lists", "cell_wire_positions")
    return _cells_of([_checked(reader, k, reader.part_columns(k, names)) for k in range(reader.parts)])


def to_pandas(reader: Reader, what: str) -> Frames:
    """The `Frames` of a result, built from its parts at once."""
    pd = _import("pandas", "python3-pandas", what)
    cells, counts, lists, positions = _cell_columns(reader)
    index = pd.RangeIndex(len(cells), name="cell")
    cell_frame = pd.DataFrame({"x": cells[:, 0], "y": cells[:, 1], "z": cells[:, 2]}, index=index)
    numbers = np.repeat(np.arange(len(cells), dtype=np.int64), counts)
    wire_frame = pd.DataFrame({"cell": numbers, "list": lists, "position": positions})
    return Frames(cell_frame, wire_frame)


def incidence(reader: Reader, what: str) -> Any:
    """The cell x wire incidence as a ``scipy.sparse.csr_array`` of int8
    ones; wire column ``start[l] + position``, the lists' positions one
    after the other."""
    sparse = _import("scipy.sparse", "python3-scipy", what)
    cells, counts, lists, positions = _cell_columns(reader)
    starts = np.array([0, reader.lengths[0], reader.lengths[0] + reader.lengths[1]], np.int64)
    indices = starts[lists.astype(np.intp)] + positions
    indptr = np.zeros(len(cells) + 1, np.int64)
    np.cumsum(counts, out=indptr[1:])
    out = sparse.csr_array((np.ones(len(indices), np.int8), indices, indptr),
                           shape=(len(cells), int(sum(reader.lengths))))
    out.sort_indices()
    return out


# -- One part in memory -------------------------------------------------------


class ArraysReader(Reader):
    """The reader of one result in memory (``TileResult``): one part, its
    columns those of ``as_dict``, its sorted cells made on the first
    `find` and kept with the result."""

    def __init__(self, arrays: Dict[str, npt.NDArray[Any]], index: Callable[[], Tuple[Any, Any]]):
        self._arrays = arrays
        self._index = index
        n = [len(arrays[f"{name}.offsets"]) - 1 for name in LIST_NAMES]
        self.lengths = (n[0], n[1], n[2])
        self.bounds = [0, n[0]]
        self.first_cell = [0, len(arrays["cells"])]

    def segments(self, asks: Sequence[Ask]) -> List[npt.NDArray[Any]]:
        return [segment(self._arrays, values, offsets, row) for _, values, offsets, row in asks]

    def part_columns(self, k: int, names: Sequence[str]) -> Dict[str, npt.NDArray[Any]]:
        return {name: self._arrays[name] for name in names}

    def find(self, p: Tuple[int, int, int]) -> int:
        cells, numbers = self._index()
        row = sorted_row(cells, p)
        return -1 if row < 0 else int(numbers[row])


# Each TileResult's sorted cells, made on its first find_cell and dropped
# with it (the compiled class takes weak references, not attributes).
_INDEXES: Dict[int, Tuple[Any, Any]] = {}


def _tile_index(result: Any) -> Tuple[Any, Any]:
    key = id(result)
    found = _INDEXES.get(key)
    if found is None:
        from ._store import _index_of

        found = _index_of(result.cells, 0)
        _INDEXES[key] = found
        weakref.finalize(result, _drop_index, key)
    return found


def _drop_index(key: int) -> None:
    _INDEXES.pop(key, None)


def tile_reader(result: Any) -> ArraysReader:
    """The reader of a ``TileResult``."""
    return ArraysReader(result.as_dict(), lambda: _tile_index(result))


def _checked(reader: Reader, k: int, cols: Dict[str, npt.NDArray[Any]]) -> Dict[str, npt.NDArray[Any]]:
    """Part k's columns `cols`, checked where a whole-result answer would
    go wrong on them: offsets that fall, lists and positions of no wire,
    cell numbers outside the cells."""
    for key, values in cols.items():
        if key.endswith("offsets") and len(values) and (np.diff(values) < 0).any():
            raise reader.refuse(k, key, "offsets fall")
    if "cell_wire_lists" in cols and "cell_wire_positions" in cols:
        _check_wires(reader, k, cols["cell_wire_lists"], cols["cell_wire_positions"])
    for name in LIST_NAMES:
        cells = cols.get(f"{name}.cells")
        if cells is not None and outside(cells, reader.cell_count):
            raise reader.refuse(k, f"{name}.cells", "a cell number outside the cells")
    return cols


def _check_wires(reader: Reader, k: int, lists: npt.NDArray[Any], positions: npt.NDArray[Any]) -> None:
    """The cells' wires of part k, each a list and a position in it."""
    if outside(lists, 3):
        raise reader.refuse(k, "cell_wire_lists", "a list that is none")
    if len(positions):
        limit = np.asarray(reader.lengths, np.int64)[lists.astype(np.intp)]
        if (positions < 0).any() or (positions >= limit).any():
            raise reader.refuse(k, "cell_wire_positions", "a position that is no wire's")


# -- The members every kind of result has -------------------------------------


def reader_of(result: object) -> Optional[Reader]:
    """The reader of a result of any kind, or None for anything else."""
    make = getattr(type(result), "_reader", None)
    return make(result) if make is not None else None


class ResultMethods:
    """What every kind of result answers alike, over its `Reader`.

    ``TileResult`` (one part in memory), ``StoredResult`` (parts in a
    store) and ``velmora.dask.PartedResult`` (parts on Dask workers) each
    give ``_reader``; ``TileResult`` has these methods attached.
    """

    __hash__ = None  # type: ignore[assignment]  # equal by value, and never hashed

    def _reader(self) -> Reader:
        raise NotImplementedError

    def __len__(self) -> int:
        """Return the number of cells, as ``cell_count``."""
        return self._reader().cell_count

    def __eq__(self, other: object) -> bool:
        """Return whether two results are equal in every column, of whatever kind each is."""
        theirs = reader_of(other)
        if theirs is None:
            return NotImplemented
        return equal(self._reader(), theirs)

    def to_pandas(self) -> Frames:
        """Return the cells and the wires of each cell as two pandas DataFrames.

        Built at once from every part: a stored result reads its parts, a
        result on Dask brings them to the client (no lazy
        ``dask.dataframe``).

        Returns
        -------
        Frames
            A named tuple ``(cells, wires)``: ``cells`` with columns x, y,
            z (int32), one row per cell indexed by its number (index name
            "cell"); ``wires`` with columns cell (int64), list (int8: 0, 1,
            2 for first, second, third) and position (int32), one row per
            distinct wire of a cell, in cell order.

        Raises
        ------
        ImportError
            When pandas is not installed (Debian: ``python3-pandas``).

        See Also
        --------
        incidence : The same wires as a sparse matrix.

        Examples
        --------
        >>> import velmora
        >>> cells, wires = velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], []).to_pandas()
        >>> cells
              x  y  z
        cell
        0     1  1  1
        1     2  1  1
        >>> wires.values.tolist()
        [[0, 0, 0], [0, 1, 0], [1, 0, 0], [1, 1, 1]]
        """
        return to_pandas(self._reader(), f"{type(self).__name__}.to_pandas")

    def incidence(self) -> Any:
        """Return the cell by wire incidence as a ``scipy.sparse.csr_array``.

        Row k is cell k; the wire axis is the three lists' positions one
        after the other: first-list wire i is column i, second-list wire i
        column ``n0 + i`` and third-list wire i column ``n0 + n1 + i``,
        where n0 and n1 are the first and second lists' lengths. An entry
        is 1 (int8) where the wire crosses in the cell. Built from the
        cells' offsets without a loop; a result in parts is read (or
        brought to the client) whole.

        Returns
        -------
        scipy.sparse.csr_array
            Shape (cells, n0 + n1 + n2), int8, each row's columns sorted.

        Raises
        ------
        ImportError
            When SciPy is not installed (Debian: ``python3-scipy``).

        See Also
        --------
        to_pandas : The same wires as a DataFrame.

        Examples
        --------
        >>> import velmora
        >>> velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], []).incidence().toarray()
        array([[1, 1, 0],
               [1, 0, 1]], dtype=int8)
        """
        return incidence(self._reader(), f"{type(self).__name__}.incidence")


class TileResultMethods(ResultMethods):
    """The members that ``TileResult`` has written in Python.

    ``velmora`` attaches them to the compiled class when it is imported,
    so that a result in memory answers as a stored one and one on Dask
    do: one part, whose queries are those of its lists.
    """

    def _reader(self) -> Reader:
        return tile_reader(self)

    @property
    def cell_count(self) -> int:
        """The number of cells, ``len(cells)``."""
        return self._reader().cell_count

    @property
    def parts(self) -> int:
        """The number of parts: 1, the whole result in memory."""
        return 1

    @property
    def bounds(self) -> List[int]:
        """Where the one part's first-list positions start and end: ``[0, n0]``."""
        return list(self._reader().bounds)

    def points_of(self, list: Union[int, str], i: SupportsIndex) -> npt.NDArray[np.int32]:
        """Return the crossing points of wire `i` of a list.

        The same as ``first.points_of(i)`` (or the second's, the third's),
        with the list named as the stored and the Dask results name it.

        Parameters
        ----------
        list : int or str
            0, 1, 2, or "first", "second", "third".
        i : int
            The wire's position in its list; negative counts from the end.

        Returns
        -------
        numpy.ndarray
            Shape (k, 3), int32, an array of its own.

        Raises
        ------
        IndexError
            When `list` is not 0, 1 or 2, or `i` lies outside the list.
        TypeError
            When `list` or `i` is of another type (a bool is no integer).
        ValueError
            When `list` is a string but no list's name.

        See Also
        --------
        cells_of : The cells of the same wire.

        Examples
        --------
        >>> import velmora
        >>> velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], []).points_of("second", 0)
        array([[1, 1, 1],
               [1, 2, 1]], dtype=int32)
        """
        return row_of(self._reader(), "points_of", list, i, False)

    def cells_of(self, list: Union[int, str], i: SupportsIndex) -> npt.NDArray[np.int32]:
        """Return the numbers of the distinct cells of wire `i` of a list.

        The same as ``first.cells_of(i)`` (or the second's, the third's),
        with the list named as the stored and the Dask results name it.

        Parameters
        ----------
        list : int or str
            0, 1, 2, or "first", "second", "third".
        i : int
            The wire's position in its list; negative counts from the end.

        Returns
        -------
        numpy.ndarray
            Int32 cell numbers, an array of its own.

        Raises
        ------
        IndexError
            When `list` is not 0, 1 or 2, or `i` lies outside the list.
        TypeError
            When `list` or `i` is of another type (a bool is no integer).
        ValueError
            When `list` is a string but no list's name.

        See Also
        --------
        points_of : The points of the same wire.

        Examples
        --------
        >>> import velmora
        >>> velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], []).cells_of(1, -1)
        array([0, 1], dtype=int32)
        """
        return row_of(self._reader(), "cells_of", list, i, True)

    def find_cell(self, x: SupportsIndex, y: SupportsIndex, z: SupportsIndex) -> int:
        """Return the number of the cell at point (x, y, z), or -1 where there is none.

        A binary search in the cells sorted by (x, y, z), which the first
        call sorts and the result keeps while it lives.

        Parameters
        ----------
        x, y, z : int
            The point.

        Returns
        -------
        int
            The cell's number (its row of `cells`), or -1.

        Raises
        ------
        TypeError
            When a coordinate is not an integer (a bool is not one).

        See Also
        --------
        wires_of : The wires of the cell found.

        Examples
        --------
        >>> import velmora
        >>> result = velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], [])
        >>> result.find_cell(2, 1, 1), result.find_cell(3, 1, 1)
        (1, -1)
        """
        return find_cell(self._reader(), x, y, z)


def attach(cls: type) -> None:
    """Attach the members of `TileResultMethods` to the compiled class `cls`."""
    for base in (ResultMethods, TileResultMethods):
        for name, value in vars(base).items():
            if name not in ("__module__", "__doc__", "__dict__", "__weakref__", "__qualname__"):
                setattr(cls, name, value)
