# SPDX-License-Identifier: MIT
"""The tiling on a Dask cluster (``distributed``).

``tile_parts`` tiles in parts that stay on the workers: the first list is
cut into contiguous parts, each counted and then written under its final
cell numbers on a worker, where it is kept; only the counts' numbering
(done by a task on a worker) and small answers pass through the client. Its
``PartedResult`` answers the queries of a ``velmora.TileResult`` where the
parts lie, gives the cells as a ``dask.array``, writes a Zarr store with
each part written by its own worker (``PartedResult.to_zarr``), and brings
the whole result back only when asked (``PartedResult.gather``). A part is
a function of the lists, so Dask recomputes the parts of a worker that
dies.

``submit`` and ``gather`` are the earlier form: each chunk of the first
list tiled by ``velmora.tile`` on a worker, the results brought back and
joined by ``velmora.join`` on the client. ``tile`` is
``tile_parts(...).gather()``. ``distributed`` (Debian's
``python3-distributed``) is imported only when these functions run.

A result travels as its arrays (``TileResult.as_dict``: int32 points, cell
numbers and positions, int8 lists, int64 offsets), which pickle protocol 5
hands over without copying. Results are large (about 83 bytes per cell).
Where the client can reach the workers, ``direct_to_workers=True`` on the
client (or ``direct=True`` here) fetches them without the scheduler in
between; on one machine or a fast network, Dask's
``distributed.comm.compression: False`` on the client saves packing them
(the reference's benchmarks page says what each costs).

Examples
--------
>>> import velmora, velmora.dask
>>> from distributed import Client, LocalCluster
>>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
...                   dashboard_address="127.0.0.1:0") as cluster:
...     with Client(cluster) as client:
...         parted = velmora.dask.tile_parts(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]])
...         count, wires = parted.cell_count, parted.wires_of(0)
...         futures = velmora.dask.submit(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]])
...         result = velmora.dask.gather(client, futures)
>>> count, wires
(1, [(0, 0), (1, 0), (2, 0)])
>>> result.cells
array([[5, 2, 3]], dtype=int32)
"""

from __future__ import annotations

import importlib
import os
import uuid
import warnings
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, List, Optional, Sequence, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

import velmora
from velmora import _chunks, _queries, _store, _stream
from velmora import _velmora

if TYPE_CHECKING:
    from distributed import Client, Future

_Rows = npt.NDArray[np.integer[Any]]
_Int32Rows = npt.NDArray[np.int32]


def _tile_chunk(first: _Rows, second: _Rows, third: _Rows) -> velmora.TileResult:
    # One worker thread per chunk: Dask runs the chunks in parallel. Rows
    # that are no wires cross nothing; a worker's warning would reach no user.
    return velmora.tile(first, second, third, workers=1, ill_formed="ignore")


def _keep(rows: _Rows) -> _Rows:
    return rows


