# SPDX-License-Identifier: MIT
"""A tiling kept on disk in parts: a Zarr (version 2) directory store.

The layout is the reference's store page: a root group whose attributes
describe the tiling (the format, its version, the parts' bounds and first
numbers, the columns) and say whether it is complete; one group per part
holding the part's columns as the tiling in parts writes them (cell numbers
final, offsets local); optionally the input lists.

A store is untrusted input to its reader: its files are read through
`_chunks` (no link followed, no file but a regular one, every size bounded
by what the layout allows), its chunks decoded only by the compressors this
module writes, each chunk checked against a checksum of its place in the
store, and what a query reads checked against the attributes, so that a
damaged store is refused rather than read.

The writer never destroys: a store is written into a directory of its own
beside its path and put in place by a rename once complete; an existing
path is refused unless the caller asks to replace a tiling store, and then
only a complete tiling store that holds nothing else is replaced. The steps
are `create` (once: returns the directory being written), `write_part`
(once per part, wherever the part is: a Dask worker or this process),
`write_lists` (optional) and `finish` (once every part is written: it puts
the store in place); `abandon` removes what a failed write left.
`open_zarr` reads a complete store lazily: its root at once, a part or an
array when a query first reads it. numcodecs (Debian's
``python3-numcodecs``, which ``python3-zarr`` brings) is needed for a
compressed store, and dask (``python3-dask``) for `StoredResult.cells`;
both are imported only when used.
"""

from __future__ import annotations

import bisect
import collections
import ctypes
import errno
import hashlib
import importlib
import json
import os
import shutil
import threading
import uuid
import warnings
import zlib
from typing import (
    TYPE_CHECKING,
    Any,
    Callable,
    Container,
    Dict,
    Iterable,
    Iterator,
    List,
    Mapping,
    Optional,
    Sequence,
    SupportsIndex,
    Tuple,
    Union,
)

import numpy as np
import numpy.typing as npt

from . import _chunks, _queries, _velmora
from ._chunks import COMPRESSORS as COMPRESSORS
from ._chunks import FileRefused

if TYPE_CHECKING:
    import dask.array.core

    from ._velmora import TileResult

#: The format's name and the version of its layout that this module writes
#: and reads.
FORMAT = "velmora.tiling"
FORMAT_VERSION = 4
#: The versions that this module reads: 2, the layout without the holders'
#: index and the parts' boxes, answered by reading every part; 3, that
#: layout with them; 4, version 3's layout whose chunk files hold their
#: bytes alone, checked by their identity checksum (no CRC-32 at their
#: head, `_chunks`).
READ_VERSIONS = (2, 3, FORMAT_VERSION)
#: The versions whose chunk files carry the CRC-32 of their bytes at their
#: head (Zarr's crc32 filter).
_FRAMED_VERSIONS = (2, 3)
_READ_TEXT = ", ".join(map(str, READ_VERSIONS[:-1])) + f" and {READ_VERSIONS[-1]}"
#: Rows per chunk: a query reads a few chunks of each part it touches.
CHUNK_ROWS = 65536
#: The names of the three lists, as the columns and the queries name them.
LIST_NAMES = _queries.LIST_NAMES
#: The arrays of a part's index, sorted cells and their numbers.
INDEX_CELLS = "index.cells"
INDEX_NUMBERS = "index.numbers"
#: Where parts, lists, the holders' index and a part's write in progress
#: live under the root.
PARTS_GROUP = "parts"
LISTS_GROUP = "lists"
HOLDERS_GROUP = "holders"
ROWS_GROUP = "rows"
WRITING_DIR = "writing"
#: The partner lists, whose rows are a segment in each part that holds one.
PARTNERS = LIST_NAMES[1:]
#: The arrays of the holders' index of a partner list l: the first row of
#: each run of rows held by the same parts, the offsets of each run's
#: parts, and the parts.
HOLDER_ARRAYS = ("starts", "offsets", "parts")
#: The most runs of held rows a part records of a list (past them it is
#: recorded as holding any row), and the most entries of a list's index
#: (past them the list has none and its rows are read from every part).
_MAX_RUNS = 1 << 14
_MAX_HOLDER_ENTRIES = 1 << 26
#: A partner list whose rows lie, on average, in more parts than this (or
#: that has no index) is kept gathered instead, its rows whole in
#: `ROWS_GROUP`, so that a row is read from one place.
_GATHER_HOLDERS = 4
#: About the values that gathering holds in memory at a time.
_GATHER_VALUES = 1 << 22
#: What the directories beside a store's path are called while written.
_PARTIAL = ".velmora-partial"
#: The most rows an array of a store may have, and a chunk.
_MAX_ROWS = 1 << 40
_MAX_CHUNK_ROWS = 1 << 20

_TYPES: Dict[str, np.dtype[Any]] = {
    "int8": np.dtype("<i1"),
    "int32": np.dtype("<i4"),
    "int64": np.dtype("<i8"),
}


class StoreError(ValueError):
    """A store that `open_zarr` refuses, or a chunk that fails its check.

    Raised for a path that holds no tiling store, a store of a format or
    version this velmora does not read, a store not marked complete or a
    part not marked written, a chunk missing, shortened, moved or whose
    checksum fails, a file that is no regular file of the store (a link, a
    FIFO, a device) or larger than the layout allows, and arrays or
    attributes that disagree with each other. The message names the
    store's path and, where there is one, the part and the array. A
    subclass of ValueError.

    See Also
    --------
    open_zarr : Opens a store, checking what it can without reading data.

    Examples
    --------
    >>> import os, tempfile, velmora
    >>> path = os.path.join(tempfile.mkdtemp(), "none.zarr")
    >>> try:
    ...     velmora.open_zarr(path)
    ... except velmora.StoreError as e:
    ...     print(e)
    /...none.zarr: no such directory
    """


def _where(root: str, part: Optional[str]) -> str:
    return f"{root}: {part}: " if part else f"{root}: "


# -- The columns -------------------------------------------------------------


def columns() -> List[Dict[str, Any]]:
    """The library's description of a result's columns, as a store records it.

    One dict per column, in the library's order (``velmora._velmora._columns``):
    ``name`` (the C++ member), ``python_name`` (its key in
    ``TileResult.as_dict``, and its array's name in a part), ``dtype``
    ("int8", "int32" or "int64"), ``width`` (3 for points, else 1),
    ``list`` (0, 1, 2, or None for a column of the whole result) and
    ``offsets`` (the ``python_name`` of the column whose offsets cut it into
    rows, or None).
    """
    described: List[Dict[str, Any]] = [dict(c) for c in _velmora._columns()]
    return described


class _Column:
    """One column of a part, as the description gives it, with its role."""

    def __init__(self, described: Mapping[str, Any], all_columns: Sequence[Mapping[str, Any]]):
        self.key: str = str(described["python_name"])
        self.list: int = -1 if described["list"] is None else int(described["list"])
        self.dtype: np.dtype[Any] = _TYPES[str(described["dtype"])]
        self.width: int = int(described["width"])
        self.offsets: Optional[str] = None if described["offsets"] is None else str(described["offsets"])
        #: Whether other columns are cut by this one.
        self.is_offsets = any(c["offsets"] == self.key for c in all_columns)

    def shape(self, rows: int) -> Tuple[int, ...]:
        return (rows, 3) if self.width == 3 else (rows,)


def _columns_of(described: Sequence[Mapping[str, Any]]) -> List[_Column]:
    return [_Column(c, described) for c in described]


# -- Small helpers -----------------------------------------------------------


def _canonical(attrs: Mapping[str, Any]) -> bytes:
    """The attributes but their checksum, as the checksum covers them:
    JSON with sorted keys and no spaces, UTF-8."""
    body = {k: v for k, v in attrs.items() if k != "checksum"}
    return json.dumps(body, sort_keys=True, separators=(",", ":")).encode("utf-8")


def _sealed(attrs: Dict[str, Any]) -> Dict[str, Any]:
    """`attrs` with their checksum (CRC-32 of their canonical JSON)."""
    out = dict(attrs)
    out["checksum"] = zlib.crc32(_canonical(attrs)) & 0xFFFFFFFF
    return out


def _write_json(path: str, value: Any) -> None:
    """Writes `value` as JSON to `path` through a temporary file and a
    rename, so that a reader sees the old file or the new one."""
    temporary = f"{path}.{uuid.uuid4().hex}.partial"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, sort_keys=True)
    os.replace(temporary, path)


def _int_list(value: object, what: str, length: Optional[int] = None) -> List[int]:
    if not isinstance(value, (list, tuple, np.ndarray)):
        raise ValueError(f"{what}: expected a list of integers, got {type(value).__name__}")
    out = []
    for v in value:
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise ValueError(f"{what}: expected integers, got {v!r}")
        out.append(int(v))
    if length is not None and len(out) != length:
        raise ValueError(f"{what}: expected {length} values, got {len(out)}")
    return out


def _int(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{what}: expected an integer, got {value!r}")
    return int(value)


def _rising(values: Sequence[int], what: str, last: Optional[int] = None) -> None:
    """ValueError unless `values` start at 0, never fall, and end at `last`."""
    if not values or values[0] != 0:
        raise ValueError(f"{what}: expected to start at 0, got {list(values)[:3]}")
    if any(b < a for a, b in zip(values, values[1:])):
        raise ValueError(f"{what}: falls")
    if last is not None and values[-1] != last:
        raise ValueError(f"{what}: ends at {values[-1]}, expected {last}")


class _Meta:
    """The root's description of a tiling in parts, checked."""

    def __init__(self, attrs: Mapping[str, Any]):
        self.parts = _int(attrs["parts"], "parts")
        if self.parts < 1:
            raise ValueError(f"parts: expected at least 1, got {self.parts}")
        self.lengths = _int_list(attrs["list_lengths"], "list_lengths", 3)
        if min(self.lengths) < 0 or max(self.lengths) > np.iinfo(np.int32).max:
            raise ValueError(f"list_lengths: {self.lengths} outside 0 .. 2**31 - 1")
        self.bounds = _int_list(attrs["bounds"], "bounds", self.parts + 1)
        _rising(self.bounds, "bounds", self.lengths[0])
        self.cell_count = _int(attrs["cell_count"], "cell_count")
        if not 0 <= self.cell_count <= np.iinfo(np.int32).max:
            raise ValueError(f"cell_count: {self.cell_count} outside 0 .. 2**31 - 1")
        self.first_cell = _int_list(attrs["first_cell"], "first_cell", self.parts + 1)
        _rising(self.first_cell, "first_cell", self.cell_count)
        self.first_cell_wire = _int_list(attrs["first_cell_wire"], "first_cell_wire", self.parts + 1)
        _rising(self.first_cell_wire, "first_cell_wire")
        self.chunk_rows = _int(attrs.get("chunk_rows", CHUNK_ROWS), "chunk_rows")
        if not 1 <= self.chunk_rows <= _MAX_CHUNK_ROWS:
            raise ValueError(f"chunk_rows: {self.chunk_rows} outside 1 .. {_MAX_CHUNK_ROWS}")
        digest = attrs.get("lists_digest")
        if digest is not None and not (isinstance(digest, str) and len(digest) == 32):
            raise ValueError(f"lists_digest: expected 32 hexadecimal digits, got {digest!r}")
        self.lists_digest: Optional[str] = digest

    def as_attrs(self) -> Dict[str, Any]:
        return {
            "parts": self.parts,
            "list_lengths": self.lengths,
            "bounds": self.bounds,
            "cell_count": self.cell_count,
            "first_cell": self.first_cell,
            "first_cell_wire": self.first_cell_wire,
            "lists_digest": self.lists_digest,
            "chunk_rows": self.chunk_rows,
        }

    def part_attrs(self, k: int) -> Dict[str, Any]:
        """What part k's attributes repeat of the root's."""
        return {
            "part": k,
            "bounds": self.bounds[k : k + 2],
            "first_cell": self.first_cell[k : k + 2],
            "first_cell_wire": self.first_cell_wire[k : k + 2],
            "lists_digest": self.lists_digest,
        }


def lists_digest(first: npt.ArrayLike, second: npt.ArrayLike, third: npt.ArrayLike) -> str:
    """A digest of the three input lists (their rows as int32), which a
    store of parts records so that the lists it keeps are checked against
    the lists its parts were tiled from."""
    h = hashlib.blake2b(digest_size=16)
    for rows in (first, second, third):
        a = np.ascontiguousarray(np.asarray(rows).reshape(-1, 3), dtype="<i4")
        h.update(len(a).to_bytes(8, "little"))
        h.update(a.tobytes())
    return h.hexdigest()


def _chunk_rows(rows: int, per_chunk: int) -> int:
    """Rows per chunk of an array of `rows` rows in a store of `per_chunk`
    rows per chunk: fewer for a small array, so that a small store stays
    small."""
    return max(1, min(per_chunk, rows))


def _dimensions(key: str, width: int) -> List[str]:
    """An array's dimension names, as xarray reads them: its rows, named
    after the array (arrays of a part differ in length; not the array's
    own name, which would make it a coordinate), and the axis."""
    return [f"{key}.row", "axis"] if width == 3 else [f"{key}.row"]


#: A part's index a range of rows at a time: (the cells of rows i .. j,
#: their local numbers as int64).
_IndexRows = Tuple[Callable[[int, int], npt.NDArray[np.int32]], Callable[[int, int], npt.NDArray[np.int64]]]


def _index_rows(cells: npt.NDArray[np.int32]) -> _IndexRows:
    """A part's cells sorted by (x, y, z), and their local numbers (rows of
    `cells`), read a range of rows at a time: the order they are made from,
    one integer a cell, is all that is held beside the cells. The order is
    the engine's where it can be: a counting pass by x, each x's run
    sorted only where its (y, z) do not rise already."""
    order = _velmora._cell_order(np.ascontiguousarray(cells, np.int32).reshape(-1, 3))
    return (lambda i, j: np.take(cells, order[i:j], axis=0)), (lambda i, j: order[i:j])


def _numbered(local: npt.NDArray[np.int64], first: int) -> npt.NDArray[np.int32]:
    numbers = local.astype(np.int32)
    numbers += np.int32(first)
    return numbers


def _index_of(
    cells: npt.NDArray[np.int32], first: int
) -> Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]:
    """A part's cells sorted by (x, y, z), and their final numbers."""
    cells_of, numbers_of = _index_rows(cells)
    m = len(cells)
    return cells_of(0, m), _numbered(numbers_of(0, m), first)


