# SPDX-License-Identifier: MIT
"""A tiling kept on disk in parts: a Zarr (version 2) directory store.

The layout is the reference's store page: a root group whose attributes
describe the tiling (the format, its version, the parts' bounds and first
numbers, the columns) and say whether it is complete; one group per part
holding the part's columns as the tiling in parts writes them (cell numbers
final, offsets local); optionally the input lists. Every chunk carries a
CRC-32, and the reader checks what it reads against the attributes, so that
a damaged store is refused rather than read.

The writer is `create` (once, on the client), `write_part` (once per part,
wherever the part is: a Dask worker or this process), `write_lists`
(optional) and `finish` (once every part is written: it marks the store
complete). `open_zarr` reads a complete store lazily. zarr (Debian's
``python3-zarr``, version 2) and, for `StoredResult.cells`, dask
(``python3-dask``) are imported only when these functions run.
"""

from __future__ import annotations

import bisect
import importlib
import json
import os
import shutil
import uuid
import zlib
from typing import (
    TYPE_CHECKING,
    Any,
    Dict,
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

from . import _velmora

if TYPE_CHECKING:
    import dask.array.core

    from ._velmora import TileResult

#: The format's name and the version of its layout that this module writes
#: and reads.
FORMAT = "velmora.tiling"
FORMAT_VERSION = 1
#: Rows per chunk: a query reads a few chunks of each part it touches.
CHUNK_ROWS = 65536
#: The names of the three lists, as the columns and the queries name them.
LIST_NAMES = ("first", "second", "third")
#: The arrays of a part's index, sorted cells and their numbers.
INDEX_CELLS = "index.cells"
INDEX_NUMBERS = "index.numbers"
#: Where parts, lists and writes in progress live under the root.
PARTS_GROUP = "parts"
LISTS_GROUP = "lists"
WRITING_DIR = "writing"

_TYPES: Dict[str, np.dtype[Any]] = {
    "int8": np.dtype("<i1"),
    "int32": np.dtype("<i4"),
    "int64": np.dtype("<i8"),
}


class StoreError(ValueError):
    """A store that `open_zarr` refuses, or a chunk that fails its check.

    Raised for a directory that is no tiling store, a store of a format or
    version this velmora does not read, a store not marked complete or a
    part not marked written, a chunk missing, shortened or whose checksum
    fails, and arrays or attributes that disagree with each other. The
    message names the store's path and, where there is one, the part and
    the array. A subclass of ValueError.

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
    /...none.zarr: is no tiling store (no .zgroup)
    """


def _zarr() -> Any:
    """The zarr module, version 2; ImportError with a hint when missing."""
    try:
        zarr = importlib.import_module("zarr")
    except ImportError:
        raise ImportError(
            "a tiling store is a Zarr store: install zarr 2 (Debian: python3-zarr)"
        ) from None
    if not str(zarr.__version__).startswith("2."):
        raise ImportError(f"a tiling store is written with zarr 2; zarr {zarr.__version__} is installed")
    return zarr


def _codec(config: Optional[Mapping[str, Any]]) -> Any:
    if config is None:
        return None
    return importlib.import_module("numcodecs").get_codec(dict(config))


def _checksum_filter() -> Any:
    return importlib.import_module("numcodecs").CRC32()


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


def _read_json(path: str) -> Any:
    with open(path, encoding="utf-8") as f:
        return json.load(f)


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

    def as_attrs(self) -> Dict[str, Any]:
        return {
            "parts": self.parts,
            "list_lengths": self.lengths,
            "bounds": self.bounds,
            "cell_count": self.cell_count,
            "first_cell": self.first_cell,
            "first_cell_wire": self.first_cell_wire,
        }

    def part_attrs(self, k: int) -> Dict[str, Any]:
        """What part k's attributes repeat of the root's."""
        return {
            "part": k,
            "bounds": self.bounds[k : k + 2],
            "first_cell": self.first_cell[k : k + 2],
            "first_cell_wire": self.first_cell_wire[k : k + 2],
        }


def _root(path: Union[str, os.PathLike[str]]) -> str:
    return os.fspath(path)


def _part_dir(root: str, k: int) -> str:
    return os.path.join(root, PARTS_GROUP, str(k))


def _is_store(root: str) -> bool:
    """Whether `root` holds a tiling store's root group (of any version)."""
    try:
        attrs = _read_json(os.path.join(root, ".zattrs"))
    except (OSError, ValueError):
        return False
    return isinstance(attrs, dict) and attrs.get("format") == FORMAT


def _chunk_rows(rows: int) -> int:
    """Rows per chunk of an array of `rows` rows: CHUNK_ROWS, or fewer for
    a small array, so that a small store stays small."""
    return max(1, min(CHUNK_ROWS, rows))


def _store_array(group: Any, name: str, data: npt.NDArray[Any], compressor: Any) -> Any:
    rows = int(data.shape[0])
    chunks = (_chunk_rows(rows),) + tuple(data.shape[1:])
    array = group.create_dataset(
        name, shape=data.shape, chunks=chunks, dtype=data.dtype, compressor=compressor,
        filters=[_checksum_filter()], fill_value=0, order="C", write_empty_chunks=True,
        dimension_separator=".", overwrite=True)
    if rows:
        array[...] = data
    return array


def _publish(root: str, temporary: str, final: str) -> None:
    """Puts the finished directory `temporary` at `final` by renames: a
    reader sees the old directory, none, or the new one. A rerun (a part
    recomputed after its worker died, or written twice at once) replaces
    what is there; what it replaces is removed."""
    while True:
        try:
            os.rename(temporary, final)
            return
        except OSError:
            if not os.path.isdir(final):
                raise
        # Move the old one aside, then try again (another writer may win).
        aside = os.path.join(root, WRITING_DIR, f"old.{uuid.uuid4().hex}")
        try:
            os.rename(final, aside)
        except FileNotFoundError:
            continue
        shutil.rmtree(aside, ignore_errors=True)


def _writing_dir(root: str, what: str) -> str:
    directory = os.path.join(root, WRITING_DIR, f"{what}.{uuid.uuid4().hex}")
    os.makedirs(directory)
    return directory


# -- The writer --------------------------------------------------------------


def create(
    path: Union[str, os.PathLike[str]], meta: Mapping[str, Any], *, compressor: Any = None
) -> None:
    """Make an empty store at `path` for a tiling in parts: root group and attributes.

    Run once, on the client, before any part is written. The store is not
    complete until `finish`. A store there already is replaced; any other
    directory that is not empty, or a file, is refused.

    Parameters
    ----------
    path : str or os.PathLike
        The store's directory, on a file system that every writer sees.
    meta : mapping
        ``bounds`` (parts + 1 first-list positions), optionally ``parts``
        (then checked against them), ``cell_count``,
        ``list_lengths`` (three lengths), ``first_cell`` and
        ``first_cell_wire`` (parts + 1 each: where each part's cells and
        cells' wires start, the last the totals).
    compressor : numcodecs codec, optional
        How each chunk is compressed; None (default) stores it as it is.

    Raises
    ------
    FileExistsError
        When `path` is a file, or a directory that is neither empty nor a
        tiling store.
    ValueError
        When `meta` is inconsistent (bounds, first numbers, counts).
    """
    root = _root(path)
    try:
        parts = len(meta["bounds"]) - 1
        if meta.get("parts", parts) != parts:
            raise ValueError(f"parts: {meta['parts']!r}, but bounds give {parts}")
        checked = _Meta(dict(meta, parts=parts))
    except KeyError as e:
        raise ValueError(f"{root}: meta: {e} is missing") from None
    except ValueError as e:
        raise ValueError(f"{root}: meta: {e}") from None
    codec = None if compressor is None else compressor.get_config()
    if os.path.lexists(root):
        if not os.path.isdir(root):
            raise FileExistsError(f"{root}: is a file, not a tiling store")
        if os.listdir(root):
            if not _is_store(root):
                raise FileExistsError(
                    f"{root}: is a directory that holds no tiling store; refusing to overwrite it"
                )
            shutil.rmtree(root)
    zarr = _zarr()
    group = zarr.open_group(store=zarr.DirectoryStore(root), mode="w")
    group.create_group(PARTS_GROUP)
    os.makedirs(os.path.join(root, WRITING_DIR), exist_ok=True)
    attrs = {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "complete": False,
        "lists": False,
        "compressor": codec,
        "columns": columns(),
        **checked.as_attrs(),
    }
    _write_json(os.path.join(root, ".zattrs"), _sealed(attrs))


def _root_attrs(root: str) -> Dict[str, Any]:
    """The root's attributes, for a writer: StoreError unless a store that
    `create` made is there."""
    try:
        attrs = _read_json(os.path.join(root, ".zattrs"))
    except (OSError, ValueError) as e:
        raise StoreError(f"{root}: is no tiling store ({e})") from None
    if not isinstance(attrs, dict) or attrs.get("format") != FORMAT:
        raise StoreError(f"{root}: is no tiling store")
    if attrs.get("format_version") != FORMAT_VERSION:
        raise StoreError(f"{root}: format version {attrs.get('format_version')!r}; this velmora "
                         f"writes version {FORMAT_VERSION}")
    return attrs


def _checked_part(
    k: int, arrays: Mapping[str, npt.ArrayLike], meta: _Meta, cols: Sequence[_Column]
) -> Dict[str, npt.NDArray[Any]]:
    """Part k's arrays as stored (dtype, shape), checked against `meta`:
    what a reader relies on, so that a part that is wrong fails its write."""
    out: Dict[str, npt.NDArray[Any]] = {}
    for c in cols:
        if c.key not in arrays:
            raise ValueError(f"{c.key}: is missing")
        a = np.asarray(arrays[c.key])
        if a.size == 0:
            a = a.reshape(c.shape(0) if a.ndim <= 1 or c.width == 3 else a.shape)
        if a.dtype.kind not in "iu":
            raise ValueError(f"{c.key}: expected integers, got {a.dtype}")
        if a.ndim != len(c.shape(0)) or (c.width == 3 and a.shape[1] != 3):
            raise ValueError(f"{c.key}: expected shape {c.shape(0)[1:] and '(n, 3)' or '(n,)'}, "
                             f"got {a.shape}")
        if a.dtype != c.dtype:
            info = np.iinfo(c.dtype)
            if a.size and (a.min() < info.min or a.max() > info.max):
                raise ValueError(f"{c.key}: holds values outside {c.dtype}")
        out[c.key] = np.ascontiguousarray(a, dtype=c.dtype)
    b, e = meta.bounds[k], meta.bounds[k + 1]
    cells = meta.first_cell[k + 1] - meta.first_cell[k]
    cell_wires = meta.first_cell_wire[k + 1] - meta.first_cell_wire[k]
    for c in cols:
        a = out[c.key]
        if c.is_offsets:
            n = cells if c.list < 0 else meta.lengths[c.list]
            if len(a) != n + 1:
                raise ValueError(f"{c.key}: expected {n + 1} offsets, got {len(a)}")
            if a[0] != 0 or (a[1:] < a[:-1]).any():
                raise ValueError(f"{c.key}: expected offsets from 0 that never fall")
            if c.list == 0 and (a[b] != 0 or a[e] != a[-1]):
                raise ValueError(f"{c.key}: a row outside first-list positions {b} .. {e} is not empty")
            if c.list < 0 and a[-1] != cell_wires:
                raise ValueError(f"{c.key}: ends at {a[-1]}, expected {cell_wires} cells' wires")
        elif c.offsets is not None:
            total = int(out[c.offsets][-1])
            if len(a) != total:
                raise ValueError(
                    f"{c.key}: expected {total} rows ({c.offsets} ends there), got {len(a)}"
                )
        elif len(a) != cells:
            raise ValueError(f"{c.key}: expected {cells} rows, part {k}'s cells, got {len(a)}")
    # Cell numbers name cells that this part or an earlier one numbers.
    for c in cols:
        a = out[c.key]
        if c.list >= 0 and c.offsets is not None and c.width == 1 and len(a):
            if a.min() < 0 or a.max() >= meta.first_cell[k + 1]:
                raise ValueError(f"{c.key}: a cell number outside 0 .. {meta.first_cell[k + 1] - 1}, "
                                 f"the cells of part {k} and those before")
    # The cells' wires name wires.
    lists, positions = out["cell_wire_lists"], out["cell_wire_positions"]
    if len(lists):
        if lists.min() < 0 or lists.max() > 2:
            raise ValueError("cell_wire_lists: a list outside 0, 1, 2")
        if positions.min() < 0 or (
            positions.max() >= min(meta.lengths)  # else no list is too short for any
            and (positions >= np.asarray(meta.lengths, np.int64)[lists]).any()
        ):
            raise ValueError("cell_wire_positions: a position outside its list")
    return out


def _index_of(
    cells: npt.NDArray[np.int32], first: int
) -> Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]:
    """A part's cells sorted by (x, y, z), and their final numbers."""
    m = len(cells)
    if m == 0:
        return cells.reshape(0, 3), np.zeros(0, np.int32)
    low = int(cells.min())
    widths = [int(cells[:, axis].max()).bit_length() for axis in range(3)]
    local = (m - 1).bit_length()
    if low >= 0 and sum(widths) + local <= 63:
        # The point and the row packed into one integer: one plain sort
        # (about 1.7x an argsort's speed) gives both, the points distinct.
        key = cells[:, 0].astype(np.int64)
        for axis in (1, 2):
            key <<= widths[axis]
            key |= cells[:, axis]
        key <<= local
        key |= np.arange(m, dtype=np.int64)
        key.sort()
        numbers = (key & ((1 << local) - 1)).astype(np.int32)
        numbers += np.int32(first)
        key >>= local
        out = np.empty((m, 3), np.int32)
        for axis in (2, 1):
            out[:, axis] = key & ((1 << widths[axis]) - 1)
            key >>= widths[axis]
        out[:, 0] = key
        return out, numbers
    order = np.lexsort((cells[:, 2], cells[:, 1], cells[:, 0]))
    return np.take(cells, order, axis=0), (order + first).astype(np.int32)