def submit(
    client: Client,
    first: velmora.WireRows,
    second: velmora.WireRows,
    third: velmora.WireRows,
    *,
    chunks: Optional[SupportsIndex] = None,
) -> List[Future]:
    """Submit the tiling of each chunk of ``first`` to a Dask cluster.

    Cuts ``first`` into ``chunks`` contiguous pieces and submits the
    tiling of each with ``second`` and ``third``, which are sent to the
    cluster once. Nothing is waited for: pass the futures to ``gather``
    (or to ``distributed.progress`` first), or keep them on the workers
    and bring back only what a question needs.

    Parameters
    ----------
    client : distributed.Client
        The client of the cluster that runs the chunks.
    first, second, third : velmora.WireRows
        The wire lists, as ``velmora.tile`` takes them: integer arrays of
        shape (n, 3), one wire (x, y, z) per row.
    chunks : int, optional
        How many pieces ``first`` is cut into; by default three per worker
        of the client, never more than ``first`` has wires.

    Returns
    -------
    list of distributed.Future
        One future per chunk, in chunk order, each resolving to the
        ``velmora.TileResult`` of its chunk.

    Raises
    ------
    TypeError
        When a list is not an integer array, or ``chunks`` not an integer,
        before anything is submitted.
    ValueError
        When a list is not of shape (n, 3), before anything is submitted.
    OverflowError
        From the chunk (through ``gather``) whose values lie outside the
        signed 32-bit range.

    See Also
    --------
    gather : Brings the chunks' results back and joins them.
    tile : Both in one call.

    Examples
    --------
    >>> import velmora.dask
    >>> from distributed import Client, LocalCluster
    >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
    ...                   dashboard_address="127.0.0.1:0") as cluster:
    ...     with Client(cluster) as client:
    ...         futures = velmora.dask.submit(client, [[0, 1, 1], [0, 2, 1]], [[3, 0, 1]], [],
    ...                                       chunks=2)
    ...         results = client.gather(futures)
    >>> [r.cells.tolist() for r in results]
    [[[3, 1, 1]], [[3, 2, 1]]]
    """
    # Shape and dtype here; each chunk checks its own values' range.
    rows = [velmora._shaped(n, v)
            for n, v in (("first", first), ("second", second), ("third", third))]
    if chunks is None:
        workers = client.scheduler_info().get("workers", {})  # type: ignore[no-untyped-call]
        chunks = 3 * max(1, len(workers))
    chunks = max(1, min(velmora._integer("chunks", chunks), max(1, len(rows[0]))))
    # The second and third lists go to the cluster once, as the result of a
    # task that holds them: the chunks depend on it, and unlike scattered
    # data it is recomputed if the worker holding it dies.
    # (distributed's Client methods carry no annotations)
    shared = [client.submit(_keep, rows[k], pure=False) for k in (1, 2)]  # type: ignore[no-untyped-call]
    n = len(rows[0])
    bounds = [n * k // chunks for k in range(chunks + 1)]
    return [
        client.submit(  # type: ignore[no-untyped-call]
            _tile_chunk, rows[0][a:b], shared[0], shared[1], pure=False
        )
        for a, b in zip(bounds, bounds[1:])
    ]


def gather(
    client: Client, futures: Iterable[Future], *, direct: Optional[bool] = None
) -> velmora.TileResult:
    """Bring the chunk results of ``submit`` back and join them in order.

    Each result is fetched as soon as its chunk is done, so that moving the
    results overlaps the chunks still running; the join is
    ``velmora.join``, on every core of the client.

    Parameters
    ----------
    client : distributed.Client
        The client that submitted the chunks.
    futures : iterable of distributed.Future
        The futures of ``submit``, in chunk order.
    direct : bool, optional
        Passed to ``client.gather``: True fetches from the workers without
        the scheduler in between, much faster for results this large
        wherever the client can reach the workers; None takes the client's
        setting.

    Returns
    -------
    velmora.TileResult
        The tiling of the whole first list, equal in every part to
        ``velmora.tile`` on one machine.

    Raises
    ------
    Exception
        The error of the first chunk found failed; nothing is joined.
    ValueError
        From ``velmora.join`` when the chunks' partner lists differ.

    See Also
    --------
    submit : Submits the chunks.
    velmora.join : The join of results made anywhere.

    Examples
    --------
    >>> import velmora, velmora.dask
    >>> from distributed import Client, LocalCluster
    >>> first, second = [[0, 1, 1], [0, 2, 1]], [[3, 0, 1], [4, 0, 1]]
    >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
    ...                   dashboard_address="127.0.0.1:0") as cluster:
    ...     with Client(cluster) as client:
    ...         futures = velmora.dask.submit(client, first, second, [])
    ...         result = velmora.dask.gather(client, futures)
    >>> result.cells.tolist() == velmora.tile(first, second, []).cells.tolist()
    True
    >>> result.cells.tolist()
    [[3, 1, 1], [4, 1, 1], [3, 2, 1], [4, 2, 1]]
    """
    from distributed import as_completed

    futures = list(futures)
    positions: Dict[str, List[int]] = {}
    for k, future in enumerate(futures):
        positions.setdefault(future.key, []).append(k)
    results: Dict[int, velmora.TileResult] = {}
    for future in as_completed(futures):  # type: ignore[no-untyped-call]
        result = client.gather(future, direct=direct)  # type: ignore[no-untyped-call]
        for k in positions[future.key]:
            results[k] = result
    return velmora.join(results[k] for k in range(len(futures)))


# -- Parts kept on the workers -------------------------------------------------
# The tasks below run on the workers; each is a module-level function, so
# that Dask sends it by name. The compiled steps release the GIL.

_LISTS = _store.LIST_NAMES

#: Parts per worker thread by default.
_PARTS_PER_THREAD = 4


def _plan(lists: Tuple[_Int32Rows, _Int32Rows, _Int32Rows], parts: int) -> Any:
    return _velmora._Plan(lists[0], lists[1], lists[2], parts)


def _count_part(plan: Any, k: int) -> Any:
    return _velmora._count(plan, k)


def _counts_of(counted: Any) -> Any:
    return counted.counts


def _number_parts(plan: Any, counts: List[Any]) -> Any:
    return _velmora._number(plan, counts)


def _brief_of(counted: Any) -> Any:
    return counted.counts.brief()


def _number_writers(plan: Any, counts: List[Any]) -> Any:
    return _velmora._number_writers(plan, counts)


def _write_part(plan: Any, counted: Any, numbers: Any) -> Any:
    return _velmora._write(plan, counted, numbers)


def _summary(plan: Any, numbers: Any) -> Tuple[List[int], Tuple[int, int, int], List[int], List[int]]:
    return plan.bounds, plan.lengths, numbers.first_cell, numbers.first_cell_wire


def _holders(numbers: Any, list_: int, cells: bool, i: int) -> List[int]:
    holders: List[int] = numbers.holders(list_, cells, i)
    return holders


def _segments_in(written: Any, asks: List[Tuple[str, str, int]]) -> List[npt.NDArray[Any]]:
    arrays = written.arrays()
    return [_queries.segment(arrays, values, offsets, row) for values, offsets, row in asks]


def _columns_in(written: Any, names: List[str]) -> Dict[str, npt.NDArray[Any]]:
    arrays = written.arrays()
    return {name: arrays[name] for name in names}


def _index_in(written: Any) -> Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]:
    """The part's cells sorted by (x, y, z), and their numbers: kept beside
    the part for find_cell."""
    return _store._index_of(written.arrays()["cells"], int(written.first_cell))


def _ends_of(index: Tuple[npt.NDArray[np.int32], Any]) -> Optional[Tuple[Tuple[int, ...], Tuple[int, ...]]]:
    cells = index[0]
    if not len(cells):
        return None
    return tuple(int(v) for v in cells[0]), tuple(int(v) for v in cells[-1])


def _find_in(index: Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]], p: Tuple[int, int, int]) -> int:
    row = _queries.sorted_row(index[0], p)
    return -1 if row < 0 else int(index[1][row])


def _cells_block(written: Any) -> npt.NDArray[np.int32]:
    cells: npt.NDArray[np.int32] = written.arrays()["cells"]
    return cells


def _store_part(path: str, written: Any) -> None:
    _store.write_part(path, written.part, written.arrays())


def _store_lists(path: str, plan: Any) -> None:
    _store.write_lists(path, *plan.rows())


def _plan_gathering(path: str, pieces: int, stored: List[Any]) -> Dict[str, Any]:
    """`_store.gather_plan`, once every part in `stored` is stored."""
    return _store.gather_plan(path, pieces)


def _for_finish(record: Dict[str, Any]) -> Dict[str, Any]:
    """What `_store.finish` reads of a plan of gathering: its parts'
    checksums and its pieces stay on the workers."""
    return {key: value for key, value in record.items() if key not in ("parts", "pieces")}


def _gathering_tasks(key: Callable[..., str], work: Any, stored: List[Any], pieces: int) -> Dict[str, Any]:
    """The tasks that gather the rows of the partner lists that lie in many
    parts, once every part is `stored`: the plan, then its pieces, each on
    any worker, and the plan's brief for `finish`."""
    tasks: Dict[str, Any] = {key("_gather_plan"): (_plan_gathering, work, pieces, stored),
                             key("_for_finish"): (_for_finish, key("_gather_plan"))}
    for i in range(pieces):
        tasks[key("_gather_piece", i)] = (_store.gather_piece, work, key("_gather_plan"), i)
    return tasks