def _index_pieces(index: _IndexRows, m: int, first: int, per_chunk: int) -> Tuple[
        Iterator[npt.NDArray[np.int32]], Iterator[npt.NDArray[np.int32]], List[List[int]]]:
    """The index's cells and its final numbers a chunk at a time, and its
    fence."""
    cells_of, numbers_of = index
    rows = _chunk_rows(m, per_chunk)
    cuts = range(0, m, rows)
    # The first row of each chunk, then the last: where find_cell looks,
    # without reading.
    fence = [cells_of(i, i + 1)[0].tolist() for i in cuts] + ([cells_of(m - 1, m)[0].tolist()] if m else [])
    return ((cells_of(i, i + rows) for i in cuts), (_numbered(numbers_of(i, i + rows), first) for i in cuts),
            fence)


def _held_runs(offsets: npt.NDArray[np.int64]) -> Optional[List[List[int]]]:
    """The runs [begin, end) of rows whose segment in a part is not empty,
    from the part's offsets of a list; None past `_MAX_RUNS` runs (the part
    then counts as holding any row)."""
    full = np.zeros(len(offsets) + 1, np.int8)
    full[1:-1] = np.diff(offsets) > 0
    edges = np.flatnonzero(np.diff(full))
    if len(edges) > 2 * _MAX_RUNS:
        return None
    return [[int(b), int(e)] for b, e in zip(edges[::2], edges[1::2])]


def _box(cells: npt.NDArray[np.int32]) -> Optional[List[int]]:
    """The least and the greatest of each coordinate of a part's cells
    (x, y, z, then x, y, z), or None for a part of no cell."""
    if not len(cells):
        return None
    # A column at a time: numpy's reduction along the rows of an (n, 3)
    # array is some 30 times slower.
    return [int(cells[:, axis].min()) for axis in range(3)] + [int(cells[:, axis].max()) for axis in range(3)]


def _holders_index(runs: Sequence[Optional[Sequence[Sequence[int]]]], rows: int) -> Optional[
        Tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.int32]]]:
    """The holders' index of a list of `rows` rows from each part's runs of
    held rows (None: any row): the first row of each run of rows that the
    same parts hold, each run's offsets into the parts, and the parts, in
    part order. None when it would hold more than `_MAX_HOLDER_ENTRIES`."""
    spans = [np.array([[0, rows]] if r is None else r, np.int64).reshape(-1, 2) for r in runs]
    starts = np.unique(np.concatenate([np.array([0], np.int64)] + [s.ravel() for s in spans]))
    starts = starts[starts < rows] if rows else np.zeros(1, np.int64)
    pieces: List[npt.NDArray[np.int64]] = []
    owners: List[npt.NDArray[np.int32]] = []
    entries = 0
    for k, span in enumerate(spans):
        a = np.searchsorted(starts, span[:, 0])  # the runs of starts each held run covers
        b = np.searchsorted(starts, span[:, 1])
        count = int((b - a).sum())
        entries += count
        if entries > _MAX_HOLDER_ENTRIES:
            return None
        lengths = b - a
        pieces.append(np.repeat(a - np.cumsum(lengths) + lengths, lengths) + np.arange(count))
        owners.append(np.full(count, k, np.int32))
    run_of = np.concatenate(pieces) if pieces else np.zeros(0, np.int64)
    parts = np.concatenate(owners) if owners else np.zeros(0, np.int32)
    order = np.argsort(run_of, kind="stable")  # by run, each run's parts in part order
    offsets = np.zeros(len(starts) + 1, np.int64)
    np.cumsum(np.bincount(run_of, minlength=len(starts)), out=offsets[1:])
    return starts, offsets, parts[order]


# -- Writing a group ----------------------------------------------------------


def _write_array(directory: str, array_path: str, data: npt.NDArray[Any], compressor: Optional[str],
                 store_id: str, per_chunk: int) -> List[int]:
    """Writes an array into `directory` as Zarr version 2 reads it (the
    compressor, "." separated chunk keys, edge chunks padded with zeros) and returns each chunk's identity checksum, for the
    array at `array_path` of the store, which its group's attributes keep."""
    return _write_pieces(directory, array_path, data.shape, data.dtype, [data], compressor, store_id,
                         per_chunk)


def _describe(directory: str, array_path: str, shape: Tuple[int, ...], dtype: np.dtype[Any],
              compressor: Optional[str], per_chunk: int) -> None:
    """Makes the directory of the array at `array_path` of `shape` and
    writes its description as Zarr version 2 reads it (no filter, the
    compressor, "." separated chunk keys, edge chunks padded)."""
    width = 3 if len(shape) == 2 else 1
    os.makedirs(directory, exist_ok=True)
    described = {
        "zarr_format": 2,
        "shape": list(shape),
        "chunks": [_chunk_rows(int(shape[0]), per_chunk)] + list(shape[1:]),
        "dtype": dtype.str,
        "compressor": _chunks.codec_config(compressor),
        "fill_value": None,  # every chunk is written; xarray then keeps the integers
        "order": "C",
        "filters": None,  # each chunk's checksum is its group's (`_chunks`)
        "dimension_separator": ".",
    }
    _write_json(os.path.join(directory, ".zarray"), described)
    key = array_path.rsplit("/", 1)[-1]
    _write_json(os.path.join(directory, ".zattrs"), {"_ARRAY_DIMENSIONS": _dimensions(key, width)})


def _write_chunks(directory: str, array_path: str, shape: Tuple[int, ...], dtype: np.dtype[Any],
                  pieces: Iterable[npt.NDArray[Any]], compressor: Optional[str], store_id: str,
                  per_chunk: int, first: int = 0, last: Optional[int] = None) -> List[int]:
    """Writes chunks `first` .. `last` (by default all) of the array that
    `_describe` described, whose rows from chunk `first` on are those of
    `pieces`, one after the other: each chunk is written once its rows are
    there, so that the array is never whole in memory. Returns each
    chunk's identity checksum. A chunk file is replaced whole, so that
    a rerun of the same chunks beside a first run leaves them written."""
    rows = int(shape[0])
    width = 3 if len(shape) == 2 else 1
    chunk_rows = _chunk_rows(rows, per_chunk)
    names = _chunks.chunk_names(rows, chunk_rows, width)[first:last]
    crcs: List[int] = []

    def emit(chunk: npt.NDArray[Any]) -> None:
        if len(chunk) < chunk_rows:
            padded = np.zeros((chunk_rows,) + tuple(shape[1:]), dtype)
            padded[: len(chunk)] = chunk
            chunk = padded
        encoded = _chunks.encode(chunk, compressor)
        name = names[len(crcs)]
        partial = os.path.join(directory, f".{name}.{uuid.uuid4().hex[:8]}")
        with open(partial, "wb") as f:
            f.write(encoded)
        os.replace(partial, os.path.join(directory, name))
        crcs.append(_chunks.identity_crc(store_id, array_path, name, encoded))

    # The rows not yet written, in order: a chunk is a view of one piece
    # where it can be, else copied together from the few it spans.
    held: "collections.deque[npt.NDArray[Any]]" = collections.deque()
    count = 0

    def take(n: int) -> npt.NDArray[Any]:
        head = held[0]
        if len(head) >= n:
            if len(head) > n:
                held[0] = head[n:]
            else:
                held.popleft()
            return head[:n]
        out = np.empty((n,) + tuple(shape[1:]), dtype)
        filled = 0
        while filled < n:
            head = held[0]
            step = min(n - filled, len(head))
            out[filled : filled + step] = head[:step]
            filled += step
            if step == len(head):
                held.popleft()
            else:
                held[0] = head[step:]
        return out

    for piece in pieces:
        if len(piece):
            held.append(piece)
            count += len(piece)
        while count >= chunk_rows and len(crcs) < len(names):
            emit(take(chunk_rows))
            count -= chunk_rows
    if count and len(crcs) < len(names):
        emit(take(count))
        count = 0
    if len(crcs) != len(names) or count:  # not met: the pieces are the rows of these chunks
        raise AssertionError(f"{array_path}: pieces of other rows than its {rows}")
    return crcs


def _write_pieces(directory: str, array_path: str, shape: Tuple[int, ...], dtype: np.dtype[Any],
                  pieces: Iterable[npt.NDArray[Any]], compressor: Optional[str], store_id: str,
                  per_chunk: int) -> List[int]:
    """`_write_array` of the array of `shape` whose rows are those of
    `pieces`, one after the other, never whole in memory."""
    _describe(directory, array_path, shape, dtype, compressor, per_chunk)
    return _write_chunks(directory, array_path, shape, dtype, pieces, compressor, store_id, per_chunk)


#: An array written a piece at a time: its shape, dtype and pieces.
_Streamed = Tuple[Tuple[int, ...], np.dtype[Any], Iterable[npt.NDArray[Any]]]


def _write_group(directory: str, group: str, arrays: Mapping[str, npt.NDArray[Any]],
                 root_attrs: Mapping[str, Any], attrs: Dict[str, Any],
                 streamed: Optional[Mapping[str, _Streamed]] = None) -> None:
    """Writes the group at path `group` of the store into `directory`: its
    arrays, and those `streamed` a piece at a time, then its attributes
    sealed with every chunk's identity checksum, last, the marker of a
    group whose writing finished."""
    store_id, compressor = str(root_attrs["store_id"]), root_attrs["compressor"]
    per_chunk = int(root_attrs["chunk_rows"])
    os.makedirs(directory, exist_ok=True)
    _write_json(os.path.join(directory, ".zgroup"), {"zarr_format": 2})
    chunks = {name: _write_array(os.path.join(directory, name), f"{group}/{name}", a, compressor, store_id,
                                 per_chunk)
              for name, a in arrays.items()}
    for name, (shape, dtype, pieces) in (streamed or {}).items():
        chunks[name] = _write_pieces(os.path.join(directory, name), f"{group}/{name}", shape, dtype, pieces,
                                     compressor, store_id, per_chunk)
    _write_json(os.path.join(directory, ".zattrs"), _sealed(dict(attrs, chunks=chunks)))


def _publish_in(work: str, temporary: str, final: str) -> None:
    """Puts the finished group `temporary` at `final`, both in the store
    being written: a rerun (a part recomputed after its worker died, or
    written twice at once) replaces what an earlier run left."""
    while True:
        try:
            os.rename(temporary, final)
            return
        except OSError:
            if not os.path.isdir(final):
                raise
        aside = os.path.join(work, WRITING_DIR, f"old.{uuid.uuid4().hex}")
        try:
            os.rename(final, aside)
        except FileNotFoundError:
            continue
        shutil.rmtree(aside, ignore_errors=True)


def _writing_dir(work: str, what: str) -> str:
    directory = os.path.join(work, WRITING_DIR, f"{what}.{uuid.uuid4().hex}")
    os.makedirs(directory)
    return directory


# -- Replacing a store, never anything else ----------------------------------

_RENAME_EXCHANGE = 2
_AT_FDCWD = -100