def _fence(sorted_cells: npt.NDArray[np.int32]) -> List[List[int]]:
    """The first row of each chunk of a part's sorted cells, then its last
    row: where find_cell looks, without reading."""
    if len(sorted_cells) == 0:
        return []
    rows = sorted_cells[:: _chunk_rows(len(sorted_cells))].tolist()
    return [[int(v) for v in r] for r in rows] + [[int(v) for v in sorted_cells[-1]]]


def write_part(
    path: Union[str, os.PathLike[str]], k: int, arrays: Mapping[str, npt.ArrayLike]
) -> Dict[str, int]:
    """Write part `k` of a store that `create` made, and mark it written.

    Runs wherever the part is (a Dask worker, or this process). The part is
    written to a directory of its own under ``writing/`` and then renamed
    into place, so that a rerun after a worker was killed, or two runs at
    once, replace it cleanly and a reader never sees half a part. The
    arrays are checked against the store's attributes first.

    Parameters
    ----------
    path : str or os.PathLike
        The store.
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
        When `path` holds no store, or `k` is no part of it.
    ValueError
        Naming the part and the array, when the arrays disagree with the
        store's attributes or with each other.
    """
    root = _root(path)
    attrs = _root_attrs(root)
    meta = _Meta(attrs)
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or not 0 <= k < meta.parts:
        raise StoreError(f"{root}: part {k!r} out of range for {meta.parts} parts")
    k = int(k)
    cols = _columns_of(attrs["columns"])
    try:
        data = _checked_part(k, arrays, meta, cols)
    except ValueError as e:
        raise ValueError(f"{root}: part {k}: {e}") from None
    index_cells, index_numbers = _index_of(data[cols[0].key] if cols[0].key == "cells" else data["cells"],
                                           meta.first_cell[k])
    data[INDEX_CELLS] = index_cells
    data[INDEX_NUMBERS] = index_numbers
    zarr = _zarr()
    compressor = _codec(attrs.get("compressor"))
    temporary = _writing_dir(root, f"part-{k}")
    try:
        group = zarr.open_group(store=zarr.DirectoryStore(temporary), mode="w")
        for name, a in data.items():
            _store_array(group, name, a, compressor)
        sizes = {name: int(a.shape[0]) for name, a in data.items()}
        part = dict(meta.part_attrs(k), sizes=sizes, fence=_fence(index_cells), written=True)
        # The marker last: a part directory without it was never finished.
        _write_json(os.path.join(temporary, ".zattrs"), _sealed(part))
        os.makedirs(os.path.join(root, PARTS_GROUP), exist_ok=True)
        _publish(root, temporary, _part_dir(root, k))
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
        The store.
    first, second, third : array_like of int, shape (n, 3)
        The lists that the store's tiling was made of, of its lengths.

    Raises
    ------
    StoreError
        When `path` holds no store.
    ValueError
        When a list is not of the store's length or not of wires' rows.
    """
    root = _root(path)
    meta = _Meta(_root_attrs(root))
    rows = []
    for name, value, n in zip(LIST_NAMES, (first, second, third), meta.lengths):
        a = np.asarray(value)
        if a.size == 0:
            a = a.reshape(0, 3)
        if a.ndim != 2 or a.shape[1] != 3 or a.dtype.kind not in "iu" or len(a) != n:
            raise ValueError(f"{root}: lists: {name}: expected {n} integer rows (n, 3), got "
                             f"{a.dtype} of shape {a.shape}")
        rows.append(np.ascontiguousarray(a, dtype=np.int32))
    zarr = _zarr()
    compressor = _codec(_root_attrs(root).get("compressor"))
    temporary = _writing_dir(root, "lists")
    try:
        group = zarr.open_group(store=zarr.DirectoryStore(temporary), mode="w")
        for name, a in zip(LIST_NAMES, rows):
            _store_array(group, name, a, compressor)
        _write_json(os.path.join(temporary, ".zattrs"),
                    _sealed({"list_lengths": meta.lengths, "written": True}))
        _publish(root, temporary, os.path.join(root, LISTS_GROUP))
    finally:
        shutil.rmtree(temporary, ignore_errors=True)


def finish(path: Union[str, os.PathLike[str]]) -> None:
    """Mark a store complete, once every part is written.

    Checks that every part's group is there and marked written with the
    root's bounds and first numbers, removes what unfinished writes left
    under ``writing/``, and sets the root's ``complete`` (and ``lists``
    when the lists are kept), the last change to the store.

    Parameters
    ----------
    path : str or os.PathLike
        The store.

    Raises
    ------
    StoreError
        Naming the part, when one is missing or not marked written.
    """
    root = _root(path)
    attrs = _root_attrs(root)
    meta = _Meta(attrs)
    for k in range(meta.parts):
        part = _sealed_attrs(root, f"part {k}", _part_dir(root, k))
        if part.get("written") is not True or any(
            part.get(key) != value for key, value in meta.part_attrs(k).items()
        ):
            raise StoreError(f"{root}: part {k}: is not marked written for this store")
    has_lists = os.path.exists(os.path.join(root, LISTS_GROUP, ".zattrs"))
    shutil.rmtree(os.path.join(root, WRITING_DIR), ignore_errors=True)
    attrs = dict(attrs, complete=True, lists=has_lists)
    _write_json(os.path.join(root, ".zattrs"), _sealed(attrs))


def to_zarr(self: TileResult, path: Union[str, os.PathLike[str]], *, compressor: Any = None) -> None:
    """Write the result to a Zarr store at `path`, as one part.

    The store's layout is that of a tiling in parts (the reference's store
    page), with one part: ``velmora.open_zarr(path)`` reads it back, and
    ``open_zarr(path).part(0)`` is this result again. Every chunk carries a
    CRC-32; the store is marked complete once everything is written. A
    store at `path` is replaced.

    Parameters
    ----------
    path : str or os.PathLike
        The store's directory: missing, empty, or a tiling store.
    compressor : numcodecs codec, optional
        How each chunk is compressed (for instance
        ``numcodecs.Blosc("zstd")``); None (default) stores it as it is.

    Raises
    ------
    FileExistsError
        When `path` is a file, or a directory that is neither empty nor a
        tiling store.
    ImportError
        When zarr 2 is not installed.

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
    create(path, meta, compressor=compressor)
    write_part(path, 0, parts)
    finish(path)