def _finish_gathered(client: Client, work: str, brief: Future, pieces: List[Future]) -> None:
    written = client.gather(pieces)  # type: ignore[no-untyped-call]
    _store.finish(work, (brief.result(), written))  # type: ignore[no-untyped-call]


def _threads_of(client: Client) -> int:
    """The worker threads of the cluster: how many pieces to gather in."""
    return _threads_in(client.scheduler_info())  # type: ignore[no-untyped-call]


def _threads_in(info: Dict[str, Any]) -> int:
    """The worker threads that the client's scheduler_info() `info` counts,
    at least 1."""
    return max(1, sum(int(w.get("nthreads", 1)) for w in info.get("workers", {}).values()))


def _raise_failed(futures: Iterable[Future]) -> None:
    """Waits for `futures` and raises the error of the first that failed,
    in their order."""
    from distributed import wait

    futures = list(futures)
    wait(futures)  # type: ignore[no-untyped-call]
    for future in futures:
        if future.status == "error":
            future.result()  # type: ignore[no-untyped-call]  # raises its error


class _PartedReader(_queries.Reader):
    """The parts on the workers as the queries read them: each question a
    task beside each part it needs, only the answers brought back. Each
    part's sorted cells are made beside it on the first find_cell and
    kept there, their first and last rows on the client."""

    def __init__(self, result: PartedResult):
        self._result = result
        n = result._lengths
        self.lengths = (n[0], n[1], n[2])
        self.bounds = result._bounds
        self.first_cell = result._first_cell
        self._indexes: Optional[List[Future]] = None
        self._ends: List[Optional[Tuple[Tuple[int, ...], Tuple[int, ...]]]] = []

    def holders(self, l: int, cells: bool, i: int) -> Sequence[int]:
        if l == 0:
            return super().holders(l, cells, i)
        r = self._result
        holders: List[int] = r._client.submit(_holders, r._numbers, l, cells, i, pure=False).result()  # type: ignore[no-untyped-call]
        return holders

    def segments(self, asks: Sequence[_queries.Ask]) -> List[npt.NDArray[Any]]:
        r = self._result
        by_part: Dict[int, List[int]] = {}
        for n, ask in enumerate(asks):
            by_part.setdefault(ask[0], []).append(n)
        futures = [r._client.submit(_segments_in, r._parts[k], [asks[n][1:] for n in ns], pure=False)  # type: ignore[no-untyped-call]
                   for k, ns in by_part.items()]
        out: List[npt.NDArray[Any]] = [np.zeros(0)] * len(asks)
        for ns, answers in zip(by_part.values(), r._client.gather(futures)):  # type: ignore[no-untyped-call]
            for n, answer in zip(ns, answers):
                out[n] = answer
        return out

    def part_columns(self, k: int, names: Sequence[str]) -> Dict[str, npt.NDArray[Any]]:
        r = self._result
        columns: Dict[str, npt.NDArray[Any]] = r._client.submit(  # type: ignore[no-untyped-call]
            _columns_in, r._parts[k], list(names), pure=False).result()
        return columns

    def find(self, p: Tuple[int, int, int]) -> int:
        client = self._result._client
        if self._indexes is None:
            indexes = [client.submit(_index_in, part, pure=False) for part in self._result._parts]  # type: ignore[no-untyped-call]
            self._ends = client.gather([client.submit(_ends_of, i, pure=False) for i in indexes])  # type: ignore[no-untyped-call]
            self._indexes = indexes
        holding = [index for index, ends in zip(self._indexes, self._ends)
                   if ends is not None and ends[0] <= p <= ends[1]]
        found = client.gather([client.submit(_find_in, index, p, pure=False) for index in holding])  # type: ignore[no-untyped-call]
        return int(max(found, default=-1))