def _exchange(a: str, b: str) -> bool:
    """Swaps directories `a` and `b` in one step (Linux's renameat2); False
    where the system or the file system cannot."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        renameat2 = libc.renameat2
    except (OSError, AttributeError):
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    if renameat2(_AT_FDCWD, os.fsencode(a), _AT_FDCWD, os.fsencode(b), _RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(code, os.strerror(code), b)


#: The files any directory of a store may hold.
_METADATA_FILES = (".zgroup", ".zattrs", ".zmetadata", ".zarray")


class _Names:
    """The names that `test` accepts, as a container."""

    def __init__(self, test: Callable[[str], bool]) -> None:
        self._test = test

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and self._test(name)


_CHUNK_NAMES = _Names(lambda name: name.replace(".", "").isdigit())
_ANY_NAME = _Names(lambda name: True)

#: What a directory of each kind may hold: the kinds of directories in it,
#: each with the names it may have, and the names of its files besides the
#: metadata.
_Allowed = Tuple[Dict[str, Container[str]], Container[str]]
_Entries = Dict[str, _Allowed]


def _store_entries(part_names: Container[str]) -> _Entries:
    """The entries a complete tiling store of the parts `part_names` may
    hold, by the kind of their directory ("store" for its root)."""
    arrays = {c.key for c in _columns_of(columns())} | {INDEX_CELLS, INDEX_NUMBERS}
    return {
        "store": ({PARTS_GROUP: (PARTS_GROUP,), LISTS_GROUP: (LISTS_GROUP,), HOLDERS_GROUP: (HOLDERS_GROUP,),
                   ROWS_GROUP: (ROWS_GROUP,), WRITING_DIR: (WRITING_DIR,)}, ()),
        PARTS_GROUP: ({"part": part_names}, ()),
        "part": ({"array": arrays}, _CHUNK_NAMES),
        LISTS_GROUP: ({"array": LIST_NAMES}, ()),
        HOLDERS_GROUP: ({"array": {f"{name}.{key}" for name in PARTNERS for key in HOLDER_ARRAYS}}, ()),
        ROWS_GROUP: ({"array": {f"{name}.{key}" for name in PARTNERS for pair in _queries.ROW_COLUMNS
                                for key in pair}}, ()),
        "array": ({}, _CHUNK_NAMES),
        # A format 1 store's writes in progress.
        WRITING_DIR: ({WRITING_DIR: _ANY_NAME}, _ANY_NAME),
    }


def _first_foreign(root: str, entries: _Entries) -> Optional[str]:
    """The path of the first entry below `root` that `entries` does not
    allow, or None."""
    kinds = {"": "store"}
    for path, name, is_dir in _chunks.walk(root):
        inner = f"{path}/{name}" if path else name
        kind = _kind_of(entries[kinds[path]], name, is_dir)
        if kind is None:
            return inner
        if is_dir:
            kinds[inner] = kind
    return None


def _kind_of(allowed: _Allowed, name: str, is_dir: bool) -> Optional[str]:
    """The kind of the directory `name` that a directory may hold by its
    `allowed` entries, "" for a file it may hold, None for an entry it may
    not hold."""
    dirs, files = allowed
    if not is_dir:
        return "" if name in _METADATA_FILES or name in files else None
    return next((kind for kind, names in dirs.items() if name in names), None)


def _complete_attrs(root: str) -> Union[Dict[str, Any], str]:
    """The attributes of the complete tiling store `root`, or why it is
    none."""
    try:
        attrs = _chunks.read_json(root, ".zattrs")
        _chunks.read_json(root, ".zgroup")
    except FileRefused as e:
        return f"{e} (it is no tiling store)"
    if not isinstance(attrs, dict) or attrs.get("format") != FORMAT:
        return ".zattrs (it is no tiling store)"
    if attrs.get("checksum") != zlib.crc32(_canonical(attrs)) & 0xFFFFFFFF or attrs.get("complete") is not True:
        return ".zattrs (the store is incomplete or its attributes were edited)"
    return attrs


def _foreign_entry(root: str) -> Optional[str]:
    """The first entry of the directory `root` that a complete tiling store
    does not hold, or None when it is one and holds nothing else; a
    directory that is no complete store gives its reason."""
    attrs = _complete_attrs(root)
    if isinstance(attrs, str):
        return attrs
    parts = attrs.get("parts")
    part_names = {str(k) for k in range(parts)} if isinstance(parts, int) and parts > 0 else set()
    entries = _store_entries(part_names)
    try:
        return _first_foreign(root, entries)
    except FileRefused as e:
        return str(e)


def _check_replaceable(path: str) -> None:
    """FileExistsError unless `path` is missing, an empty directory, or a
    complete tiling store that holds nothing else."""
    if not os.path.lexists(path):
        return
    if os.path.islink(path) or not os.path.isdir(path):
        raise FileExistsError(f"{path}: is no directory; refusing to replace it")
    if not os.listdir(path):
        return
    foreign = _foreign_entry(path)
    if foreign is not None:
        raise FileExistsError(
            f"{path}: holds {foreign}, which is no part of a complete tiling store; refusing to "
            "replace it (only a complete store that holds nothing else is replaced)")


def check_target(path: str, overwrite: bool) -> None:
    """FileExistsError when a store cannot be put at `path`: anything there
    but an empty directory, or with `overwrite` anything but a complete
    tiling store that holds nothing else. A write checks this before its
    work, and its last rename again."""
    if overwrite:
        _check_replaceable(path)
    elif os.path.lexists(path) and not (os.path.isdir(path) and not os.path.islink(path)
                                        and not os.listdir(path)):
        raise _exists_error(path)


def _exists_error(path: str) -> FileExistsError:
    return FileExistsError(f"{path}: exists; pass overwrite=True to replace a tiling store there")


def _put_in_place(work: str, path: str, overwrite: bool) -> None:
    """Puts the complete store `work` at `path` by a rename: a reader sees
    what was there before or the new store, whole. Without `overwrite`
    anything at `path` but an empty directory is refused; with it, only a
    complete tiling store that holds nothing else is replaced, and removed
    once the new one is in place."""
    if not overwrite:
        try:
            os.rename(work, path)  # replaces an empty directory, nothing else
        except OSError as e:
            if e.errno in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR, errno.EISDIR):
                raise _exists_error(path) from None
            raise
        return
    while True:
        _check_replaceable(path)
        try:
            os.rename(work, path)
            return
        except OSError as e:
            if e.errno not in (errno.EEXIST, errno.ENOTEMPTY):
                raise
        if _exchange(work, path):
            old = work
        else:  # no exchange here: the old store is moved aside first
            old = f"{work}.old"
            try:
                os.rename(path, old)
            except FileNotFoundError:
                continue
            os.rename(work, path)
        if _foreign_entry(old) is None:
            shutil.rmtree(old, ignore_errors=True)
        else:  # replaced by something else between the check and the rename
            warnings.warn(f"{path}: what was there is kept at {old}: it was no tiling store",
                          RuntimeWarning, stacklevel=3)
        return


# -- The writer --------------------------------------------------------------


def create(
    path: Union[str, os.PathLike[str]], meta: Mapping[str, Any], *, compressor: Optional[str] = None,
    overwrite: bool = False, token: Optional[str] = None,
) -> str:
    """Begin a store at `path` for a tiling in parts: root group and attributes.

    Run once, on the client, before any part is written. The store is
    written in a directory of its own beside `path` (hidden, named after
    it, ending in ``.velmora-partial``), which this returns: the parts and
    lists are written there, and `finish` puts it at `path` once complete.
    `path` is checked here too, so that a write that `finish` would refuse
    fails before any part is written.

    Parameters
    ----------
    path : str or os.PathLike
        The store's directory, on a file system that every writer sees.
    meta : mapping
        ``bounds`` (parts + 1 first-list positions), optionally ``parts``
        (then checked against them), ``cell_count``,
        ``list_lengths`` (three lengths), ``first_cell`` and
        ``first_cell_wire`` (parts + 1 each: where each part's cells and
        cells' wires start, the last the totals), optionally
        ``lists_digest`` (`lists_digest` of the input lists).
    compressor : str, optional
        One of ``COMPRESSORS`` ("lz4", "zstd"), or None (default) to store
        each chunk as it is.
    overwrite : bool
        Whether a complete tiling store at `path` may be replaced.
    token : str, optional
        Names the directory being written (`working_dir`), so that a task
        that begins the store and is run again (its worker died) takes up
        the directory it began; by default a random one.

    Returns
    -------
    str
        The directory being written, for `write_part`, `write_lists` and
        `finish`.

    Raises
    ------
    FileExistsError
        When `path` exists (but as an empty directory) and `overwrite` is
        false; with `overwrite`, when it is anything but a complete tiling
        store that holds nothing else.
    ValueError
        When `meta` is inconsistent (bounds, first numbers, counts), or
        `compressor` is none of the allowed ones.
    """
    final = os.path.abspath(_root(path, "create"))
    try:
        parts = len(meta["bounds"]) - 1
        if meta.get("parts", parts) != parts:
            raise ValueError(f"parts: {meta['parts']!r}, but bounds give {parts}")
        checked = _Meta(dict(meta, parts=parts))
    except KeyError as e:
        raise ValueError(f"{final}: meta: {e} is missing") from None
    except ValueError as e:
        raise ValueError(f"{final}: meta: {e}") from None
    name = _chunks.compressor_name(compressor)
    check_target(final, overwrite)
    work = working_dir(final, token or uuid.uuid4().hex[:12])
    if token is not None and os.path.isdir(work):
        _root_attrs(work)  # begun already, by this write
        return work
    os.makedirs(os.path.join(work, PARTS_GROUP))
    os.makedirs(os.path.join(work, WRITING_DIR))
    _write_json(os.path.join(work, ".zgroup"), {"zarr_format": 2})
    _write_json(os.path.join(work, PARTS_GROUP, ".zgroup"), {"zarr_format": 2})
    attrs = {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "store_id": uuid.uuid4().hex,
        "complete": False,
        "lists": False,
        "compressor": name,
        "columns": columns(),
        "writing": {"path": final, "overwrite": bool(overwrite)},
        **checked.as_attrs(),
    }
    _write_json(os.path.join(work, ".zattrs"), _sealed(attrs))
    return work


def working_dir(path: str, token: str) -> str:
    """Where a store at `path` is written until it is finished: a hidden
    directory beside it, named after it and `token`."""
    parent, base = os.path.split(os.path.abspath(path))
    return os.path.join(parent, f".{base}.{token}{_PARTIAL}")


def _root_attrs(work: str) -> Dict[str, Any]:
    """The root's attributes, for a writer: StoreError unless a store that
    `create` made is being written there."""
    try:
        attrs = _chunks.read_json(work, ".zattrs")
    except FileRefused as e:
        raise StoreError(f"{work}: is no tiling store being written ({e})") from None
    if not isinstance(attrs, dict) or attrs.get("format") != FORMAT:
        raise StoreError(f"{work}: is no tiling store being written")
    if attrs.get("format_version") != FORMAT_VERSION or not isinstance(attrs.get("writing"), dict):
        raise StoreError(f"{work}: is no store that create began (format version "
                         f"{attrs.get('format_version')!r}, this velmora writes {FORMAT_VERSION})")
    return attrs


def _checked_arrays(arrays: Mapping[str, npt.ArrayLike],
                    cols: Sequence[_Column]) -> Dict[str, npt.NDArray[Any]]:
    """Each column of `arrays` as stored (its dtype, its shape), its values
    within that dtype."""
    out: Dict[str, npt.NDArray[Any]] = {}
    for c in cols:
        if c.key not in arrays:
            raise ValueError(f"{c.key}: is missing")
        out[c.key] = _checked_column(c, arrays[c.key])
    return out


def _checked_column(c: _Column, value: npt.ArrayLike) -> npt.NDArray[Any]:
    """Column `c` given as `value`, as stored (its dtype, its shape), its
    values within that dtype."""
    a = np.asarray(value)
    if a.size == 0:
        a = a.reshape(c.shape(0) if a.ndim <= 1 or c.width == 3 else a.shape)
    if a.dtype.kind not in "iu":
        raise ValueError(f"{c.key}: expected integers, got {a.dtype}")
    if a.ndim != len(c.shape(0)) or (c.width == 3 and a.shape[1] != 3):
        raise ValueError(f"{c.key}: expected shape {'(n, 3)' if c.width == 3 else '(n,)'}, "
                         f"got {a.shape}")
    if a.dtype != c.dtype:
        _check_within(c, a)
    return np.ascontiguousarray(a, dtype=c.dtype)


def _check_within(c: _Column, a: npt.NDArray[Any]) -> None:
    """The integers `a` of column `c` within its dtype."""
    info = np.iinfo(c.dtype)
    if a.size and (a.min() < info.min or a.max() > info.max):
        raise ValueError(f"{c.key}: holds values outside {c.dtype}")


def _check_rows(k: int, out: Mapping[str, npt.NDArray[Any]], meta: _Meta, cols: Sequence[_Column]) -> None:
    """Each column's rows against the part's counts and its offsets."""
    cells = meta.first_cell[k + 1] - meta.first_cell[k]
    for c in cols:
        a = out[c.key]
        if c.is_offsets:
            _check_offsets(k, c, a, meta, cells)
        elif c.offsets is not None:
            total = int(out[c.offsets][-1])
            if len(a) != total:
                raise ValueError(
                    f"{c.key}: expected {total} rows ({c.offsets} ends there), got {len(a)}"
                )
        elif len(a) != cells:
            raise ValueError(f"{c.key}: expected {cells} rows, part {k}'s cells, got {len(a)}")


def _check_offsets(k: int, c: _Column, a: npt.NDArray[Any], meta: _Meta, cells: int) -> None:
    """Part k's offsets column `c`, `a`: a row for each of its rows (the
    part's `cells`, or its list's) and one, from 0, never falling; the
    first list's rows empty outside the part's bounds, the cells' wires'
    ending at the part's count of them."""
    b, e = meta.bounds[k], meta.bounds[k + 1]
    n = cells if c.list < 0 else meta.lengths[c.list]
    if len(a) != n + 1:
        raise ValueError(f"{c.key}: expected {n + 1} offsets, got {len(a)}")
    if a[0] != 0 or (a[1:] < a[:-1]).any():
        raise ValueError(f"{c.key}: expected offsets from 0 that never fall")
    if c.list == 0 and (a[b] != 0 or a[e] != a[-1]):
        raise ValueError(f"{c.key}: a row outside first-list positions {b} .. {e} is not empty")
    cell_wires = meta.first_cell_wire[k + 1] - meta.first_cell_wire[k]
    if c.list < 0 and a[-1] != cell_wires:
        raise ValueError(f"{c.key}: ends at {a[-1]}, expected {cell_wires} cells' wires")


def _check_values(k: int, out: Mapping[str, npt.NDArray[Any]], meta: _Meta, cols: Sequence[_Column]) -> None:
    """Cell numbers name cells of this part or an earlier one; the cells'
    wires name wires."""
    for c in cols:
        a = out[c.key]
        if c.list >= 0 and c.offsets is not None and c.width == 1 and len(a):
            if a.min() < 0 or a.max() >= meta.first_cell[k + 1]:
                raise ValueError(f"{c.key}: a cell number outside 0 .. {meta.first_cell[k + 1] - 1}, "
                                 f"the cells of part {k} and those before")
    _check_cell_wires(out["cell_wire_lists"], out["cell_wire_positions"], meta)


def _check_cell_wires(lists: npt.NDArray[Any], positions: npt.NDArray[Any], meta: _Meta) -> None:
    """The cells' wires, as their `lists` and `positions`, name wires of
    the three lists."""
    if not len(lists):
        return
    if lists.min() < 0 or lists.max() > 2:
        raise ValueError("cell_wire_lists: a list outside 0, 1, 2")
    if positions.min() < 0 or (
        positions.max() >= min(meta.lengths)  # else no list is too short for any
        and (positions >= np.asarray(meta.lengths, np.int64)[lists]).any()
    ):
        raise ValueError("cell_wire_positions: a position outside its list")


def _checked_part(
    k: int, arrays: Mapping[str, npt.ArrayLike], meta: _Meta, cols: Sequence[_Column]
) -> Dict[str, npt.NDArray[Any]]:
    """Part k's arrays as stored (dtype, shape), checked against `meta`:
    what a reader relies on, so that a part that is wrong fails its write."""
    out = _checked_arrays(arrays, cols)
    _check_rows(k, out, meta, cols)
    _check_values(k, out, meta, cols)
    return out


def write_part(
    path: Union[str, os.PathLike[str]], k: int, arrays: Mapping[str, npt.ArrayLike]
) -> Dict[str, int]:
    """Write part `k` of a store that `create` began, and mark it written.

    Runs wherever the part is (a Dask worker, or this process). The part is
    written to a directory of its own and then renamed into place, so that
    a rerun after a worker was killed, or two runs at once, replace it
    cleanly. The arrays are checked against the store's attributes first.

    Parameters
    ----------
    path : str or os.PathLike
        The directory that `create` returned.
    k : int
        The part, 0 <= k < parts.
    arrays : mapping of str to array_like
        The part's columns by their names in ``TileResult.as_dict``: cell
        numbers final, offsets of the part's own segments from 0 (see the
        store page of the reference).

    Returns
    -------
    dict of str to int
        The rows of each array written, as the part's attributes record
        them (small: what the client may check or log).

    Raises
    ------
    StoreError
        When `path` holds no store being written, or `k` is no part of it.
    ValueError
        Naming the part and the array, when the arrays disagree with the
        store's attributes or with each other.
    """
    work = _root(path, "write_part")
    attrs = _root_attrs(work)
    meta = _Meta(attrs)
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or not 0 <= k < meta.parts:
        raise StoreError(f"{work}: part {k!r} out of range for {meta.parts} parts")
    k = int(k)
    cols = _columns_of(attrs["columns"])
    try:
        data = _checked_part(k, arrays, meta, cols)
    except ValueError as e:
        raise ValueError(f"{work}: part {k}: {e}") from None
    # The index is made a chunk at a time as it is written: beside the
    # part's columns only one integer a cell is held.
    m = len(data["cells"])
    cells, numbers, fence = _index_pieces(_index_rows(data["cells"]), m, meta.first_cell[k], meta.chunk_rows)
    index: Dict[str, _Streamed] = {INDEX_CELLS: ((m, 3), np.dtype("<i4"), cells),
                                   INDEX_NUMBERS: ((m,), np.dtype("<i4"), numbers)}
    sizes = dict({name: int(a.shape[0]) for name, a in data.items()}, **{name: m for name in index})
    group = f"{PARTS_GROUP}/{k}"
    temporary = _writing_dir(work, f"part-{k}")
    try:
        part = dict(meta.part_attrs(k), sizes=sizes, fence=fence, box=_box(data["cells"]),
                    held={name: _held_runs(data[f"{name}.offsets"]) for name in PARTNERS},
                    written=True)
        _write_group(os.path.join(temporary, "group"), group, data, attrs, part, index)
        _publish_in(work, os.path.join(temporary, "group"), os.path.join(work, group))
    finally:
        shutil.rmtree(temporary, ignore_errors=True)
    return sizes