# -- The reader --------------------------------------------------------------


class _MissingChunk(Exception):
    """A chunk file that is not there (zarr would read it as zeros)."""


def _reading_store(root: str) -> Any:
    """A zarr DirectoryStore of `root` whose missing chunks are errors, not
    the fill value that zarr would silently read for them."""
    zarr = _zarr()

    class Strict(zarr.DirectoryStore):  # type: ignore[misc,name-defined]
        def __getitem__(self, key: str) -> Any:
            try:
                return super().__getitem__(key)
            except KeyError:
                if os.path.basename(key).startswith("."):
                    raise
                raise _MissingChunk(f"chunk {key} is missing") from None

        def __setitem__(self, key: str, value: Any) -> None:
            raise PermissionError("a tiling store is opened read-only")

    return Strict(root)


def _where(root: str, part: Optional[str]) -> str:
    return f"{root}: {part}: " if part else f"{root}: "


class _Array:
    """One stored array of a part, read a range of rows at a time; any
    failure of the read is a StoreError naming the store, the part and the
    array."""

    def __init__(self, root: str, part: str, directory: str, key: str, array: Any):
        self.root, self.part, self.directory, self.key = root, part, directory, key
        self.array = array
        self.shape: Tuple[int, ...] = tuple(array.shape)

    def __reduce__(self) -> Tuple[Any, Tuple[str, str, str, str]]:
        return _reopen, (self.root, self.part, self.directory, self.key)

    def fail(self, what: str) -> StoreError:
        return StoreError(f"{_where(self.root, self.part)}{self.key}: {what}")

    def rows(self, begin: int, end: int) -> npt.NDArray[Any]:
        if not 0 <= begin <= end <= self.shape[0]:
            raise self.fail(f"rows {begin} .. {end} lie outside its {self.shape[0]} rows")
        try:
            out = self.array[begin:end]
        except MemoryError:
            raise
        except Exception as e:  # a damaged chunk, whatever zarr or numcodecs says of it
            text = "checksum failed" if str(e) == "checksum failed" else f"{type(e).__name__}: {e}"
            raise self.fail(f"rows {begin} .. {end}: {text}") from None
        return np.asarray(out)