class PartedResult(_queries.ResultMethods):
    """A tiling whose parts stay on the workers of a Dask cluster.

    Made by ``tile_parts``. Part k holds the first-list positions
    ``bounds[k]`` to ``bounds[k + 1]`` and the cells numbered
    ``first_cell[k]`` to ``first_cell[k + 1]``, each written under its
    final numbers: together they are, in every part, the result of
    ``velmora.tile`` on one machine. The queries are those of
    ``velmora.TileResult`` and its lists, each computed on the workers that
    hold the parts it needs, only its answer brought to the client. The
    parts stay on the cluster as long as this object (or a future of
    ``parts``) lives; a part lost with its worker is computed again.

    Parameters
    ----------
    client : distributed.Client
        The client of the cluster that holds the parts.
    plan, numbers : distributed.Future
        The futures of the plan of the parts and of their numbering.
    parts : list of distributed.Future
        The futures of the written parts, in part order.
    summary : tuple
        The bounds, the list lengths, and the parts' first cell numbers and
        first cell-wire entries (parts + 1 each), as ``tile_parts`` has
        them from the cluster.
    lists_digest : str, optional
        The digest of the lists (``velmora._store.lists_digest``) that a
        store written by ``to_zarr`` records.

    See Also
    --------
    tile_parts : Makes one; this class is not made directly.
    velmora.TileResult : The same result in one process.

    Examples
    --------
    >>> import velmora.dask
    >>> from distributed import Client, LocalCluster
    >>> first, second = [[0, 1, 1], [0, 2, 1]], [[3, 0, 1], [4, 0, 1]]
    >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
    ...                   dashboard_address="127.0.0.1:0") as cluster:
    ...     with Client(cluster) as client:
    ...         parted = velmora.dask.tile_parts(client, first, second, [], parts=2)
    ...         answers = (parted.bounds, parted.cell_count, parted.cells.compute().tolist(),
    ...                    parted.points_of("second", 0).tolist(), parted.find_cell(4, 2, 1))
    >>> answers
    ([0, 1, 2], 4, [[3, 1, 1], [4, 1, 1], [3, 2, 1], [4, 2, 1]], [[3, 1, 1], [3, 2, 1]], 3)
    """

    def __init__(
        self,
        client: Client,
        plan: Future,
        numbers: Future,
        parts: List[Future],
        summary: Tuple[List[int], Tuple[int, int, int], List[int], List[int]],
        lists_digest: Optional[str] = None,
    ) -> None:
        self._client = client
        self._lists_digest = lists_digest
        self._plan = plan
        self._numbers = numbers
        self._parts = list(parts)
        self._bounds, self._lengths, self._first_cell, self._first_cell_wire = (
            list(summary[0]),
            tuple(summary[1]),
            list(summary[2]),
            list(summary[3]),
        )
        self._queries = _PartedReader(self)

    def _reader(self) -> _PartedReader:
        return self._queries

    @property
    def parts(self) -> List[Future]:
        """The futures of the written parts, in first-list order.

        Each resolves to the part's private form, which only this module and
        the store read; pass them to Dask to keep the parts alive or to wait
        for them.
        """
        return list(self._parts)

    @property
    def bounds(self) -> List[int]:
        """The first-list positions where the parts start, then its length.

        Part k holds positions ``bounds[k]`` to ``bounds[k + 1] - 1`` of the
        first list.
        """
        return list(self._bounds)

    @property
    def cell_count(self) -> int:
        """The number of cells of the whole result."""
        return self._first_cell[-1]

    @property
    def cells(self) -> Any:
        """The cells as a ``dask.array``: shape (n, 3), int32, a block per part.

        Row k is the point of cell k, as ``velmora.TileResult.cells`` has
        it. Computing it brings the cells to the client; its blocks can be
        worked on where they lie.
        """
        # (dask exports these names without declaring them to mypy)
        delayed: Any = importlib.import_module("dask").delayed
        da: Any = importlib.import_module("dask.array")
        blocks = [
            da.from_delayed(delayed(_cells_block)(part), shape=(b - a, 3), dtype=np.int32)
            for part, a, b in zip(self._parts, self._first_cell, self._first_cell[1:])
        ]
        return da.concatenate(blocks, axis=0)

    def points_of(self, list: Union[int, str], i: SupportsIndex) -> npt.NDArray[np.int32]:
        """Return the crossing points of wire ``i`` of one list.

        The same as ``velmora.TileResult``'s ``first.points_of(i)`` (and
        ``second``, ``third``): the wire's points in the order found, from
        the parts that hold a segment of them.

        Parameters
        ----------
        list : {0, 1, 2, "first", "second", "third"}
            The list.
        i : int
            The wire's position in the list; negative counts from its end.

        Returns
        -------
        numpy.ndarray
            Int32, shape (k, 3): the points ``(x, y, z)``.

        Raises
        ------
        IndexError
            When ``i`` (or an integer ``list``) is out of range.
        TypeError
            When ``i`` is not an integer.
        ValueError
            When ``list`` names no list.

        See Also
        --------
        cells_of : The cells of the wire.

        Examples
        --------
        >>> import velmora.dask
        >>> from distributed import Client, LocalCluster
        >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
        ...                   dashboard_address="127.0.0.1:0") as cluster:
        ...     with Client(cluster) as client:
        ...         parted = velmora.dask.tile_parts(client, [[0, 1, 1], [0, 2, 1]], [[3, 0, 1]], [])
        ...         points = parted.points_of(1, 0)
        >>> points
        array([[3, 1, 1],
               [3, 2, 1]], dtype=int32)
        """
        return _queries.row_of(self._queries, "points_of", list, i, False)

    def cells_of(self, list: Union[int, str], i: SupportsIndex) -> npt.NDArray[np.int32]:
        """Return the numbers of the distinct cells of wire ``i`` of one list.

        The same as ``velmora.TileResult``'s ``first.cells_of(i)`` (and
        ``second``, ``third``), in the order found.

        Parameters
        ----------
        list : {0, 1, 2, "first", "second", "third"}
            The list.
        i : int
            The wire's position in the list; negative counts from its end.

        Returns
        -------
        numpy.ndarray
            Int32, shape (k,): cell numbers.

        Raises
        ------
        IndexError
            When ``i`` (or an integer ``list``) is out of range.
        TypeError
            When ``i`` is not an integer.
        ValueError
            When ``list`` names no list.

        See Also
        --------
        points_of : The points of the wire.

        Examples
        --------
        >>> import velmora.dask
        >>> from distributed import Client, LocalCluster
        >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
        ...                   dashboard_address="127.0.0.1:0") as cluster:
        ...     with Client(cluster) as client:
        ...         parted = velmora.dask.tile_parts(client, [[0, 1, 1], [0, 2, 1]], [[3, 0, 1]], [])
        ...         cells = parted.cells_of("second", -1)
        >>> cells
        array([0, 1], dtype=int32)
        """
        return _queries.row_of(self._queries, "cells_of", list, i, True)

    def wires_of(self, k: SupportsIndex) -> List[Tuple[int, int]]:
        """Return the distinct wires that cross in cell ``k``.

        The same as ``velmora.TileResult.wires_of``, read from the part
        that holds the cell.

        Parameters
        ----------
        k : int
            The cell number; negative counts from the last.

        Returns
        -------
        list of tuple of int
            ``(list, position)`` per wire, list 0, 1, 2 for first, second,
            third, in the order found.

        Raises
        ------
        IndexError
            When ``k`` is out of range.
        TypeError
            When ``k`` is not an integer.

        See Also
        --------
        find_cell : The number of the cell at a point.

        Examples
        --------
        >>> import velmora.dask
        >>> from distributed import Client, LocalCluster
        >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
        ...                   dashboard_address="127.0.0.1:0") as cluster:
        ...     with Client(cluster) as client:
        ...         parted = velmora.dask.tile_parts(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]])
        ...         wires = parted.wires_of(0)
        >>> wires
        [(0, 0), (1, 0), (2, 0)]
        """
        return _queries.wires_of(self._queries, k)

    def find_cell(self, x: SupportsIndex, y: SupportsIndex, z: SupportsIndex) -> int:
        """Return the number of the cell at point ``(x, y, z)``, or -1.

        Every part whose sorted cells span the point looks among them at
        once, by binary search, beside the part (the first call sorts each
        part's cells on its worker, and they are kept there); a point where
        no wires cross, also one outside the signed 32-bit range, has no
        cell.

        Parameters
        ----------
        x, y, z : int
            The point.

        Returns
        -------
        int
            The cell number, row of ``cells``; -1 when there is none.

        Raises
        ------
        TypeError
            When a coordinate is not an integer.

        See Also
        --------
        wires_of : The wires of a cell.

        Examples
        --------
        >>> import velmora.dask
        >>> from distributed import Client, LocalCluster
        >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
        ...                   dashboard_address="127.0.0.1:0") as cluster:
        ...     with Client(cluster) as client:
        ...         parted = velmora.dask.tile_parts(client, [[0, 1, 1], [0, 2, 1]], [[3, 0, 1]], [])
        ...         found = parted.find_cell(3, 2, 1), parted.find_cell(3, 3, 1)
        >>> found
        (1, -1)
        """
        return _queries.find_cell(self._queries, x, y, z)

    def gather(self, *, direct: Optional[bool] = None) -> velmora.TileResult:
        """Bring every part to the client and concatenate them.

        The result equals ``velmora.tile`` on one machine in every part. It
        needs the whole result's memory on the client, and about as much
        again while the parts are concatenated: for lattices that one
        machine holds.

        Parameters
        ----------
        direct : bool, optional
            Passed to ``client.gather``: True fetches from the workers
            without the scheduler in between; None takes the client's
            setting.

        Returns
        -------
        velmora.TileResult
            The whole result.

        Raises
        ------
        Exception
            The error of a part that could not be computed again.

        See Also
        --------
        to_zarr : Writes the parts where they lie, without gathering.

        Examples
        --------
        >>> import velmora, velmora.dask
        >>> from distributed import Client, LocalCluster
        >>> first, second = [[0, 1, 1], [0, 2, 1]], [[3, 0, 1], [4, 0, 1]]
        >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
        ...                   dashboard_address="127.0.0.1:0") as cluster:
        ...     with Client(cluster) as client:
        ...         result = velmora.dask.tile_parts(client, first, second, [], parts=2).gather()
        >>> result.cells.tolist() == velmora.tile(first, second, []).cells.tolist()
        True
        """
        client = self._client
        plan, numbers = client.gather([self._plan, self._numbers], direct=direct)  # type: ignore[no-untyped-call]
        written = client.gather(self._parts, direct=direct)  # type: ignore[no-untyped-call]
        result: velmora.TileResult = _velmora._concatenate(plan, numbers, written)
        return result

    def to_zarr(self, path: Union[str, os.PathLike[str]], *,
                compressor: Optional[str] = _chunks.DEFAULT_COMPRESSOR,
                overwrite: bool = False) -> None:
        """Write the result to a Zarr store, each part by the worker that holds it.

        The store is begun beside ``path`` by the client with the
        result's description (its parts, bounds, cell count, list lengths,
        the parts' first numbers and a digest of the lists); then a task
        beside each part writes it and only that metadata passes through
        the client. Once every part is written, the store is marked
        complete and renamed to ``path``, so that a reader there finds what
        was there before or the whole new store; ``velmora.open_zarr``
        reads it. ``path`` must name the same directory for the client and
        every worker: a local path on one machine, a shared file system
        otherwise.

        Parameters
        ----------
        path : str or os.PathLike
            The store's directory, taken as an absolute path: missing or
            empty, or with `overwrite` a tiling store.
        compressor : str, optional
            One of ``velmora.COMPRESSORS`` ("zstd", the default, or
            "lz4"), or None to store each chunk as it is.
        overwrite : bool
            Whether to replace a complete tiling store at ``path``; nothing
            else is ever replaced.

        Raises
        ------
        FileExistsError
            When ``path`` is taken (see ``TileResult.to_zarr``), before any
            part is written.
        Exception
            The error of the first part that could not be written, in part
            order; nothing is then left at ``path`` or beside it.

        See Also
        --------
        velmora.open_zarr : Reads the store lazily.
        gather : Brings the whole result to the client instead.

        Examples
        --------
        >>> import os, tempfile, velmora, velmora.dask
        >>> from distributed import Client, LocalCluster
        >>> path = os.path.join(tempfile.mkdtemp(), "tiling.zarr")
        >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
        ...                   dashboard_address="127.0.0.1:0") as cluster:
        ...     with Client(cluster) as client:
        ...         velmora.dask.tile_parts(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]]).to_zarr(path)
        >>> velmora.open_zarr(path).find_cell(5, 2, 3)
        0
        """
        where = os.path.abspath(_store._root(path, "to_zarr"))
        work = _store.create(
            where,
            {
                "parts": len(self._parts),
                "bounds": list(self._bounds),
                "cell_count": self.cell_count,
                "list_lengths": list(self._lengths),
                "first_cell": list(self._first_cell),
                "first_cell_wire": list(self._first_cell_wire),
                "lists_digest": self._lists_digest,
            },
            compressor=compressor,
            overwrite=overwrite,
        )
        try:
            client = self._client
            tasks = [client.submit(_store_part, work, part, pure=False) for part in self._parts]  # type: ignore[no-untyped-call]
            key = _keys(uuid.uuid4().hex)
            graph = _gathering_tasks(key, work, tasks, _threads_of(client))
            pieces = [key("_gather_piece", i) for i in range(len(graph) - 2)]
            gathering = client.get(graph, [key("_for_finish"), *pieces], sync=False)  # type: ignore[no-untyped-call]
            tasks.append(client.submit(_store_lists, work, self._plan, pure=False))  # type: ignore[no-untyped-call]
            _raise_failed(tasks + gathering)
            _finish_gathered(client, work, gathering[0], gathering[1:])
        except BaseException:
            _store.abandon(work)
            raise

    def __repr__(self) -> str:
        return (
            f"PartedResult({len(self._parts)} parts, {self.cell_count} cells; wires "
            f"{self._lengths[0]}, {self._lengths[1]}, {self._lengths[2]})"
        )