def write_lists(
    path: Union[str, os.PathLike[str]],
    first: npt.ArrayLike,
    second: npt.ArrayLike,
    third: npt.ArrayLike,
) -> None:
    """Keep the input lists in the store, so that `StoredResult.part` can tile a part again.

    Parameters
    ----------
    path : str or os.PathLike
        The directory that `create` returned.
    first, second, third : array_like of int, shape (n, 3)
        The lists that the store's tiling was made of, of its lengths.

    Raises
    ------
    StoreError
        When `path` holds no store being written.
    ValueError
        When a list is not of the store's length or not of wires' rows, or
        the lists are not those the store records a digest of.
    """
    work = _root(path, "write_lists")
    attrs = _root_attrs(work)
    meta = _Meta(attrs)
    rows = {}
    for name, value, n in zip(LIST_NAMES, (first, second, third), meta.lengths):
        a = np.asarray(value)
        if a.size == 0:
            a = a.reshape(0, 3)
        if a.ndim != 2 or a.shape[1] != 3 or a.dtype.kind not in "iu" or len(a) != n:
            raise ValueError(f"{work}: lists: {name}: expected {n} integer rows (n, 3), got "
                             f"{a.dtype} of shape {a.shape}")
        rows[name] = np.ascontiguousarray(a, dtype=np.int32)
    if meta.lists_digest is not None and lists_digest(*rows.values()) != meta.lists_digest:
        raise ValueError(f"{work}: lists: are not the lists that the store's parts were tiled from")
    temporary = _writing_dir(work, "lists")
    try:
        _write_group(os.path.join(temporary, "group"), LISTS_GROUP, rows, attrs,
                     {"list_lengths": meta.lengths, "written": True})
        _publish_in(work, os.path.join(temporary, "group"), os.path.join(work, LISTS_GROUP))
    finally:
        shutil.rmtree(temporary, ignore_errors=True)


def _consolidated(work: str) -> Dict[str, Any]:
    """Every metadata file of the store being written, as Zarr's
    consolidated metadata (.zmetadata) holds them."""
    metadata = {}
    for directory, names, files in os.walk(work):
        names.sort()
        for name in sorted(files):
            if name in (".zgroup", ".zattrs", ".zarray"):
                key = os.path.relpath(os.path.join(directory, name), work)
                with open(os.path.join(directory, name), encoding="utf-8") as f:
                    metadata[key] = json.load(f)
    return {"zarr_consolidated_format": 1, "metadata": metadata}


def _write_holders(work: str, attrs: Mapping[str, Any], meta: _Meta,
                   held: Sequence[Mapping[str, Any]]) -> Tuple[List[str], List[str]]:
    """Writes the holders' index of each partner list whose rows lie in few
    parts (see `_holders_index`), from the parts' runs of held rows, and
    returns the names of those lists, and of the others, to be gathered."""
    arrays: Dict[str, npt.NDArray[Any]] = {}
    fences: Dict[str, List[int]] = {}
    gathered = []
    for l, name in enumerate(LIST_NAMES):
        if name not in PARTNERS:
            continue
        index = _holders_index([h.get(name) for h in held], meta.lengths[l])
        if index is None or int((np.diff(index[1]) * np.diff(np.append(index[0], meta.lengths[l]))).sum()) > \
                _GATHER_HOLDERS * meta.lengths[l]:
            gathered.append(name)
            continue
        starts, offsets, parts = index
        arrays.update({f"{name}.starts": starts, f"{name}.offsets": offsets, f"{name}.parts": parts})
        fences[name] = [int(v) for v in starts[:: _chunk_rows(len(starts), meta.chunk_rows)]]
    temporary = _writing_dir(work, "holders")
    try:
        _write_group(os.path.join(temporary, "group"), HOLDERS_GROUP, arrays, attrs,
                     {"sizes": {key: int(a.shape[0]) for key, a in arrays.items()}, "fences": fences,
                      "written": True})
        _publish_in(work, os.path.join(temporary, "group"), os.path.join(work, HOLDERS_GROUP))
    finally:
        shutil.rmtree(temporary, ignore_errors=True)
    return sorted(fences), gathered


def _sealed_parts(work: str, meta: _Meta) -> List[Dict[str, Any]]:
    """Every part's sealed attributes: StoreError naming the first part
    that is missing or not marked written for this store."""
    sealed = []
    for k in range(meta.parts):
        part = _read_sealed(work, f"part {k}", f"{PARTS_GROUP}/{k}")
        if part.get("written") is not True or any(
            part.get(key) != value for key, value in meta.part_attrs(k).items()
        ):
            raise StoreError(f"{work}: part {k}: is not marked written for this store")
        sealed.append(part)
    return sealed


def _rows_dir(work: str) -> str:
    """Where the gathered rows are written until `finish` puts them in
    place: one directory whatever step writes them, so that a step run
    again writes the same files."""
    return os.path.join(work, WRITING_DIR, ROWS_GROUP)


def _row_keys(v: str) -> Tuple[str, str, int]:
    """Of a gathered values column "list.points" or "list.cells": its
    list, its offsets column and its width."""
    name, values_key = v.split(".")
    return name, f"{name}.{dict(_queries.ROW_COLUMNS)[values_key]}", 3 if values_key == "points" else 1


def _segments_of(work: str, attrs: Mapping[str, Any], meta: _Meta, parts: Sequence[Mapping[str, Any]],
                 v: str, decoded: Optional[_Kept] = None) -> List[Tuple[_Array, _Array]]:
    """Each part's (values, offsets) of the gathered column `v`, opened
    against the part's checksums and sizes; with no `decoded` (the read
    of every offset, in `gather_plan`), the offsets' ends expected, which
    a piece then need not read again."""
    name, o, width = _row_keys(v)
    n = meta.lengths[LIST_NAMES.index(name)]
    out = []
    for k, part in enumerate(parts):
        forms: List[Tuple[str, Tuple[np.dtype[Any], int, int]]] = [
            (v, (np.dtype("<i4"), width, int(part["sizes"][v]))), (o, (np.dtype("<i8"), 1, n + 1))]
        values, offsets = [_open_array(work, f"part {k}", f"{PARTS_GROUP}/{k}", key, form, part["chunks"][key],
                                       meta, attrs["compressor"], str(attrs["store_id"]), decoded)
                           for key, form in forms]
        if decoded is None:
            offsets.expect_ends((0,), (values.shape[0],), "runs {first} .. {last}")
        out.append((values, offsets))
    return out