def _whole(array: _Array) -> npt.NDArray[Any]:
    """Every row of a stored array: a block of `StoredResult.cells`."""
    return array.rows(0, array.shape[0])


def _expected_chunks(shape: Sequence[int], chunks: Sequence[int]) -> List[str]:
    grid = [-(-s // c) for s, c in zip(shape, chunks)]
    keys = [""]
    for n in grid:
        keys = [f"{k}.{i}" if k else str(i) for k in keys for i in range(n)]
    return keys if all(grid) else []


class _Part:
    """What the reader keeps of one part: its attributes, checked, and its
    arrays, opened."""

    def __init__(self, arrays: Dict[str, _Array], fence: List[Tuple[int, int, int]], index_rows: int):
        self.arrays = arrays
        self.fence = fence
        self.index_rows = index_rows


def _check_array(root: str, label: str, directory: str, key: str, dtype: np.dtype[Any],
                 shape: Tuple[int, ...], compressor: Optional[Mapping[str, Any]]) -> None:
    """The array's .zarray against what the store's attributes say, and its
    chunk files: every one there, of its size where it is stored as is."""
    where = f"{_where(root, label)}{key}: "
    try:
        z = _read_json(os.path.join(directory, ".zarray"))
    except FileNotFoundError:
        raise StoreError(where + "is missing") from None
    except (OSError, ValueError) as e:
        raise StoreError(where + f".zarray unreadable: {e}") from None
    if not isinstance(z, dict):
        raise StoreError(where + ".zarray is no JSON object")
    try:
        stored_shape = tuple(_int_list(z.get("shape"), "shape"))
        chunks = tuple(_int_list(z.get("chunks"), "chunks", len(shape)))
        stored_dtype = np.dtype(z.get("dtype"))
    except (TypeError, ValueError) as e:
        raise StoreError(where + f".zarray: {e}") from None
    if stored_dtype != dtype:
        raise StoreError(where + f"dtype {stored_dtype.str}, expected {dtype.str}")
    if stored_shape != shape:
        raise StoreError(where + f"shape {stored_shape}, expected {shape}")
    if chunks != (_chunk_rows(shape[0]),) + shape[1:]:  # what this version writes
        raise StoreError(where + f"chunks {chunks}, expected {(_chunk_rows(shape[0]),) + shape[1:]}")
    if z.get("zarr_format") != 2 or z.get("order") != "C" or z.get("dimension_separator", ".") != ".":
        raise StoreError(where + ".zarray is not of zarr 2, C order, '.' separated chunks")
    if z.get("filters") != [{"id": "crc32"}]:
        raise StoreError(where + f"filters {z.get('filters')!r}, expected one CRC-32")
    if z.get("compressor") != compressor:
        raise StoreError(where + f"compressor {z.get('compressor')!r}, expected {compressor!r}")
    expected = _expected_chunks(shape, chunks)
    size = int(np.prod(chunks)) * dtype.itemsize + 4
    found = {}
    try:
        with os.scandir(directory) as entries:
            for entry in entries:
                if not entry.name.startswith("."):
                    found[entry.name] = entry
    except OSError as e:
        raise StoreError(where + f"its chunks cannot be listed: {e}") from None
    for name in expected:
        chunk = found.get(name)
        if chunk is None:
            raise StoreError(where + f"chunk {name} is missing")
        if compressor is None and chunk.stat().st_size != size:
            raise StoreError(where + f"chunk {name} holds {chunk.stat().st_size} bytes, expected {size}")


def _sealed_attrs(root: str, label: Optional[str], directory: str) -> Dict[str, Any]:
    """A group's attributes, their checksum checked."""
    try:
        attrs = _read_json(os.path.join(directory, ".zattrs"))
    except FileNotFoundError:
        raise StoreError(_where(root, label) + "is not written") from None
    except (OSError, ValueError) as e:
        raise StoreError(_where(root, label) + f"attributes unreadable: {e}") from None
    if not isinstance(attrs, dict):
        raise StoreError(_where(root, label) + "attributes are no JSON object")
    if attrs.get("checksum") != zlib.crc32(_canonical(attrs)) & 0xFFFFFFFF:
        raise StoreError(_where(root, label) + "attributes fail their checksum (edited?)")
    return attrs


def _reopen(root: str, part: str, directory: str, key: str) -> _Array:
    """An _Array again, from what a pickle of it keeps (for dask)."""
    zarr = _zarr()
    array = zarr.Array(_reading_store(root), path=f"{directory}/{key}", read_only=True)
    return _Array(root, part, directory, key, array)


def _list_of(call: str, which: object) -> int:
    """A list argument: 0, 1, 2, or the name "first", "second", "third"."""
    if isinstance(which, str):
        if which not in LIST_NAMES:
            raise ValueError(
                f'{call}: list: expected 0, 1, 2, "first", "second" or "third", got {which!r}'
            )
        return LIST_NAMES.index(which)
    if isinstance(which, bool) or not isinstance(which, (int, np.integer)):
        raise TypeError(f"{call}: list: expected an integer, got {type(which).__name__}")
    if not 0 <= int(which) < 3:
        raise IndexError(f"{call}: list {int(which)} out of range for 3 lists")
    return int(which)


def _position(call: str, what: str, i: object, count: int) -> int:
    """Position `i` among `count`, Python's way (negative from the end), as
    the result's queries take it: TypeError unless an integer (a bool is
    not), IndexError outside."""
    if isinstance(i, bool) or not isinstance(i, (int, np.integer)):
        raise TypeError(f"{call}: {what}: expected an integer, got {type(i).__name__}")
    i = int(i)
    if not -count <= i < count:
        raise IndexError(f"{call}: {what} {i} out of range for {count} {what}s")
    return i + count if i < 0 else i


class StoredResult:
    """A tiling in a Zarr store, read lazily: what `open_zarr` returns.

    Opening checks the store without reading its data: its format and
    version, that it is complete and every part marked written, the
    attributes against their checksums and each other, every array's
    description and every chunk file (there, and of its size when stored
    as is). Each query then reads only the chunks it needs, a few per part
    it touches, and each chunk's CRC-32 is checked as it is read. The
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
        When zarr 2 is not installed.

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
        root = os.fspath(path)
        self._root = root
        if not os.path.isfile(os.path.join(root, ".zgroup")):
            raise StoreError(f"{root}: is no tiling store (no .zgroup)")
        try:
            raw = _read_json(os.path.join(root, ".zattrs"))
        except (OSError, ValueError) as e:
            raise StoreError(f"{root}: is no tiling store (attributes unreadable: {e})") from None
        if not isinstance(raw, dict) or raw.get("format") != FORMAT:
            shown = raw.get("format") if isinstance(raw, dict) else None
            raise StoreError(f"{root}: is no tiling store (format {shown!r}, expected {FORMAT!r})")
        if raw.get("format_version") != FORMAT_VERSION:
            raise StoreError(f"{root}: format version {raw.get('format_version')!r}; this velmora "
                             f"reads version {FORMAT_VERSION}")
        attrs = _sealed_attrs(root, None, root)
        if attrs.get("complete") is not True:
            raise StoreError(f"{root}: is incomplete: not marked complete (its writing did not finish)")
        try:
            self._meta = _Meta(attrs)
        except (KeyError, ValueError) as e:
            raise StoreError(f"{root}: attributes: {e}") from None
        if attrs.get("columns") != columns():
            raise StoreError(f"{root}: its columns differ from those this velmora knows")
        compressor = attrs.get("compressor")
        self._cols = _columns_of(attrs["columns"])
        self._store = _reading_store(root)
        self._parts = [self._open_part(k, compressor) for k in range(self._meta.parts)]
        self._lists: Optional[Dict[str, _Array]] = None
        if attrs.get("lists") is True:
            self._lists = self._open_lists(compressor)

    # -- Opening ---------------------------------------------------------

    def _array(self, label: str, directory: str, key: str) -> _Array:
        zarr = _zarr()
        try:
            array = zarr.Array(self._store, path=f"{directory}/{key}", read_only=True)
        except Exception as e:  # checked by _check_array before: a race or a zarr refusal
            raise StoreError(f"{_where(self._root, label)}{key}: {type(e).__name__}: {e}") from None
        return _Array(self._root, label, directory, key, array)

    def _open_part(self, k: int, compressor: Optional[Mapping[str, Any]]) -> _Part:
        meta, root, label = self._meta, self._root, f"part {k}"
        directory = f"{PARTS_GROUP}/{k}"
        where = _where(root, label)
        attrs = _sealed_attrs(root, label, os.path.join(root, PARTS_GROUP, str(k)))
        if attrs.get("written") is not True:
            raise StoreError(where + "is not marked written")
        for key, value in meta.part_attrs(k).items():
            if attrs.get(key) != value:
                raise StoreError(
                    where + f"{key} {attrs.get(key)!r} disagrees with the store's {value!r}"
                )
        sizes = attrs.get("sizes")
        m = meta.first_cell[k + 1] - meta.first_cell[k]
        names = [c.key for c in self._cols] + [INDEX_CELLS, INDEX_NUMBERS]
        if not isinstance(sizes, dict) or sorted(sizes) != sorted(names):
            raise StoreError(where + "sizes: do not name its arrays")
        try:
            rows = {key: _int(sizes[key], f"sizes: {key}") for key in names}
        except ValueError as e:
            raise StoreError(where + str(e)) from None
        expected: Dict[str, int] = {INDEX_CELLS: m, INDEX_NUMBERS: m}
        for c in self._cols:
            if c.is_offsets:
                expected[c.key] = (m if c.list < 0 else meta.lengths[c.list]) + 1
            elif c.offsets is None:
                expected[c.key] = m
            else:
                expected[c.key] = rows[c.key]
        for key, n in expected.items():
            if rows[key] != n or n < 0:
                raise StoreError(where + f"sizes: {key} has {rows[key]} rows, expected {n}")
        shapes = {c.key: c.shape(expected[c.key]) for c in self._cols}
        shapes[INDEX_CELLS] = (m, 3)
        shapes[INDEX_NUMBERS] = (m,)
        dtypes: Dict[str, np.dtype[Any]] = {c.key: c.dtype for c in self._cols}
        dtypes[INDEX_CELLS] = dtypes[INDEX_NUMBERS] = np.dtype("<i4")
        arrays = {}
        for key in names:
            _check_array(root, label, os.path.join(root, directory, key), key, dtypes[key],
                         shapes[key], compressor)
            arrays[key] = self._array(label, directory, key)
        # Each offsets column from 0 to its rows' total: what every row of
        # it is read against (its middle values are checked where read).
        for c in self._cols:
            if not c.is_offsets:
                continue
            n = expected[c.key]
            first, last = arrays[c.key].rows(0, 1)[0], arrays[c.key].rows(n - 1, n)[0]
            cut = [d for d in self._cols if d.offsets == c.key]
            if c.list < 0:
                total = meta.first_cell_wire[k + 1] - meta.first_cell_wire[k]
            else:
                total = rows[cut[0].key]
            if first != 0 or last != total or any(rows[d.key] != total for d in cut):
                raise StoreError(where + f"{c.key}: runs {first} .. {last}, expected 0 .. {total}")
        fence = attrs.get("fence")
        index_rows = int(arrays[INDEX_CELLS].array.chunks[0])
        chunks = -(-m // index_rows)
        try:
            points = None
            if isinstance(fence, list):
                points = [tuple(_int_list(p, "fence", 3)) for p in fence]
        except ValueError:
            points = None
        if points is None or len(points) != (chunks + 1 if m else 0) or any(
            b < a for a, b in zip(points, points[1:])
        ):
            raise StoreError(
                where + "fence: is not the first row of each chunk of index.cells, then its last, rising"
            )
        return _Part(arrays, [(p[0], p[1], p[2]) for p in points], index_rows)

    def _open_lists(self, compressor: Optional[Mapping[str, Any]]) -> Dict[str, _Array]:
        root, label = self._root, "lists"
        attrs = _sealed_attrs(root, label, os.path.join(root, LISTS_GROUP))
        if attrs.get("written") is not True or attrs.get("list_lengths") != self._meta.lengths:
            raise StoreError(_where(root, label) + "are not marked written for this store")
        out = {}
        for name, n in zip(LIST_NAMES, self._meta.lengths):
            _check_array(root, label, os.path.join(root, LISTS_GROUP, name), name,
                         np.dtype("<i4"), (n, 3), compressor)
            out[name] = self._array(label, LISTS_GROUP, name)
        return out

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
        graph = {(name, k, 0): (_whole, part.arrays["cells"]) for k, part in enumerate(self._parts)}
        rows = tuple(part.arrays["cells"].shape[0] for part in self._parts)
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

    def _owner(self, i: int) -> int:
        """The part whose first-list range holds position i."""
        return bisect.bisect_right(self._meta.bounds, i) - 1

    def _row(self, call: str, which: object, i: object, values: str) -> npt.NDArray[np.int32]:
        l = _list_of(call, which)
        position = _position(call, "wire", i, self._meta.lengths[l])
        name = LIST_NAMES[l]
        offsets = f"{name}.offsets" if values == "points" else f"{name}.cell_offsets"
        # A first-list row lies wholly in the part that holds its position;
        # a partner's row is its segments of every part, in part order.
        parts = [self._owner(position)] if l == 0 else range(self._meta.parts)
        pieces = []
        for k in parts:
            arrays = self._parts[k].arrays
            begin, end = (int(v) for v in arrays[offsets].rows(position, position + 2))
            if end < begin:
                raise arrays[offsets].fail(f"offsets fall at row {position}")
            if end > begin:
                pieces.append(arrays[f"{name}.{values}"].rows(begin, end))
        width = (0, 3) if values == "points" else (0,)
        if not pieces:
            return np.zeros(width, np.int32)
        return pieces[0] if len(pieces) == 1 else np.concatenate(pieces)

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
        return self._row("points_of", list, i, "points")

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
        out = self._row("cells_of", list, i, "cells")
        if len(out) and (out.min() < 0 or out.max() >= self._meta.cell_count):
            raise StoreError(f"{self._root}: {LIST_NAMES[_list_of('cells_of', list)]}.cells: "
                             "a cell number outside the cells")
        return out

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
        meta = self._meta
        cell = _position("wires_of", "cell", k, meta.cell_count)
        part = bisect.bisect_right(meta.first_cell, cell) - 1
        arrays = self._parts[part].arrays
        local = cell - meta.first_cell[part]
        begin, end = (int(v) for v in arrays["cell_wire_offsets"].rows(local, local + 2))
        if end < begin:
            raise arrays["cell_wire_offsets"].fail(f"offsets fall at row {local}")
        lists = arrays["cell_wire_lists"].rows(begin, end)
        positions = arrays["cell_wire_positions"].rows(begin, end)
        out = []
        for l, p in zip(lists.tolist(), positions.tolist()):
            if not 0 <= l < 3 or not 0 <= p < meta.lengths[l]:
                raise arrays["cell_wire_lists"].fail(f"cell {cell} names a wire ({l}, {p}) that is none")
            out.append((l, p))
        return out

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
        point = []
        for name, v in (("x", x), ("y", y), ("z", z)):
            if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
                raise TypeError(f"find_cell: {name}: expected an integer, got {type(v).__name__}")
            point.append(int(v))
        p = (point[0], point[1], point[2])
        for k, part in enumerate(self._parts):
            fence = part.fence
            if not fence or p < fence[0] or p > fence[-1]:
                continue
            j = bisect.bisect_right(fence, p, 0, len(fence) - 1) - 1  # the chunk that can hold p
            index = part.arrays[INDEX_CELLS]
            begin = j * part.index_rows
            rows = index.rows(begin, min(begin + part.index_rows, index.shape[0]))
            if tuple(int(v) for v in rows[0]) != fence[j]:
                raise index.fail(f"chunk {j} does not start where the part's fence says")
            lo, hi = 0, len(rows)
            while lo < hi:  # the first row not below p
                mid = (lo + hi) // 2
                r = rows[mid]
                if (int(r[0]), int(r[1]), int(r[2])) < p:
                    lo = mid + 1
                else:
                    hi = mid
            if lo < len(rows) and tuple(int(v) for v in rows[lo]) == p:
                numbers = part.arrays[INDEX_NUMBERS]
                number = int(numbers.rows(begin + lo, begin + lo + 1)[0])
                if not self._meta.first_cell[k] <= number < self._meta.first_cell[k + 1]:
                    raise numbers.fail(f"cell number {number} is not one of part {k}'s")
                return number
        return -1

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
        k = _position("part", "part", k, meta.parts)
        if meta.parts == 1:
            arrays = self._parts[0].arrays
            parts = {c.key: arrays[c.key].rows(0, arrays[c.key].shape[0]) for c in self._cols}
            try:
                return _velmora.TileResult.from_dict(parts)
            except ValueError as e:
                raise StoreError(f"{self._root}: part 0: {e}") from None
        if self._lists is None:
            raise StoreError(
                f"{self._root}: part {k}: a store of {meta.parts} parts gives a part's own tiling by "
                "tiling its lists again, and this store keeps no lists (write them with the store)"
            )
        rows = [self._lists[name].rows(0, n) for name, n in zip(LIST_NAMES, meta.lengths)]
        tile = importlib.import_module("velmora").tile
        result: TileResult = tile(rows[0][meta.bounds[k] : meta.bounds[k + 1]], rows[1], rows[2],
                                  ill_formed="ignore")
        return result


def open_zarr(path: Union[str, os.PathLike[str]]) -> StoredResult:
    """Open a tiling store (``TileResult.to_zarr``, or a tiling in parts) for reading.

    Nothing but the attributes and the chunk files' listing is read: the
    store is checked (format, version, complete, every part written, the
    arrays' descriptions and chunk files against the attributes) and each
    query then reads the few chunks it needs, each checked by its CRC-32.
    The reference's store page describes the layout.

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
        A ValueError naming the path and the part, when the store is no
        tiling store, of a format version this velmora does not read,
        incomplete (not marked complete, or a part not marked written),
        truncated (a chunk missing or shortened) or edited (attributes
        that fail their checksum or disagree, arrays of other shapes or
        types).
    ImportError
        When zarr 2 is not installed.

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