def _keys(token: str) -> Callable[..., str]:
    def key(step: str, k: Optional[int] = None) -> str:
        return f"{step}-{token}" if k is None else f"{step}-{token}-{k}"

    return key


def _counted_graph(key: Callable[..., str], rows: List[_Int32Rows], count: int,
                   workers: List[Optional[str]], keep: bool = True,
                   ) -> Tuple[Dict[str, Any], Dict[str, Any], Dict[str, Any]]:
    """The layers that plan and count every part and number the writers:
    (layers, their dependencies, the tasks of the layer after them). With
    `keep`, each counted part is kept for its writer (``_count_part``);
    without, only its brief counts (``_brief_of``) and its writer counts
    it again."""
    from dask.highlevelgraph import MaterializedLayer

    # Each worker builds the plan from the lists, which its plan's task
    # carries (so that Dask can always compute it again; part of the graph
    # on purpose: no large-object warning), at once, rather than waiting
    # for one plan and rebuilding it from its pickle: part k is counted
    # beside plan k mod workers, which any worker may take over.
    layers: Dict[str, Any] = {}
    dependencies: Dict[str, Any] = {}
    places = len(workers)
    for j, worker in enumerate(workers):
        tasks: Dict[str, Any] = {key("_plan", j): (_plan, tuple(rows), count)}
        for k in range(j, count, places):
            if keep:
                tasks[key("_count_part", k)] = (_count_part, key("_plan", j), k)
            else:
                tasks[key("_brief_of", k)] = (_brief_count, key("_plan", j), k)
        near = {} if worker is None else {"workers": [worker], "allow_other_workers": True}
        layers[key("place", j)] = MaterializedLayer(tasks, annotations=near)
        dependencies[key("place", j)] = set()
    # The writers read only the parts' first numbers and shared cells,
    # numbered from the counts' totals and shared cells (small whatever the
    # lists).
    rest: Dict[str, Any] = {}
    for k in range(count if keep else 0):
        rest[key("_brief_of", k)] = (_brief_of, key("_count_part", k))
    rest[key("_number_writers")] = (_number_writers, key("_plan", 0),
                                    [key("_brief_of", k) for k in range(count)])
    dependencies[key("rest")] = {key("place", j) for j in range(places)}
    return layers, dependencies, rest