def _as_items(rows: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """A contiguous array's rows as a flat array of one item each (a point
    an item of 12 bytes): numpy puts such items at given places some three
    times faster than rows of a 2-D array."""
    return rows.view(np.dtype((np.void, rows.itemsize * rows.shape[1]))).reshape(-1) if rows.ndim == 2 else rows


def _gathered_rows(parts: Sequence[Tuple[_Array, _Array]], r0: int, r1: int, skip: int,
                   count: int) -> Iterator[npt.NDArray[Any]]:
    """The values of a list's whole rows r0 .. r1, a block of rows at a
    time, from each part's (values, offsets) of its segments (row i is its
    segments in part order), but the first `skip` and past `count`."""
    total = sum(values.shape[0] for values, _ in parts)
    rows = parts[0][1].shape[0] - 1
    step = max(1, min(1 << 16, rows * _GATHER_VALUES // max(total, 1)))
    for a in range(r0, r1, step):
        b = min(a + step, r1)
        local = [o.rows(a, b + 1) for _, o in parts]
        lengths = [np.diff(o) for o in local]
        filled = np.zeros(b - a + 1, np.int64)
        np.cumsum(np.sum(lengths, axis=0), out=filled[1:])
        out = np.empty((int(filled[-1]),) + parts[0][0].shape[1:], parts[0][0].dtype)
        into = _as_items(out)
        filled = filled[:-1]
        for (values, _), o, n in zip(parts, local, lengths):
            if o[-1] > o[0]:
                segment = values.rows(int(o[0]), int(o[-1]))
                at = np.repeat(filled - (o[:-1] - o[0]), n)
                at += np.arange(len(segment))
                np.put(into, at, _as_items(segment))
            filled = filled + n
        cut = min(skip, len(out))
        out, skip = out[cut : cut + count], skip - cut
        count -= len(out)
        yield out


def gather_plan(path: Union[str, os.PathLike[str]], pieces: int) -> Dict[str, Any]:
    """The first step of finishing a store whose parts are all written.

    Checks that every part is written for this store, writes the holders'
    index of the partner lists whose rows lie in few parts and, of those
    whose rows lie in many, the whole rows' offsets (every part's offsets
    summed), and cuts the gathering of their values into `pieces` pieces
    of whole chunks, each the rows that cover them: `gather_piece` writes
    each, anywhere, and `finish` seals them. A step run again writes the
    same files.

    Returns
    -------
    dict
        A small record (the parts' boxes and checksums, the pieces' rows
        and chunks) for `gather_piece` and `finish`.
    """
    work = _root(path, "gather_plan")
    attrs = _root_attrs(work)
    meta = _Meta(attrs)
    sealed = _sealed_parts(work, meta)
    indexed, gathered = _write_holders(work, attrs, meta, [p.get("held") or {} for p in sealed]) \
        if meta.parts > 1 else ([], [])
    count = max(1, int(pieces))
    record: Dict[str, Any] = {"boxes": [p.get("box") for p in sealed], "indexed": indexed,
                              "gathered": gathered, "sizes": {}, "chunks": {}, "parts": [],
                              "pieces": [[] for _ in range(count)]}
    if gathered:
        _plan_gathering(work, attrs, meta, sealed, record)
    return record


def _plan_gathering(work: str, attrs: Mapping[str, Any], meta: _Meta, sealed: Sequence[Mapping[str, Any]],
                    record: Dict[str, Any]) -> None:
    """Writes the offsets of the gathered lists' whole rows and describes
    their values; puts in `record` what each part holds of them and the
    pieces that gather their values."""
    directory = _rows_dir(work)
    os.makedirs(directory, exist_ok=True)
    _write_json(os.path.join(directory, ".zgroup"), {"zarr_format": 2})
    keys = [f"{name}.{key}" for name in record["gathered"] for key, _ in _queries.ROW_COLUMNS]
    record["parts"] = [{"sizes": {v: int(p["sizes"][v]) for v in keys},
                        "chunks": {key: p["chunks"][key] for v in keys for key in (v, _row_keys(v)[1])}}
                       for p in sealed]
    count = len(record["pieces"])
    jobs: List[Tuple[int, List[Any]]] = []
    for v in keys:
        jobs += _gathering_jobs(v, _write_whole_offsets(work, attrs, meta, record, v), meta.chunk_rows, count)
    record["pieces"] = _evened(jobs, count)


def _write_whole_offsets(work: str, attrs: Mapping[str, Any], meta: _Meta, record: Dict[str, Any],
                         v: str) -> npt.NDArray[np.int64]:
    """Writes the offsets of the gathered rows of values column `v` (every
    part's offsets summed) and describes its values, both in `record`;
    returns the offsets."""
    name, o, width = _row_keys(v)
    n = meta.lengths[LIST_NAMES.index(name)]
    whole = np.zeros(n + 1, np.int64)
    for _, offsets in _segments_of(work, attrs, meta, record["parts"], v):
        whole += offsets.rows(0, n + 1)
    total = int(whole[-1])
    directory, per_chunk = _rows_dir(work), meta.chunk_rows
    _describe(os.path.join(directory, v), f"{ROWS_GROUP}/{v}", (total, 3) if width == 3 else (total,),
              np.dtype("<i4"), attrs["compressor"], per_chunk)
    record["chunks"][o] = _write_array(os.path.join(directory, o), f"{ROWS_GROUP}/{o}", whole, attrs["compressor"],
                                       str(attrs["store_id"]), per_chunk)
    record["sizes"][v], record["sizes"][o] = total, n + 1
    return whole


def _gathering_jobs(v: str, whole: npt.NDArray[np.int64], per_chunk: int,
                    count: int) -> List[Tuple[int, List[Any]]]:
    """The jobs that gather the values column `v` of rows at offsets
    `whole` into `count` pieces, each with its work: whole chunks of
    values, cut where a chunk of the parts' offsets begins, so that a job
    reads each part's offsets chunk and values once, and into at least two
    jobs a piece, so that the pieces' loads can be evened."""
    width = _row_keys(v)[2]
    n, total = len(whole) - 1, int(whole[-1])
    size = _chunk_rows(total, per_chunk)
    chunks = -(-total // size)
    cuts = sorted({0, chunks, *range(0, chunks, max(1, chunks // (2 * count))),
                   *(-(-int(whole[r]) // size) for r in range(per_chunk, n, per_chunk))})
    jobs: List[Tuple[int, List[Any]]] = []
    for c0, c1 in zip(cuts, cuts[1:]):
        end = min(c1 * size, total)
        r0 = int(np.searchsorted(whole, c0 * size, "right")) - 1
        r1 = int(np.searchsorted(whole, end, "left"))
        jobs.append(((end - c0 * size) * (width + 1), [v, c0, c1, r0, r1, c0 * size - int(whole[r0])]))
    return jobs


def _evened(jobs: Sequence[Tuple[int, List[Any]]], count: int) -> List[List[List[Any]]]:
    """The jobs, with their work, dealt into `count` pieces: the largest
    first, each to the piece that holds the least work (a value's place
    found, and its bytes read and written)."""
    pieces: List[List[List[Any]]] = [[] for _ in range(count)]
    load = [0] * count
    for work_of, job in sorted(jobs, key=lambda j: -j[0]):
        i = load.index(min(load))
        load[i] += work_of
        pieces[i].append(job)
    return pieces


def gather_piece(path: Union[str, os.PathLike[str]], record: Mapping[str, Any], i: int) -> List[List[Any]]:
    """Writes piece `i` of the gathered rows that `gather_plan` cut: the
    chunks of values it names, read from every part's segments. Runs
    anywhere that sees the store, beside the other pieces; run again, it
    writes the same chunks. Returns its chunks' checksums, for `finish`:
    [values column, first chunk, checksums] for each run of chunks."""
    work = _root(path, "gather_piece")
    attrs = _root_attrs(work)
    meta = _Meta(attrs)
    directory = _rows_dir(work)
    written = []
    for v, c0, c1, r0, r1, skip in record["pieces"][i]:
        width = _row_keys(v)[2]
        total = int(record["sizes"][v])
        # Each part's last chunk of values and of offsets stays decoded
        # from one block of rows to the next: each is decoded once.
        parts = _segments_of(work, attrs, meta, record["parts"], v, _LastChunks())
        size = _chunk_rows(total, meta.chunk_rows)
        rows = _gathered_rows(parts, r0, r1, skip, min(c1 * size, total) - c0 * size)
        crcs = _write_chunks(os.path.join(directory, v), f"{ROWS_GROUP}/{v}",
                             (total, 3) if width == 3 else (total,), np.dtype("<i4"), rows,
                             attrs["compressor"], str(attrs["store_id"]), meta.chunk_rows, c0, c1)
        written.append([v, c0, crcs])
    return written


def _gathered_chunk_names(record: Mapping[str, Any], key: str, per_chunk: int) -> List[str]:
    """The chunks' names of the gathered column `key` (values or offsets)
    whose rows `gather_plan`'s `record` gives."""
    rows = int(record["sizes"][key])
    return _chunks.chunk_names(rows, _chunk_rows(rows, per_chunk), 3 if key.endswith(".points") else 1)


def _seal_gathered(work: str, meta: _Meta, record: Mapping[str, Any],
                   written: Sequence[Sequence[Sequence[Any]]]) -> None:
    """Seals the gathered rows that `gather_plan` and its pieces wrote, and
    puts them in place: every chunk written, nothing else beside them."""
    directory = _rows_dir(work)
    chunks: Dict[str, List[int]] = dict(record["chunks"])
    for v in record["sizes"]:
        if v not in chunks:
            chunks[v] = [-1] * len(_gathered_chunk_names(record, v, meta.chunk_rows))
    for piece in written:
        for v, c0, crcs in piece:
            chunks[v][c0 : c0 + len(crcs)] = crcs
    for key, crcs in chunks.items():
        if -1 in crcs:  # not met: the pieces cover every chunk
            raise AssertionError(f"{ROWS_GROUP}/{key}: chunk {crcs.index(-1)} was not written")
        names = set(_gathered_chunk_names(record, key, meta.chunk_rows))
        for entry in os.listdir(os.path.join(directory, key)):
            if entry not in names and entry not in (".zarray", ".zattrs"):
                os.remove(os.path.join(directory, key, entry))  # a piece's write that was cut short
    _write_json(os.path.join(directory, ".zattrs"), _sealed({"sizes": dict(record["sizes"]), "chunks": chunks,
                                                             "written": True}))
    _publish_in(work, directory, os.path.join(work, ROWS_GROUP))


def finish(path: Union[str, os.PathLike[str]], gathering: Optional[Tuple[Mapping[str, Any],
                                                                         Sequence[Any]]] = None) -> str:
    """Complete a store once every part is written, and put it in place.

    Checks that every part's group is there and marked written with the
    root's bounds and first numbers, sets the root's ``complete`` (and
    ``lists`` when the lists are kept), writes Zarr's consolidated
    metadata, and renames the store to the path given to `create`, as
    `create` allowed: a reader there sees the store it replaces, or this
    one, whole.

    Parameters
    ----------
    path : str or os.PathLike
        The directory that `create` returned.
    gathering : (dict, list), optional
        What `gather_plan` returned and what each of its pieces'
        `gather_piece` returned, in any order, when the writer ran them
        (on its threads or workers); by default this runs them.

    Returns
    -------
    str
        The store's path.

    Raises
    ------
    StoreError
        Naming the part, when one is missing or not marked written.
    FileExistsError
        When the path is taken, as `create` says.
    """
    work = _root(path, "finish")
    attrs = _root_attrs(work)
    meta = _Meta(attrs)
    if gathering is None:
        planned = gather_plan(work, 1)
        gathering = (planned, [gather_piece(work, planned, 0)])
    record, written = gathering
    if record["gathered"]:
        _seal_gathered(work, meta, record, written)
    has_lists = os.path.exists(os.path.join(work, LISTS_GROUP, ".zattrs"))
    shutil.rmtree(os.path.join(work, WRITING_DIR), ignore_errors=True)
    writing = attrs.pop("writing")
    final, overwrite = str(writing["path"]), bool(writing["overwrite"])
    attrs = dict(attrs, complete=True, lists=has_lists, boxes=list(record["boxes"]),
                 holders=list(record["indexed"]), gathered=list(record["gathered"]))
    _write_json(os.path.join(work, ".zattrs"), _sealed(attrs))
    _write_json(os.path.join(work, ".zmetadata"), _consolidated(work))
    _put_in_place(work, final, overwrite)
    return final


def abandon(path: Union[str, os.PathLike[str]]) -> None:
    """Remove a store that `create` began and that will not be finished.

    Only a directory named as `create` names them is removed; nothing at
    the path given to `create` is touched.
    """
    work = _root(path, "abandon")
    if not os.path.basename(work).endswith(_PARTIAL):
        raise StoreError(f"{work}: is no store being written")
    shutil.rmtree(work, ignore_errors=True)


def to_zarr(self: TileResult, path: Union[str, os.PathLike[str]], *,
            compressor: Optional[str] = _chunks.DEFAULT_COMPRESSOR,
            overwrite: bool = False) -> None:
    """Write the result to a Zarr store at `path`, as one part.

    The store's layout is that of a tiling in parts (the reference's store
    page), with one part: ``velmora.open_zarr(path)`` reads it back, and
    ``open_zarr(path).part(0)`` is this result again. The store is written
    beside `path` and renamed into place once complete, so that a reader,
    or a process killed at any moment, finds the store that was there
    before or the new one, whole.

    Parameters
    ----------
    path : str or os.PathLike
        The store's directory: missing or empty, or with `overwrite` a
        tiling store.
    compressor : str, optional
        How each chunk is compressed: one of ``velmora.COMPRESSORS``
        ("zstd", the default, or "lz4": Blosc with byte shuffling), or None
        to store it as it is.
    overwrite : bool
        Whether to replace a complete tiling store at `path`. Only such a
        store is ever replaced: a directory that holds anything else, the
        user's own files among a store's included, is refused.

    Raises
    ------
    FileExistsError
        When `path` exists (but as an empty directory) and `overwrite` is
        false; with `overwrite`, when it is anything but a complete tiling
        store that holds nothing else.
    ValueError
        When `compressor` is none of ``velmora.COMPRESSORS``.
    ImportError
        When a compressor is named (as by default) and numcodecs is not
        installed.

    See Also
    --------
    open_zarr : Reads a store back, lazily.

    Examples
    --------
    >>> import os, tempfile, velmora
    >>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], [[1, 1, 0]])
    >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
    >>> r.to_zarr(path)
    >>> stored = velmora.open_zarr(path)
    >>> stored.cell_count, stored.points_of("second", 0).tolist()
    (2, [[1, 1, 1], [1, 2, 1]])
    >>> r.to_zarr(path)
    Traceback (most recent call last):
        ...
    FileExistsError: /...result.zarr: exists; pass overwrite=True to replace a tiling store there
    >>> r.to_zarr(path, compressor=None, overwrite=True)
    """
    parts = self.as_dict()
    lengths = [len(parts[f"{name}.offsets"]) - 1 for name in LIST_NAMES]
    cells = len(parts["cells"])
    meta = {
        "bounds": [0, lengths[0]],
        "cell_count": cells,
        "list_lengths": lengths,
        "first_cell": [0, cells],
        "first_cell_wire": [0, len(parts["cell_wire_lists"])],
    }
    work = create(_root(path, "to_zarr"), meta, compressor=compressor, overwrite=overwrite)
    try:
        write_part(work, 0, parts)
        finish(work)
    except BaseException:
        abandon(work)
        raise


# -- The reader --------------------------------------------------------------


def _root(path: object, call: str) -> str:
    """A path argument as a str: TypeError naming the call otherwise."""
    try:
        return os.fspath(path)  # type: ignore[call-overload, no-any-return]
    except TypeError:
        hint = ""
        if isinstance(path, _velmora.TileResult):
            hint = "; to write a result to a store, call result.to_zarr(path)"
        raise TypeError(f"{call}: path: expected a str or os.PathLike naming the store's directory, "
                        f"got {type(path).__name__}{hint}") from None


#: The decoded chunks that an opened store keeps, at most, in bytes: what
#: its repeated queries read again, whatever the parts and columns read.
DECODED_BYTES = 32 << 20


class _Kept:
    """Where arrays keep the chunks they decoded, by (array path, chunk
    number): `get` gives a kept chunk or None, `put` offers one."""

    def get(self, key: Tuple[str, int]) -> Optional[npt.NDArray[Any]]:
        raise NotImplementedError

    def put(self, key: Tuple[str, int], chunk: npt.NDArray[Any]) -> None:
        raise NotImplementedError


class _Decoded(_Kept):
    """The chunks that the arrays of one store decoded last, kept up to
    `limit` bytes, the least recently read dropped first. Shared by the
    threads that read the store."""

    def __init__(self, limit: int):
        self.limit = limit
        self.held = 0
        self._chunks: "collections.OrderedDict[Tuple[str, int], npt.NDArray[Any]]" = collections.OrderedDict()
        self._lock = threading.Lock()

    def get(self, key: Tuple[str, int]) -> Optional[npt.NDArray[Any]]:
        with self._lock:
            out = self._chunks.get(key)
            if out is not None:
                self._chunks.move_to_end(key)
            return out

    def put(self, key: Tuple[str, int], chunk: npt.NDArray[Any]) -> None:
        with self._lock:
            if chunk.nbytes > self.limit or key in self._chunks:
                return
            self._chunks[key] = chunk
            self.held += chunk.nbytes
            while self.held > self.limit:
                _, dropped = self._chunks.popitem(last=False)
                self.held -= dropped.nbytes


class _LastChunks(_Kept):
    """The last chunk decoded of each array, whatever its size: for a read
    that moves forward through many arrays at once (a piece of gathered
    rows through every part), which then decodes each chunk once. Used by
    one thread."""

    def __init__(self) -> None:
        self._last: Dict[str, Tuple[int, npt.NDArray[Any]]] = {}

    def get(self, key: Tuple[str, int]) -> Optional[npt.NDArray[Any]]:
        kept = self._last.get(key[0])
        return kept[1] if kept is not None and kept[0] == key[1] else None

    def put(self, key: Tuple[str, int], chunk: npt.NDArray[Any]) -> None:
        self._last[key[0]] = (key[1], chunk)


class _Array:
    """One stored array, read a range of rows at a time. Its first read
    checks its description and chunk files (`_check_files`) and the ends it
    must hold (`expect_ends`); each chunk it reads is checked against its
    identity checksum, decoded to the size the array's shape gives and
    checked by its CRC-32; any failure is a StoreError naming the store,
    the part and the array, and is met again by the next read. It pickles
    as what it reads by (for dask's workers), never as data. The chunks it
    decodes are kept in `decoded`, shared by the store's arrays, if any."""

    def __init__(self, root: str, label: str, path: str, dtype: str, width: int, rows: int,
                 per_chunk: int, compressor: Optional[str], store_id: str, crcs: Sequence[int],
                 framed: bool = False, decoded: Optional[_Kept] = None):
        self.root, self.label, self.path = root, label, path
        #: Whether its chunk files carry a CRC-32 at their head (format
        #: versions 2 and 3).
        self.framed = framed
        self.key = path.rsplit("/", 1)[-1]
        self.dtype = np.dtype(dtype)
        self.width, self.compressor, self.store_id = width, compressor, store_id
        self.crcs = list(crcs)
        self.shape: Tuple[int, ...] = (rows, 3) if width == 3 else (rows,)
        self.chunk_rows = _chunk_rows(rows, per_chunk)
        self.decoded = decoded
        #: The first and last rows it must hold, and what to say when it
        #: does not: checked when it is first read, once.
        self.ends: Optional[Tuple[Tuple[int, ...], Tuple[int, ...], str]] = None
        self._files_checked = False

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return _expecting, ((self.root, self.label, self.path, self.dtype.str, self.width,
                             self.shape[0], self.chunk_rows, self.compressor, self.store_id,
                             self.crcs, self.framed), self.ends)

    def expect_ends(self, first: Tuple[int, ...], last: Tuple[int, ...], what: str) -> None:
        """Has the first read check that its first and last rows are
        `first` and `last` (a row's values, or a one-value tuple), else
        fail with `what`: the ends that every other row is read against."""
        self.ends = (first, last, what) if self.shape[0] else None

    def check_ends(self) -> None:
        """Checks the ends it must hold, unless checked already."""
        if self.ends is None:
            return
        first, last, what = self.ends
        n, per = self.shape[0], self.chunk_rows
        found = (tuple(int(v) for v in np.atleast_1d(self.chunk(0)[0])),
                 tuple(int(v) for v in np.atleast_1d(self.chunk((n - 1) // per)[(n - 1) % per])))
        if found != (first, last):
            shown = [f[0] if len(f) == 1 else f for f in found]
            raise self.fail(what.format(first=shown[0], last=shown[1]))
        self.ends = None

    def fail(self, what: str) -> StoreError:
        return StoreError(f"{_where(self.root, self.label)}{self.key}: {what}")

    def chunk_name(self, j: int) -> str:
        return f"{j}.0" if self.width == 3 else str(j)

    def chunk(self, j: int) -> npt.NDArray[Any]:
        """Chunk j, read and checked, or as it was when last read here."""
        decoded = self.decoded
        if decoded is not None:
            kept = decoded.get((self.path, j))
            if kept is not None:
                return kept
        if not self._files_checked:
            _check_files(self)
            self._files_checked = True
        name = self.chunk_name(j)
        raw = self.chunk_rows * self.width * self.dtype.itemsize
        largest = _chunks.largest_file(raw, self.compressor, self.framed)
        try:
            data = _chunks.read_file(self.root, f"{self.path}/{name}", largest)
            if self.compressor is None and len(data) != largest:
                raise FileRefused(f"holds {len(data)} bytes, expected {largest}")
            if _chunks.identity_crc(self.store_id, self.path, name, data) != self.crcs[j]:
                raise FileRefused("checksum failed: not the chunk written here (damaged or moved)")
            payload = _chunks.decode(data, self.compressor, raw, self.framed)
        except FileRefused as e:
            raise self.fail(f"chunk {name}: {e}") from None
        out = np.frombuffer(payload, self.dtype)
        if self.width == 3:
            out = out.reshape(-1, 3)
        out.flags.writeable = False
        if decoded is not None:
            decoded.put((self.path, j), out)
        return out

    def rows(self, begin: int, end: int) -> npt.NDArray[Any]:
        """Rows begin .. end, an array of its own."""
        if not 0 <= begin <= end <= self.shape[0]:
            raise self.fail(f"rows {begin} .. {end} lie outside its {self.shape[0]} rows")
        self.check_ends()
        n = self.chunk_rows
        pieces = []
        for j in range(begin // n, -(-end // n)):
            pieces.append(self.chunk(j)[max(begin - j * n, 0) : min(end - j * n, n)])
        if not pieces:
            return np.zeros((0,) + self.shape[1:], self.dtype)
        return np.concatenate(pieces) if len(pieces) > 1 else pieces[0].copy()


def _expecting(args: Tuple[Any, ...], ends: Optional[Tuple[Tuple[int, ...], Tuple[int, ...], str]]) -> _Array:
    """The array of `args` with the ends it must hold: what one pickles as."""
    array = _Array(*args)
    array.ends = ends
    return array


def _whole(array: _Array) -> npt.NDArray[Any]:
    """Every row of a stored array: a block of `StoredResult.cells`."""
    return array.rows(0, array.shape[0])


class _Part:
    """What the reader keeps of one part: its arrays, opened, and its
    index's fence, whose ends the index's first read checks."""

    def __init__(self, arrays: Dict[str, _Array], fence: List[Tuple[int, int, int]]):
        self.arrays = arrays
        self.fence = fence


#: The place of a partner list's gathered rows, among the parts that the
#: reader reads a row from.
GATHERED = -1


def _read_sealed(root: str, label: Optional[str], group: str) -> Dict[str, Any]:
    """A group's attributes, their checksum checked."""
    where = _where(root, label)
    try:
        attrs = _chunks.read_json(root, f"{group}/.zattrs" if group else ".zattrs")
    except FileRefused as e:
        if "is missing" in str(e):
            raise StoreError(where + "is not written") from None
        raise StoreError(where + f"attributes unreadable: {e}") from None
    if not isinstance(attrs, dict):
        raise StoreError(where + "attributes are no JSON object")
    if attrs.get("checksum") != zlib.crc32(_canonical(attrs)) & 0xFFFFFFFF:
        added = "" if label else (
            "; velmora keeps no attributes but its own in a store: keep yours beside it")
        raise StoreError(where + f"attributes fail their checksum (edited?{added})")
    return attrs


def _check_description(where: str, z: object, dtype: np.dtype[Any], shape: Tuple[int, ...],
                       chunk_rows: int, compressor: Optional[str], framed: bool) -> None:
    """An array's .zarray against what the store's attributes say."""
    if not isinstance(z, dict):
        raise StoreError(where + ".zarray is no JSON object")
    try:
        stored_shape = tuple(_int_list(z.get("shape"), "shape"))
        chunks = tuple(_int_list(z.get("chunks"), "chunks", len(shape)))
    except ValueError as e:
        raise StoreError(where + f".zarray: {e}") from None
    if z.get("dtype") != dtype.str:
        raise StoreError(where + f"dtype {z.get('dtype')}, expected {dtype.str}")
    if stored_shape != shape:
        raise StoreError(where + f"shape {stored_shape}, expected {shape}")
    if chunks != (chunk_rows,) + shape[1:]:  # what this version writes
        raise StoreError(where + f"chunks {chunks}, expected {(chunk_rows,) + shape[1:]}")
    if z.get("zarr_format") != 2 or z.get("order") != "C" or z.get("dimension_separator", ".") != ".":
        raise StoreError(where + ".zarray is not of zarr 2, C order, '.' separated chunks")
    _check_codec(where, z, compressor, framed)


def _check_codec(where: str, z: Mapping[str, Any], compressor: Optional[str], framed: bool) -> None:
    """An array's .zarray `z` names the filters and the compressor of its
    chunks: a CRC-32 where they are `framed`, and `compressor`."""
    if framed and z.get("filters") != [{"id": "crc32"}]:
        raise StoreError(where + f"filters {z.get('filters')!r}, expected one CRC-32")
    if not framed and z.get("filters", None) is not None:
        raise StoreError(where + f"filters {z.get('filters')!r}, expected none")
    if z.get("compressor") != _chunks.codec_config(compressor, framed):
        raise StoreError(where + f"compressor {z.get('compressor')!r}, expected "
                         f"{_chunks.codec_config(compressor, framed)!r}")


def _open_array(root: str, label: str, group: str, name: str, form: Tuple[np.dtype[Any], int, int],
                crcs: object, meta: _Meta, compressor: Optional[str], store_id: str,
                decoded: Optional[_Kept] = None, framed: bool = False) -> _Array:
    """Array `name` of `group` of `form` (dtype, width, rows), its
    checksums counted: its description and chunk files are checked by its
    first read (`_check_files`)."""
    dtype, width, rows = form
    where = f"{_where(root, label)}{name}: "
    chunk_rows = _chunk_rows(rows, meta.chunk_rows)
    count = -(-rows // chunk_rows)
    if not isinstance(crcs, list) or len(crcs) != count or not all(type(c) is int for c in crcs):
        raise StoreError(where + f"its chunks' checksums do not count its {count} chunks")
    return _Array(root, label, f"{group}/{name}", dtype.str, width, rows, chunk_rows, compressor,
                  store_id, crcs, framed, decoded)


def _check_files(array: _Array) -> None:
    """An array's description and chunk files against what its group's
    attributes say: read once, before its first chunk; each chunk's kind
    (a regular file) and size are checked when it is read. Nothing is
    allocated beyond what the checksums' count allows."""
    root, path, compressor = array.root, array.path, array.compressor
    where = f"{_where(root, array.label)}{array.key}: "
    count = len(array.crcs)
    try:
        entries = _chunks.list_names(root, path)
        described = _chunks.read_json(root, f"{path}/.zarray")
    except FileRefused as e:
        raise StoreError(where + ("is missing" if str(e) == f"{path} is missing" else str(e))) from None
    _check_description(where, described, array.dtype, array.shape, array.chunk_rows, compressor,
                       array.framed)
    if len(entries) < count:
        raise StoreError(where + f"holds {len(entries)} files, fewer than its {count} chunks")
    names = _chunks.chunk_names(array.shape[0], array.chunk_rows, array.width)
    if not entries.issuperset(names):
        missing = next(name for name in names if name not in entries)
        raise StoreError(where + f"chunk {missing} is missing")


def _sizes(where: str, attrs: Mapping[str, Any], names: Sequence[str]) -> Dict[str, int]:
    sizes = attrs.get("sizes")
    if not isinstance(sizes, dict) or sorted(sizes) != sorted(names):
        raise StoreError(where + "sizes: do not name its arrays")
    try:
        rows = {key: _int(sizes[key], f"sizes: {key}") for key in names}
    except ValueError as e:
        raise StoreError(where + str(e)) from None
    for key, n in rows.items():
        if not 0 <= n <= _MAX_ROWS:
            raise StoreError(where + f"sizes: {key} has {n} rows")
    return rows


class _StoreReader(_queries.Reader):
    """A store's parts as the queries read them: a row of a ragged column
    is read from its offsets' two rows, each checked, and a point is
    looked up in the one chunk of each part's index that its fence names.
    Where the store says (format versions 3 and 4), a partner's row is read only
    from the parts that its holders' index names, and a point only in the
    parts whose box holds it."""

    def __init__(self, root: str, meta: _Meta, part: Callable[[int], _Part],
                 holders_of: Callable[[int, int], Optional[List[int]]],
                 boxes: Optional[Sequence[Optional[Sequence[int]]]]):
        # Part GATHERED: the gathered rows, where the store keeps them.
        self._root, self._meta, self._part = root, meta, part
        self._holders_of, self._boxes = holders_of, boxes
        n = meta.lengths
        self.lengths = (n[0], n[1], n[2])
        self.bounds = meta.bounds
        self.first_cell = meta.first_cell

    def holders(self, l: int, cells: bool, i: int) -> Sequence[int]:
        found = self._holders_of(l, i) if l > 0 else None
        return super().holders(l, cells, i) if found is None else found

    def refuse(self, part: Optional[int], column: str, what: str) -> Exception:
        if part is None:
            return StoreError(f"{self._root}: {column}: {what}")
        return self._part(part).arrays[column].fail(what)

    def segments(self, asks: Sequence[_queries.Ask]) -> List[npt.NDArray[Any]]:
        out = []
        for k, values, offsets, row in asks:
            arrays = self._part(k).arrays  # part GATHERED: the gathered rows
            begin, end = (int(v) for v in arrays[offsets].rows(row, row + 2))
            if end < begin:
                raise arrays[offsets].fail(f"offsets fall at row {row}")
            out.append(arrays[values].rows(begin, end))
        return out

    def part_columns(self, k: int, names: Sequence[str]) -> Dict[str, npt.NDArray[Any]]:
        arrays = self._part(k).arrays
        return {name: _whole(arrays[name]) for name in names}

    def find(self, p: Tuple[int, int, int]) -> int:
        for k in range(self.parts):
            number = self._find_in(k, p) if self._box_holds(k, p) else -1
            if number >= 0:
                return number
        return -1

    def _box_holds(self, k: int, p: Tuple[int, int, int]) -> bool:
        """Whether part `k`'s box holds the point `p` (any point where the
        store records no boxes)."""
        if self._boxes is None:
            return True
        box = self._boxes[k]
        return box is not None and all(box[a] <= p[a] <= box[a + 3] for a in range(3))

    def _find_in(self, k: int, p: Tuple[int, int, int]) -> int:
        """The number of the cell at point `p` in part `k`, or -1."""
        part = self._part(k)
        fence = part.fence
        part.arrays[INDEX_CELLS].check_ends()  # before the fence is trusted to pass the part by
        if not fence or p < fence[0] or p > fence[-1]:
            return -1
        j = bisect.bisect_right(fence, p, 0, len(fence) - 1) - 1  # the chunk that can hold p
        index = part.arrays[INDEX_CELLS]
        begin = j * index.chunk_rows
        row = _queries.sorted_row(_fenced_chunk(index, fence, j), p)
        if row < 0:
            return -1
        numbers = part.arrays[INDEX_NUMBERS]
        number = int(numbers.rows(begin + row, begin + row + 1)[0])
        if not self._meta.first_cell[k] <= number < self._meta.first_cell[k + 1]:
            raise numbers.fail(f"cell number {number} is not one of part {k}'s")
        return number


def _run_of(starts: _Array, fence: Sequence[int], rows: int, i: int) -> int:
    """The run of a holders' index, of a list of `rows` rows, that holds
    row `i`: found in the chunk of the runs' `starts` that the list's
    `fence` names, which is read against it (it starts where the fence
    says, its starts rise and end before the next chunk's first)."""
    j = bisect.bisect_right(fence, i) - 1
    begin = j * starts.chunk_rows
    chunk = starts.rows(begin, min(begin + starts.chunk_rows, starts.shape[0]))
    after = fence[j + 1] if j + 1 < len(fence) else rows
    if int(chunk[0]) != fence[j] or int(chunk[-1]) >= after or (
            len(chunk) > 1 and bool((np.diff(chunk) <= 0).any())):
        raise starts.fail(f"chunk {j} does not rise where the index's fence says")
    return begin + int(np.searchsorted(chunk, i, side="right")) - 1


def _holders_fence(where: str, name: str, fence: object, starts: _Array) -> List[int]:
    """The fence of list `name`'s holders' index, the first row of each
    chunk of its runs' `starts`: StoreError unless one per chunk, rising
    from 0."""
    try:
        checked = _int_list(fence, "fences", -(-starts.shape[0] // starts.chunk_rows))
    except ValueError as e:
        raise StoreError(where + f"{name}: {e}") from None
    if checked[0] != 0 or any(b <= a for a, b in zip(checked, checked[1:])):
        raise StoreError(where + f"{name}: fences: do not rise from 0")
    return checked


def _fence_points(fence: object) -> Optional[List[Tuple[int, ...]]]:
    """A part's fence as its points, or None when it is no list of
    points."""
    try:
        return [tuple(_int_list(p, "fence", 3)) for p in fence] if isinstance(fence, list) else None
    except ValueError:
        return None


def _fenced_chunk(index: _Array, fence: Sequence[Tuple[int, int, int]], j: int) -> npt.NDArray[Any]:
    """Chunk `j` of a part's sorted cells `index`, read against the part's
    `fence`: it starts where the fence says and ends before the next
    chunk's first row (the last chunk: at the fence's last row), and it is
    sorted."""
    begin = j * index.chunk_rows
    rows = index.rows(begin, min(begin + index.chunk_rows, index.shape[0]))
    last = tuple(int(v) for v in rows[-1])
    if tuple(int(v) for v in rows[0]) != fence[j] or (
            last >= fence[j + 1] if j + 2 < len(fence) else last != fence[-1]):
        raise index.fail(f"chunk {j} does not lie where the part's fence says")
    if bool((np.diff(rows[:, 0]) < 0).any()):
        raise index.fail(f"chunk {j} is not sorted")
    return rows


class StoredResult(_queries.ResultMethods):
    """A tiling in a Zarr store, read lazily: what `open_zarr` returns.

    Opening reads the root's attributes only, whatever the number of
    parts: its format and version, that it is complete, the attributes
    against their checksum and each other. Each query then reads only the
    chunks it needs, a few per part it touches, each checked as it is read
    against the checksum of its place in the store, and what it reads
    against the attributes; the first query to touch a part checks the
    part's attributes (marked written, against the root's), and the first
    read of an array its description, its chunk files (there, a regular
    file, of its size when stored as is) and, for an offsets column or an
    index, its ends. A partner's row is read from the parts that the
    store's holders' index names, a point looked up in the parts whose box
    holds it (all of them in a store of version 2). The
    answers are those of the `TileResult` that the store was written from
    (or of ``velmora.tile`` on the whole lists, for a store of parts).

    Parameters
    ----------
    path : str or os.PathLike
        The store's directory.

    Raises
    ------
    StoreError
        When the store is no tiling store, of another format version,
        incomplete, truncated or edited, naming the path and the part.
    ImportError
        When the store is compressed and numcodecs is not installed.

    See Also
    --------
    open_zarr : The same as ``StoredResult(path)``.
    TileResult.to_zarr : Writes a result to a store.

    Examples
    --------
    >>> import os, tempfile, velmora
    >>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]])
    >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
    >>> r.to_zarr(path)
    >>> stored = velmora.StoredResult(path)
    >>> stored
    StoredResult(4 cells in 1 part; wires 2, 2, 1)
    >>> stored.bounds, stored.cell_count
    ([0, 2], 4)
    >>> stored.cells.compute().tolist() == r.cells.tolist()
    True
    >>> stored.find_cell(2, 2, 1), stored.wires_of(0)
    (3, [(0, 0), (1, 0), (2, 0)])
    """

    def __init__(self, path: Union[str, os.PathLike[str]]):
        root = _root(path, "open_zarr")
        self._root = root
        if not os.path.isdir(root):
            raise StoreError(f"{root}: " + ("is no directory" if os.path.lexists(root) else "no such directory"))
        attrs = self._root_attrs()
        try:
            self._meta = _Meta(attrs)
        except (KeyError, ValueError) as e:
            raise StoreError(f"{root}: attributes: {e}") from None
        if attrs.get("columns") != columns():
            raise StoreError(f"{root}: its columns differ from those this velmora knows")
        compressor, store_id = attrs.get("compressor"), attrs.get("store_id")
        if compressor is not None and compressor not in COMPRESSORS:
            raise StoreError(f"{root}: compressor {compressor!r} is none that velmora writes "
                             f"({', '.join(COMPRESSORS)} or none)")
        if not isinstance(store_id, str) or len(store_id) != 32:
            raise StoreError(f"{root}: store_id {store_id!r} is no store's identity")
        self._compressor: Optional[str] = compressor
        self._store_id: str = store_id
        self._cols = _columns_of(attrs["columns"])
        self._has_lists = attrs.get("lists") is True
        self._opened: Dict[Union[int, str], Any] = {}
        self._decoded = _Decoded(DECODED_BYTES)
        self._boxes, self._indexed, self._gathered = self._holders_attrs(attrs)
        self._queries = _StoreReader(root, self._meta, self._part, self._holders_of, self._boxes)

    # -- Opening ---------------------------------------------------------

    def _root_attrs(self) -> Dict[str, Any]:
        """The root's attributes, of a complete store of this version."""
        root = self._root
        try:
            _chunks.read_json(root, ".zgroup")
        except FileRefused as e:
            reason = "it holds no .zgroup: it is no Zarr group" if "is missing" in str(e) else str(e)
            raise StoreError(f"{root}: is no tiling store ({reason})") from None
        try:
            raw = _chunks.read_json(root, ".zattrs")
        except FileRefused as e:
            raise StoreError(f"{root}: is no tiling store (attributes unreadable: {e})") from None
        if not isinstance(raw, dict) or raw.get("format") != FORMAT:
            shown = raw.get("format") if isinstance(raw, dict) else None
            raise StoreError(f"{root}: is no tiling store (format {shown!r}, expected {FORMAT!r})")
        version = raw.get("format_version")
        self._version = version
        if version == 1:
            raise StoreError(
                f"{root}: format version 1, which an earlier velmora wrote: this velmora reads "
                f"versions {_READ_TEXT}, whose chunks carry checksums of their place in the store "
                "and whose compressors are only those velmora writes; read it with the velmora "
                "that wrote it and write it again (part(0).to_zarr, or the tiling again)")
        if version not in READ_VERSIONS:
            raise StoreError(f"{root}: format version {version!r}; this velmora "
                             f"reads versions {_READ_TEXT}")
        attrs = _read_sealed(root, None, "")
        if attrs.get("complete") is not True:
            raise StoreError(f"{root}: is incomplete: not marked complete (its writing did not finish)")
        return attrs

    def _group(self, label: str, group: str, forms: Mapping[str, Tuple[np.dtype[Any], int, int]],
               attrs: Mapping[str, Any]) -> Dict[str, _Array]:
        """The arrays of a group, each opened against its expected form and its
        group's checksums."""
        table = attrs.get("chunks")
        if not isinstance(table, dict) or sorted(table) != sorted(forms):
            raise StoreError(_where(self._root, label) + "chunks: do not name its arrays")
        return {name: _open_array(self._root, label, group, name, form, table[name], self._meta,
                                  self._compressor, self._store_id, self._decoded,
                                  self._version in _FRAMED_VERSIONS)
                for name, form in forms.items()}

    def _part_forms(self, k: int, where: str, attrs: Mapping[str, Any]) -> Dict[str, Tuple[np.dtype[Any], int, int]]:
        """What each array of part k must be: its dtype, width and rows."""
        meta = self._meta
        names = [c.key for c in self._cols] + [INDEX_CELLS, INDEX_NUMBERS]
        rows = _sizes(where, attrs, names)
        m = meta.first_cell[k + 1] - meta.first_cell[k]
        expected: Dict[str, int] = {INDEX_CELLS: m, INDEX_NUMBERS: m}
        for c in self._cols:
            if c.is_offsets:
                expected[c.key] = (m if c.list < 0 else meta.lengths[c.list]) + 1
            elif c.offsets is None:
                expected[c.key] = m
            else:
                expected[c.key] = rows[c.key]
        for key, n in expected.items():
            if rows[key] != n:
                raise StoreError(where + f"sizes: {key} has {rows[key]} rows, expected {n}")
        forms = {c.key: (c.dtype, c.width, expected[c.key]) for c in self._cols}
        forms[INDEX_CELLS] = (np.dtype("<i4"), 3, m)
        forms[INDEX_NUMBERS] = (np.dtype("<i4"), 1, m)
        return forms

    def _expect_offsets(self, k: int, where: str, arrays: Mapping[str, _Array]) -> None:
        """Each offsets column from 0 to its rows' total: what every row of
        it is read against (its middle values are checked where read). The
        totals are checked against the sizes now, the ends by the column's
        first read."""
        meta = self._meta
        for c in self._cols:
            if not c.is_offsets:
                continue
            cut = [d for d in self._cols if d.offsets == c.key]
            if c.list < 0:
                total = meta.first_cell_wire[k + 1] - meta.first_cell_wire[k]
            else:
                total = arrays[cut[0].key].shape[0]
            if any(arrays[d.key].shape[0] != total for d in cut):
                raise StoreError(where + f"{c.key}: cuts {[arrays[d.key].shape[0] for d in cut]} rows, "
                                 f"expected {total}")
            arrays[c.key].expect_ends((0,), (total,), f"runs {{first}} .. {{last}}, expected 0 .. {total}")

    def _fence(self, where: str, attrs: Mapping[str, Any], index: _Array) -> List[Tuple[int, int, int]]:
        """The part's fence, rising, one row per chunk of its index and its
        last row, its ends those of the index."""
        m = index.shape[0]
        points = _fence_points(attrs.get("fence"))
        chunks = -(-m // index.chunk_rows)
        if points is None or len(points) != (chunks + 1 if m else 0) or any(
            b < a for a, b in zip(points, points[1:])
        ):
            raise StoreError(
                where + "fence: is not the first row of each chunk of index.cells, then its last, rising"
            )
        if m:  # checked by the index's first read
            index.expect_ends(points[0], points[-1], "the part's fence: its ends are not those of index.cells")
        return [(p[0], p[1], p[2]) for p in points]

    def _open_part(self, k: int) -> _Part:
        label = f"part {k}"
        where = _where(self._root, label)
        group = f"{PARTS_GROUP}/{k}"
        attrs = _read_sealed(self._root, label, group)
        if attrs.get("written") is not True:
            raise StoreError(where + "is not marked written")
        for key, value in self._meta.part_attrs(k).items():
            if attrs.get(key) != value:
                raise StoreError(
                    where + f"{key} {attrs.get(key)!r} disagrees with the store's {value!r}"
                )
        arrays = self._group(label, group, self._part_forms(k, where, attrs), attrs)
        self._expect_offsets(k, where, arrays)
        fence = self._fence(where, attrs, arrays[INDEX_CELLS])
        if self._boxes is not None:
            box = self._boxes[k]
            if attrs.get("box") != box or (box is None) != (not fence) or (
                    box is not None and (box[0], box[3]) != (fence[0][0], fence[-1][0])):
                raise StoreError(where + f"box: {attrs.get('box')!r} disagrees with the store's "
                                 f"{box!r} or with its fence")
        return _Part(arrays, fence)

    def _part(self, k: int) -> _Part:
        """Part k (GATHERED: the gathered rows), opened and checked when
        first needed (kept once it opens: a part that fails is refused
        again by the next call)."""
        part = self._opened.get(k)
        if part is None:
            part = self._opened[k] = self._open_gathered() if k == GATHERED else self._open_part(k)
        return part

    def _open_gathered(self) -> _Part:
        """The gathered rows of the lists the root names: for each, the
        columns of its rows whole, each offsets column's ends expected."""
        label = ROWS_GROUP
        where = _where(self._root, label)
        attrs = _read_sealed(self._root, label, ROWS_GROUP)
        if attrs.get("written") is not True:
            raise StoreError(where + "is not marked written")
        keys = [f"{name}.{key}" for name in self._gathered for pair in _queries.ROW_COLUMNS for key in pair]
        arrays = self._group(label, ROWS_GROUP, self._gathered_forms(where, _sizes(where, attrs, keys)), attrs)
        for name in self._gathered:
            for values, offsets in _queries.ROW_COLUMNS:
                total = arrays[f"{name}.{values}"].shape[0]
                arrays[f"{name}.{offsets}"].expect_ends((0,), (total,),
                                                        f"runs {{first}} .. {{last}}, expected 0 .. {total}")
        return _Part(arrays, [])

    def _gathered_forms(self, where: str, rows: Mapping[str, int]) -> Dict[str, Tuple[np.dtype[Any], int, int]]:
        """The form of each array of the gathered rows, from the group's
        `rows` of each: StoreError unless each offsets column has a row
        for each of its list's rows and one."""
        forms: Dict[str, Tuple[np.dtype[Any], int, int]] = {}
        for name in self._gathered:
            n = self._meta.lengths[LIST_NAMES.index(name)]
            for values, offsets in _queries.ROW_COLUMNS:
                if rows[f"{name}.{offsets}"] != n + 1:
                    raise StoreError(where + f"sizes: {name}.{offsets} has {rows[f'{name}.{offsets}']} rows, "
                                     f"expected {n + 1}")
                forms[f"{name}.{values}"] = (np.dtype("<i4"), 3 if values == "points" else 1,
                                             rows[f"{name}.{values}"])
                forms[f"{name}.{offsets}"] = (np.dtype("<i8"), 1, n + 1)
        return forms

    def _lists(self) -> Optional[Dict[str, _Array]]:
        """The kept lists, opened when first needed; None when not kept."""
        if not self._has_lists:
            return None
        lists = self._opened.get(LISTS_GROUP)
        if lists is None:
            lists = self._opened[LISTS_GROUP] = self._open_lists()
        return lists

    def _holders_attrs(self, attrs: Mapping[str, Any]) -> Tuple[
            Optional[List[Optional[List[int]]]], List[str], List[str]]:
        """The parts' boxes, the lists that have a holders' index and those
        kept gathered, as the root of a store of version 3 or 4 gives them (None
        and none for version 2, whose queries read every part)."""
        if self._version == 2:
            return None, [], []
        where = _where(self._root, None)
        boxes, indexed, gathered = attrs.get("boxes"), attrs.get("holders"), attrs.get("gathered")
        if not isinstance(boxes, list) or len(boxes) != self._meta.parts:
            raise StoreError(where + f"boxes: expected one per part, got {boxes!r:.80}")
        try:
            checked = [None if b is None else _int_list(b, "boxes", 6) for b in boxes]
        except ValueError as e:
            raise StoreError(where + str(e)) from None
        indexed = self._partners(where, "holders", indexed, PARTNERS, "")
        return checked, indexed, self._partners(where, "gathered", gathered, set(PARTNERS) - set(indexed),
                                                " without an index")

    def _partners(self, where: str, key: str, names: object, allowed: Iterable[str], which: str) -> List[str]:
        """The root's list of partner lists `key`, `names`: StoreError
        unless it names some of `allowed` (none in a store of one part)."""
        if not isinstance(names, list) or not set(names) <= set(allowed) or (names and self._meta.parts == 1):
            raise StoreError(where + f"{key}: {names!r:.80} names no partner lists{which}")
        return [str(name) for name in names]

    def _holders(self) -> Dict[str, Any]:
        """The holders' index, its group opened when first needed: its
        arrays, and for each list the first row of each chunk of its starts."""
        found = self._opened.get(HOLDERS_GROUP)
        if found is not None:
            return found  # type: ignore[no-any-return]
        label = HOLDERS_GROUP
        where = _where(self._root, label)
        attrs = _read_sealed(self._root, label, HOLDERS_GROUP)
        names = [f"{name}.{key}" for name in self._indexed for key in HOLDER_ARRAYS]
        fences = attrs.get("fences")
        if attrs.get("written") is not True or not isinstance(fences, dict) or sorted(fences) != self._indexed:
            raise StoreError(where + "is not marked written for this store's lists")
        arrays = self._group(label, HOLDERS_GROUP, self._holders_forms(where, _sizes(where, attrs, names)), attrs)
        out: Dict[str, Any] = {"arrays": arrays}
        for name in self._indexed:
            out[name] = _holders_fence(where, name, fences[name], arrays[f"{name}.starts"])
            arrays[f"{name}.offsets"].expect_ends((0,), (arrays[f"{name}.parts"].shape[0],),
                                                  "runs {first} .. {last}, expected 0 .. its parts' rows")
        self._opened[HOLDERS_GROUP] = out
        return out

    def _holders_forms(self, where: str, rows: Mapping[str, int]) -> Dict[str, Tuple[np.dtype[Any], int, int]]:
        """The form of each array of the holders' index, from the group's
        `rows` of each: StoreError unless they are an index of its list."""
        forms: Dict[str, Tuple[np.dtype[Any], int, int]] = {}
        for l, name in enumerate(LIST_NAMES):
            if name not in self._indexed:
                continue
            runs, entries = rows[f"{name}.starts"], rows[f"{name}.parts"]
            if not 1 <= runs <= max(self._meta.lengths[l], 1) or rows[f"{name}.offsets"] != runs + 1:
                raise StoreError(where + f"sizes: {name}'s are no index of its {self._meta.lengths[l]} rows")
            forms[f"{name}.starts"] = (np.dtype("<i8"), 1, runs)
            forms[f"{name}.offsets"] = (np.dtype("<i8"), 1, runs + 1)
            forms[f"{name}.parts"] = (np.dtype("<i4"), 1, entries)
        return forms

    def _holders_of(self, l: int, i: int) -> Optional[List[int]]:
        """The parts that hold a segment of row i of partner list l, in
        part order, from the list's holders' index; None for a list that
        has none. Each read is checked: the run found against the fence,
        the parts named rising and of this store."""
        name = LIST_NAMES[l]
        if name in self._gathered:
            return [GATHERED]
        if name not in self._indexed:
            return None
        index = self._holders()
        arrays, fence = index["arrays"], index[name]
        starts, offsets, parts = (arrays[f"{name}.{key}"] for key in HOLDER_ARRAYS)
        return self._parts_of_run(offsets, parts, _run_of(starts, fence, self._meta.lengths[l], i))

    def _parts_of_run(self, offsets: _Array, parts: _Array, run: int) -> List[int]:
        """The parts that run `run` of a holders' index names, read from its
        `offsets` and `parts` and checked: rising, and of this store."""
        b, e = (int(v) for v in offsets.rows(run, run + 2))
        if not b <= e <= b + self._meta.parts:
            raise offsets.fail(f"offsets fall, or name more parts than there are, at row {run}")
        held = parts.rows(b, e)
        if len(held) and (int(held[0]) < 0 or int(held[-1]) >= self._meta.parts
                          or bool((np.diff(held) <= 0).any())):
            raise parts.fail(f"run {run} names parts that are not this store's, in order")
        return [int(k) for k in held]

    def _open_lists(self) -> Dict[str, _Array]:
        root, label = self._root, "lists"
        attrs = _read_sealed(root, label, LISTS_GROUP)
        if attrs.get("written") is not True or attrs.get("list_lengths") != self._meta.lengths:
            raise StoreError(_where(root, label) + "are not marked written for this store")
        forms = {name: (np.dtype("<i4"), 3, n) for name, n in zip(LIST_NAMES, self._meta.lengths)}
        return self._group(label, LISTS_GROUP, forms, attrs)


    # -- What it holds ---------------------------------------------------

    @property
    def path(self) -> str:
        """The store's directory, as given to `open_zarr`."""
        return self._root

    @property
    def parts(self) -> int:
        """The number of parts the store holds (1 for ``TileResult.to_zarr``)."""
        return self._meta.parts

    @property
    def bounds(self) -> List[int]:
        """Where each part's first-list positions start, and where the last ends.

        Parts + 1 positions: part k is the first-list range
        ``bounds[k] .. bounds[k + 1]``.
        """
        return list(self._meta.bounds)

    @property
    def cell_count(self) -> int:
        """The number of cells, of all parts."""
        return self._meta.cell_count

    @property
    def list_lengths(self) -> Tuple[int, int, int]:
        """The number of wires in the first, the second and the third list."""
        n = self._meta.lengths
        return (n[0], n[1], n[2])

    @property
    def cells(self) -> dask.array.core.Array:
        """The cells as a dask array read on demand: shape (c, 3), int32.

        One block per part, block k the cells that part k numbers (an
        empty block for a part that numbers none); computing a block reads
        the part's chunks of ``cells``, each checked (a damaged one raises
        `StoreError`). The array pickles as the store's path and arrays,
        so that workers that see the store read the blocks themselves.
        Needs dask (Debian: ``python3-dask``).
        """
        try:
            da = importlib.import_module("dask.array")
        except ImportError:
            raise ImportError(
                "StoredResult.cells is a dask array: install dask (Debian: python3-dask)"
            ) from None
        # One block per part, empty parts too: block k reads part k's cells.
        name = f"velmora-stored-cells-{uuid.uuid4().hex}"
        parts = [self._part(k) for k in range(self._meta.parts)]
        graph = {(name, k, 0): (_whole, part.arrays["cells"]) for k, part in enumerate(parts)}
        rows = tuple(part.arrays["cells"].shape[0] for part in parts)
        array: dask.array.core.Array = da.Array(graph, name, chunks=(rows, (3,)), dtype=np.int32,
                                           meta=np.empty((0, 3), np.int32))
        return array

    def __repr__(self) -> str:
        n = self._meta.lengths
        parts = self._meta.parts
        plural = "s" if parts != 1 else ""
        return (f"StoredResult({self._meta.cell_count} cells in {parts} part{plural}; "
                f"wires {n[0]}, {n[1]}, {n[2]})")

    # -- Queries ---------------------------------------------------------

    def _reader(self) -> _StoreReader:
        return self._queries

    def points_of(self, list: Union[int, str], i: SupportsIndex) -> npt.NDArray[np.int32]:
        """Return the crossing points of wire `i` of a list, as ``TileResult`` gives them.

        Reads the wire's row: from the part that holds it for the first
        list, and its segment in every part for a partner list.

        Parameters
        ----------
        list : int or str
            0, 1, 2, or "first", "second", "third".
        i : int
            The wire's position in its list; negative counts from the end.

        Returns
        -------
        numpy.ndarray
            Shape (k, 3), int32: ``TileResult.first.points_of(i)`` (or the
            second's, the third's) of the whole result. An array of its own.

        Raises
        ------
        IndexError
            When `list` is not 0, 1 or 2, or `i` lies outside the list.
        TypeError
            When `list` or `i` is of another type (a bool is no integer).
        ValueError
            When `list` is a string but no list's name.
        StoreError
            When a chunk it reads is damaged.

        See Also
        --------
        StoredResult.cells_of : The cells of the same wire.

        Examples
        --------
        >>> import os, tempfile, velmora
        >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
        >>> velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], []).to_zarr(path)
        >>> velmora.open_zarr(path).points_of("second", 0)
        array([[1, 1, 1],
               [1, 2, 1]], dtype=int32)
        >>> velmora.open_zarr(path).points_of(0, 2)
        Traceback (most recent call last):
            ...
        IndexError: points_of: wire 2 out of range for 2 wires
        """
        return _queries.row_of(self._queries, "points_of", list, i, False)

    def cells_of(self, list: Union[int, str], i: SupportsIndex) -> npt.NDArray[np.int32]:
        """Return the numbers of the distinct cells of wire `i` of a list.

        Parameters
        ----------
        list : int or str
            0, 1, 2, or "first", "second", "third".
        i : int
            The wire's position in its list; negative counts from the end.

        Returns
        -------
        numpy.ndarray
            Int32 cell numbers: ``TileResult.first.cells_of(i)`` (or the
            second's, the third's) of the whole result. An array of its own.

        Raises
        ------
        IndexError
            When `list` is not 0, 1 or 2, or `i` lies outside the list.
        TypeError
            When `list` or `i` is of another type (a bool is no integer).
        ValueError
            When `list` is a string but no list's name.
        StoreError
            When a chunk it reads is damaged.

        See Also
        --------
        StoredResult.points_of : The points of the same wire.
        StoredResult.wires_of : The wires of a cell.

        Examples
        --------
        >>> import os, tempfile, velmora
        >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
        >>> velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], []).to_zarr(path)
        >>> velmora.open_zarr(path).cells_of(1, -1)
        array([0, 1], dtype=int32)
        """
        return _queries.row_of(self._queries, "cells_of", list, i, True)

    def wires_of(self, k: SupportsIndex) -> List[Tuple[int, int]]:
        """Return the distinct wires that cross in cell `k`.

        Reads the cell's row of wires in the part that numbered it.

        Parameters
        ----------
        k : int
            The cell's number; negative counts from the end.

        Returns
        -------
        list of tuple of int
            ``(list, position)`` per wire, as ``TileResult.wires_of`` gives
            them: 0, 1 or 2 for the first, second or third list, and the
            wire's position in it.

        Raises
        ------
        IndexError
            When `k` lies outside the cells.
        TypeError
            When `k` is not an integer (a bool is not one).
        StoreError
            When a chunk it reads is damaged.

        See Also
        --------
        StoredResult.find_cell : The number of the cell at a point.

        Examples
        --------
        >>> import os, tempfile, velmora
        >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
        >>> velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]]).to_zarr(path)
        >>> velmora.open_zarr(path).wires_of(-1)
        [(0, 0), (1, 1)]
        """
        return _queries.wires_of(self._queries, k)

    def find_cell(self, x: SupportsIndex, y: SupportsIndex, z: SupportsIndex) -> int:
        """Return the number of the cell at point (x, y, z), or -1 where there is none.

        Looks in each part's index (its cells sorted): an in-memory fence
        of the index's chunks names the one chunk of a part that can hold
        the point, and only that one is read.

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
        StoreError
            When a chunk it reads is damaged.

        See Also
        --------
        StoredResult.wires_of : The wires of the cell found.

        Examples
        --------
        >>> import os, tempfile, velmora
        >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
        >>> velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], []).to_zarr(path)
        >>> stored = velmora.open_zarr(path)
        >>> stored.find_cell(2, 1, 1), stored.find_cell(3, 1, 1)
        (1, -1)
        """
        return _queries.find_cell(self._queries, x, y, z)

    def part(self, k: SupportsIndex) -> TileResult:
        """Return part `k` as a ``TileResult``: the tiling of its first-list range.

        The result of ``velmora.tile(first[b:e], second, third)`` for
        ``b, e = bounds[k], bounds[k + 1]``, numbered from 0, so that
        ``velmora.join`` of every part is the whole tiling where every
        wire is distinct. For a store of one part (``TileResult.to_zarr``),
        that is the stored result itself, read and checked by
        ``TileResult.from_dict``. For a store of several parts it is
        recomputed from the input lists, which the store must keep: a
        part's stored arrays hold only what it found before the earlier
        parts, under the whole tiling's numbers.

        Parameters
        ----------
        k : int
            The part; negative counts from the end.

        Returns
        -------
        TileResult
            The part's tiling.

        Raises
        ------
        IndexError
            When `k` is no part.
        TypeError
            When `k` is not an integer (a bool is not one).
        StoreError
            When a chunk it reads is damaged or the arrays read are no
            tiling; for a store of several parts that keeps no lists.

        See Also
        --------
        velmora.join : Joins the parts' results.

        Examples
        --------
        >>> import os, tempfile, velmora
        >>> r = velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]])
        >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
        >>> r.to_zarr(path)
        >>> velmora.open_zarr(path).part(0)
        TileResult(1 cells; wires 1, 1, 1)
        """
        meta = self._meta
        k = _queries.position("part", "part", k, meta.parts)
        if meta.parts == 1:
            arrays = self._part(0).arrays
            parts = {c.key: arrays[c.key].rows(0, arrays[c.key].shape[0]) for c in self._cols}
            try:
                return _velmora.TileResult.from_dict(parts)
            except ValueError as e:
                raise StoreError(f"{self._root}: part 0: {e}") from None
        lists = self._lists()
        if lists is None:
            raise StoreError(
                f"{self._root}: part {k}: a store of {meta.parts} parts gives a part's own tiling by "
                "tiling its lists again, and this store keeps no lists (write them with the store)"
            )
        rows = [lists[name].rows(0, n) for name, n in zip(LIST_NAMES, meta.lengths)]
        if meta.lists_digest is not None and lists_digest(*rows) != meta.lists_digest:
            raise StoreError(f"{self._root}: lists: are not the lists that the store's parts were "
                             "tiled from (edited?)")
        tile = importlib.import_module("velmora").tile
        result: TileResult = tile(rows[0][meta.bounds[k] : meta.bounds[k + 1]], rows[1], rows[2],
                                  ill_formed="ignore")
        return result


def open_zarr(path: Union[str, os.PathLike[str]]) -> StoredResult:
    """Open a tiling store (``TileResult.to_zarr``, or a tiling in parts) for reading.

    Only the root's attributes are read, whatever the number of parts: the
    store is checked (format, version, complete, the attributes against
    their checksum and each other), and each query then reads the few
    chunks it needs, each checked against the checksum of its place in the
    store; a part's attributes, an array's description and chunk files and
    its ends are checked when a query first reads them, and a fault found
    there fails every query that reads it. Nothing in the store chooses the code that reads it: only
    the compressors velmora writes are decoded. The reference's store page
    describes the layout and what the checks promise.

    Parameters
    ----------
    path : str or os.PathLike
        The store's directory.

    Returns
    -------
    StoredResult
        The store, read lazily.

    Raises
    ------
    StoreError
        A ValueError naming the path, when the path is no directory or no
        tiling store, the store is of a format version this velmora does
        not read, not marked complete, or its root's attributes fail their
        checksum or disagree. A fault inside a part (not marked written,
        truncated, edited, a file that is no regular file inside the store
        or larger than its layout allows) is found, naming the part and the
        array, by the queries that read it.
    TypeError
        When `path` is no path (a ``TileResult``, say: write it with
        ``to_zarr``).
    ImportError
        When the store is compressed and numcodecs is not installed.

    See Also
    --------
    TileResult.to_zarr : Writes one result as a store.

    Examples
    --------
    >>> import os, tempfile, velmora
    >>> r = velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]])
    >>> path = os.path.join(tempfile.mkdtemp(), "result.zarr")
    >>> r.to_zarr(path)
    >>> stored = velmora.open_zarr(path)
    >>> stored.cells_of("first", 0), stored.find_cell(2, 1, 1)
    (array([0, 1], dtype=int32), 1)
    """
    return StoredResult(path)