def _send(client: Client, layers: Dict[str, Any], dependencies: Dict[str, Any],
          wanted: List[str]) -> List[Future]:
    from dask.highlevelgraph import HighLevelGraph

    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Large object of size", category=UserWarning)
        futures: List[Future] = client.get(HighLevelGraph(layers, dependencies), wanted, sync=False)  # type: ignore[no-untyped-call]
    return futures


def _beside_plans(key: Callable[..., str], layers: Dict[str, Any], dependencies: Dict[str, Any],
                  workers: List[Optional[str]], count: int, step: str,
                  task: Callable[[int, int], Any]) -> None:
    """Adds the tasks `step` of every part k, `task(j, k)`, each beside the
    plan j that counted it, where its counted part lies: a plan carries the
    lists, and a task that fetches one from a worker that has died can be
    left waiting for ever by this version of Dask."""
    from dask.highlevelgraph import MaterializedLayer

    places = len(workers)
    for j, worker in enumerate(workers):
        tasks = {key(step, k): task(j, k) for k in range(j, count, places)}
        near = {} if worker is None else {"workers": [worker], "allow_other_workers": True}
        layers[key(step, j) + "-layer"] = MaterializedLayer(tasks, annotations=near)
        dependencies[key(step, j) + "-layer"] = {key("place", j), key("rest")}


def _submit_parts(client: Client, rows: List[_Int32Rows], count: int,
                  workers: List[Optional[str]]) -> Tuple[Future, Future, List[Future], Future]:
    """The tasks of `tile_parts`, sent as one graph: (plan, numbers, written
    parts, summary)."""
    from dask.highlevelgraph import MaterializedLayer

    key = _keys(uuid.uuid4().hex)
    layers, dependencies, rest = _counted_graph(key, rows, count, workers)
    # The numbering by position, for the readers and gather, is made beside
    # the writes and stays on its worker.
    for k in range(count):
        rest[key("_counts_of", k)] = (_counts_of, key("_count_part", k))
    _beside_plans(key, layers, dependencies, workers, count, "_write_part",
                  lambda j, k: (_write_part, key("_plan", j), key("_count_part", k), key("_number_writers")))
    rest[key("_number_parts")] = (_number_parts, key("_plan", 0),
                                  [key("_counts_of", k) for k in range(count)])
    rest[key("_summary")] = (_summary, key("_plan", 0), key("_number_writers"))
    layers[key("rest")] = MaterializedLayer(rest)
    wanted = [key("_plan", 0), key("_number_parts"), *(key("_write_part", k) for k in range(count)),
              key("_summary")]
    futures = _send(client, layers, dependencies, wanted)
    return futures[0], futures[1], list(futures[2:-1]), futures[-1]


def _begin_store(path: str, token: str, plan: Any, numbers: Any, compressor: Optional[str],
                 overwrite: bool, digest: str) -> str:
    return _store.create(path, {
        "bounds": plan.bounds,
        "cell_count": numbers.cell_count,
        "list_lengths": list(plan.lengths),
        "first_cell": numbers.first_cell,
        "first_cell_wire": numbers.first_cell_wire,
        "lists_digest": digest,
    }, compressor=compressor, overwrite=overwrite, token=token)


def _brief_count(plan: Any, k: int) -> Any:
    return _velmora._count(plan, k).counts.brief()


def _store_counted(work: str, plan: Any, k: int, numbers: Any) -> Dict[str, int]:
    """Part k counted again, written and stored: all a worker holds of it."""
    written = _velmora._write(plan, _velmora._count(plan, k), numbers)
    return _store.write_part(work, k, written.arrays())


def _submit_streamed(client: Client, rows: List[_Int32Rows], count: int, workers: List[Optional[str]],
                     path: str, compressor: Optional[str], overwrite: bool,
                     pieces: int) -> Tuple[str, List[Future]]:
    """The tasks of `tile_to_zarr`, sent as one graph: each part counted and
    only its brief counts kept, the store begun on a worker once the parts
    are numbered, each part counted again, written and stored by a worker
    near its plan, the lists stored, the partner rows that lie in many
    parts gathered in `pieces` pieces. Returns the directory being written
    and the futures of the stores (which answer sizes), of the lists, of
    the plan's brief for `finish` and of the pieces."""
    from dask.highlevelgraph import MaterializedLayer

    token = uuid.uuid4().hex
    key = _keys(token)
    layers, dependencies, rest = _counted_graph(key, rows, count, workers, keep=False)
    rest[key("_begin_store")] = (_begin_store, path, token[:12], key("_plan", 0), key("_number_writers"),
                                 compressor, overwrite, _store.lists_digest(*rows))
    rest[key("_store_lists")] = (_store_lists, key("_begin_store"), key("_plan", 0))
    layers[key("rest")] = MaterializedLayer(rest)
    _beside_plans(key, layers, dependencies, workers, count, "_store_counted",
                  lambda j, k: (_store_counted, key("_begin_store"), key("_plan", j), k,
                                key("_number_writers")))
    stored = [key("_store_counted", k) for k in range(count)]
    layers[key("gather")] = MaterializedLayer(_gathering_tasks(key, key("_begin_store"), stored, pieces))
    dependencies[key("gather")] = {key("rest")} | {
        key("_store_counted", j) + "-layer" for j in range(len(workers))}
    wanted = stored + [key("_store_lists"), key("_for_finish")] + [key("_gather_piece", i) for i in range(pieces)]
    return _store.working_dir(path, token[:12]), _send(client, layers, dependencies, wanted)


def _default_parts(info: Dict[str, Any]) -> int:
    """Four parts per worker thread of the cluster (`info`: the client's
    scheduler_info())."""
    return _PARTS_PER_THREAD * _threads_in(info)


def _parts_of(call: str, client: Client, first: object, second: object, third: object,
              parts: Optional[SupportsIndex], streamed: bool = False,
              ) -> Tuple[List[_Int32Rows], int, List[Optional[str]]]:
    """The lists as int32 rows, the parts they are cut into and the workers
    that plan them, checked before anything is submitted. By default four
    parts per worker thread; `streamed`, as many as keep a part of a
    lattice within a few hundred MB (``velmora.tile_to_zarr``'s default)."""
    # Every list's shape first, then their values, as submit's chunks did.
    named = [(n, velmora._shaped(n, v, call))
             for n, v in (("first", first), ("second", second), ("third", third))]
    rows = [velmora._rows(n, v, call) for n, v in named]
    info = client.scheduler_info()  # type: ignore[no-untyped-call]
    if parts is None:
        count = _default_parts(info)
        if streamed:
            count = _stream._default_parts(len(rows[0]), len(rows[1]), len(rows[2]), count // _PARTS_PER_THREAD)
    else:
        count = velmora._integer("parts", parts)
        if count < 1:
            raise ValueError(f"parts: expected at least 1, got {count}")
    count = min(count, max(1, len(rows[0])))
    workers: List[Optional[str]] = list(sorted(info.get("workers", {})))[:count]
    return rows, count, workers


def tile_parts(
    client: Client,
    first: velmora.WireRows,
    second: velmora.WireRows,
    third: velmora.WireRows,
    *,
    parts: Optional[SupportsIndex] = None,
) -> PartedResult:
    """Tile on a Dask cluster, in parts that stay on the workers.

    The lists are sent to each worker once, with the task that builds the
    plan of the parts there (which Dask can compute again).
    Each part, a contiguous range of ``first`` probed against the whole
    ``second`` and ``third``, is counted on a worker; a task on a worker
    numbers all parts from their counts; each part is then written under
    its final numbers on the worker that counted it and kept there. The client holds only futures
    and small answers (the bounds, the parts' first cell numbers).
    Returns once every part is written.

    Rows that are not wires cross nothing, as ``velmora.tile`` with
    ``ill_formed="ignore"`` takes them (nothing is warned here).

    Parameters
    ----------
    client : distributed.Client
        The client of the cluster that runs the parts.
    first, second, third : velmora.WireRows
        The wire lists, as ``velmora.tile`` takes them: integer arrays of
        shape (n, 3), one wire (x, y, z) per row.
    parts : int, optional
        How many parts ``first`` is cut into, never more than it has wires;
        by default four per worker thread of the cluster, so that each
        worker holds several and a part of a lattice of side 512 (134
        million cells, about 83 bytes each in all) on four workers takes
        about 0.7 GB.

    Returns
    -------
    PartedResult
        The parts on the workers, with the result's queries.

    Raises
    ------
    TypeError
        When a list is not an integer array, or ``parts`` not an integer,
        before anything is submitted.
    ValueError
        When a list is not of shape (n, 3), or ``parts`` is below 1, before
        anything is submitted.
    OverflowError
        When a value lies outside the signed 32-bit range, before anything
        is submitted.
    Exception
        The error of a part that fails (MemoryError when a worker runs out
        of storage, for one), raised once every part has ended.

    See Also
    --------
    tile : The same, gathered into one ``velmora.TileResult``.
    velmora.tile : The tiling in one process.

    Examples
    --------
    >>> import velmora.dask
    >>> from distributed import Client, LocalCluster
    >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
    ...                   dashboard_address="127.0.0.1:0") as cluster:
    ...     with Client(cluster) as client:
    ...         parted = velmora.dask.tile_parts(client, [[0, 1, 1], [0, 2, 1]], [[3, 0, 1]], [],
    ...                                          parts=2)
    ...         shown = repr(parted), parted.bounds
    >>> shown
    ('PartedResult(2 parts, 2 cells; wires 2, 1, 0)', [0, 1, 2])
    """
    rows, count, workers = _parts_of("velmora.dask.tile_parts", client, first, second, third, parts)
    # distributed records the source of the code around a submit for its
    # dashboard, reading and tokenising this module's source: not here.
    import dask.config

    with dask.config.set({"distributed.diagnostics.computations.ignore-modules": [".*"]}):
        plan, numbers, written, summary = _submit_parts(client, rows, count, workers or [None])
    _raise_failed(written + [summary, numbers])
    return PartedResult(client, plan, numbers, written, summary.result(),  # type: ignore[no-untyped-call]
                        _store.lists_digest(*rows))


def tile_to_zarr(
    client: Client,
    first: velmora.WireRows,
    second: velmora.WireRows,
    third: velmora.WireRows,
    path: Union[str, os.PathLike[str]],
    *,
    parts: Optional[SupportsIndex] = None,
    compressor: Optional[str] = _chunks.DEFAULT_COMPRESSOR,
    overwrite: bool = False,
) -> velmora.StoredResult:
    """Tile on a Dask cluster straight into a store: each part stored by its worker, then dropped.

    One graph is sent: each part is counted on a worker; the writers'
    numbering is made on a worker from the parts' brief counts; the store
    is begun beside ``path`` once the parts are numbered; each part is
    counted again, written under its final numbers and stored by a worker,
    and dropped. Only the brief counts of a part (its totals and the cells
    it shares with later parts) are kept between the two, so each part is
    counted twice; a worker holds only the parts it is working on, the
    client only small records. Once every part is stored
    the client completes the store and renames it to ``path``, as
    ``TileResult.to_zarr`` does. A part whose worker dies is counted and
    stored again. The store equals ``velmora.tile(first, second,
    third).to_zarr(path)`` in every query, in the layout of a store of
    parts, with the lists kept.

    Parameters
    ----------
    client : distributed.Client
        The client of the cluster; ``path`` must name the same directory on
        it and on every worker (one machine, or a shared file system).
    first, second, third : velmora.WireRows
        The wire lists, as ``velmora.tile`` takes them.
    path : str or os.PathLike
        The store's directory, taken as an absolute path.
    parts : int, optional
        How many parts ``first`` is cut into; by default four per worker
        thread, or more where a part of a lattice would hold more than
        about 4 million cells (a few hundred MB of working set).
    compressor : str, optional
        One of ``velmora.COMPRESSORS`` ("zstd", the default, or "lz4"), or
        None for raw chunks.
    overwrite : bool
        Whether to replace a complete tiling store at ``path``.

    Returns
    -------
    velmora.StoredResult
        The store, opened on the client.

    Raises
    ------
    FileExistsError
        When ``path`` is taken, before anything is submitted.
    TypeError, ValueError, OverflowError
        As ``tile_parts`` raises them, before anything is submitted.
    Exception
        The error of the first part that failed, in part order; nothing is
        then left at ``path`` or beside it.

    See Also
    --------
    tile_parts : The parts kept on the workers, for queries there.
    velmora.tile_to_zarr : The same on the threads of one process.

    Examples
    --------
    >>> import os, tempfile, velmora, velmora.dask
    >>> from distributed import Client, LocalCluster
    >>> path = os.path.join(tempfile.mkdtemp(), "tiling.zarr")
    >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
    ...                   dashboard_address="127.0.0.1:0") as cluster:
    ...     with Client(cluster) as client:
    ...         stored = velmora.dask.tile_to_zarr(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]], path)
    >>> stored.find_cell(5, 2, 3), stored.wires_of(0)
    (0, [(0, 0), (1, 0), (2, 0)])
    """
    rows, count, workers = _parts_of("velmora.dask.tile_to_zarr", client, first, second, third, parts,
                                     streamed=True)
    where = os.path.abspath(_store._root(path, "tile_to_zarr"))
    _chunks.compressor_name(compressor)
    _store.check_target(where, overwrite)
    import dask.config

    with dask.config.set({"distributed.diagnostics.computations.ignore-modules": [".*"]}):
        work, stores = _submit_streamed(client, rows, count, workers or [None], where, compressor, overwrite,
                                        _threads_of(client))
    try:
        _raise_failed(stores)
        _finish_gathered(client, work, stores[count + 1], stores[count + 2:])
    except BaseException:
        if os.path.isdir(work):
            _store.abandon(work)
        raise
    return velmora.StoredResult(where)


def tile(
    client: Client,
    first: velmora.WireRows,
    second: velmora.WireRows,
    third: velmora.WireRows,
    *,
    chunks: Optional[SupportsIndex] = None,
    direct: Optional[bool] = None,
) -> velmora.TileResult:
    """Tile on a Dask cluster: ``tile_parts(...).gather()``.

    The result equals that of ``velmora.tile(first, second, third)`` in
    every part; it is brought to the client whole.

    Parameters
    ----------
    client : distributed.Client
        The client of the cluster that runs the chunks.
    first, second, third : velmora.WireRows
        The wire lists, as ``velmora.tile`` takes them.
    chunks : int, optional
        How many parts ``first`` is cut into (``tile_parts``' ``parts``).
    direct : bool, optional
        Whether to fetch the parts from the workers directly
        (``PartedResult.gather``).

    Returns
    -------
    velmora.TileResult
        The tiling of the whole first list.

    Raises
    ------
    TypeError, ValueError, OverflowError
        As ``tile_parts`` raises them.

    See Also
    --------
    velmora.tile : The same tiling in one process.
    tile_parts : The parts kept on the workers.

    Examples
    --------
    >>> import velmora.dask
    >>> from distributed import Client, LocalCluster
    >>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
    ...                   dashboard_address="127.0.0.1:0") as cluster:
    ...     with Client(cluster) as client:
    ...         result = velmora.dask.tile(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]],
    ...                                    direct=True)
    >>> result.wires_of(0)
    [(0, 0), (1, 0), (2, 0)]
    """
    return tile_parts(client, first, second, third, parts=chunks).gather(direct=direct)
