# SPDX-License-Identifier: MIT
"""The tiling streamed into a store on one machine, part by part on threads.

`tile_to_zarr` cuts the first list into parts (the tiling in parts of
``velmora.dask``, here on threads of this process): each part is counted
and only its brief counts kept; the writers' numbering is made from them;
then each part is counted again, written under its final numbers, stored
and dropped; last, the rows of a partner list that lie in many parts are
gathered, in pieces on the same threads. No more than one part per thread
is ever in memory, so the store may be far larger than memory; the price
is that each part is counted twice.
"""

from __future__ import annotations

import concurrent.futures
import math
import os
import threading
from typing import Any, Callable, List, Optional, SupportsIndex, TypeVar, Union

from . import _store, _velmora
from ._chunks import DEFAULT_COMPRESSOR

_T = TypeVar("_T")

#: The cells a part holds, about, by default: a few hundred MB of working
#: set per thread.
_CELLS_PER_PART = 1 << 22


def _default_parts(first: int, second: int, third: int, threads: int) -> int:
    """Four parts per thread, or more where a lattice of these lists would
    give a part more than `_CELLS_PER_PART` cells (a first-list wire of a
    lattice crosses about the square root of its partners' count)."""
    crossings = first * math.sqrt(max(second + third, 1))
    return max(4 * threads, math.ceil(crossings / _CELLS_PER_PART))


def _on_threads(threads: int, count: int, task: Callable[[int], _T]) -> List[_T]:
    """`task(k)` for every k < count on `threads` threads, the results in
    order. The first error (a KeyboardInterrupt on the calling thread among
    them) stops what has not started, waits for what has, and is raised."""
    stop = threading.Event()

    def run(k: int) -> _T:
        if stop.is_set():
            raise concurrent.futures.CancelledError()
        return task(k)

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads, thread_name_prefix="velmora")
    futures = [pool.submit(run, k) for k in range(count)]
    try:
        return [f.result() for f in futures]
    except BaseException:
        stop.set()
        for f in futures:
            f.cancel()
        raise
    finally:
        pool.shutdown(wait=True)


def tile_to_zarr(
    first: Any,
    second: Any,
    third: Any,
    path: Union[str, "os.PathLike[str]"],
    *,
    workers: Optional[SupportsIndex] = None,
    parts: Optional[SupportsIndex] = None,
    compressor: Optional[str] = DEFAULT_COMPRESSOR,
    overwrite: bool = False,
    ill_formed: str = "warn",
) -> _store.StoredResult:
    """Tile three lists of wires straight into a store, part by part on threads.

    The store is that of ``velmora.tile(first, second, third).to_zarr(path)``
    in the layout of a tiling in parts (the reference's store page), made
    without the whole result in memory: the first list is cut into parts,
    each counted, numbered from the counts, counted again, written and
    stored by the thread that took it, and dropped. No more than one part
    per thread is in memory at a time, so the store may be far larger than
    memory; each part is counted twice. The lists are kept in the store, so
    that ``StoredResult.part`` tiles a part again. The store is written
    beside `path` and renamed into place once complete, as
    ``TileResult.to_zarr`` writes.

    Parameters
    ----------
    first, second, third : velmora.WireRows
        The wire lists, as ``velmora.tile`` takes them.
    path : str or os.PathLike
        The store's directory: missing or empty, or with `overwrite` a
        tiling store.
    workers : int, optional
        The threads that count, write and store parts; by default the CPUs
        this process may use.
    parts : int, optional
        How many parts the first list is cut into (at most its wires); by
        default four per thread, or more where a part of a lattice would
        hold more than about 4 million cells.
    compressor : str, optional
        One of ``velmora.COMPRESSORS`` ("zstd", the default, or "lz4"), or
        None for raw chunks.
    overwrite : bool
        Whether to replace a complete tiling store at `path`.
    ill_formed : {"warn", "ignore", "raise"}
        What to do with rows that are not wires, as ``velmora.tile`` does.

    Returns
    -------
    StoredResult
        The store, opened.

    Raises
    ------
    FileExistsError
        When `path` is taken (see ``TileResult.to_zarr``), before any part
        is counted.
    TypeError, ValueError, OverflowError
        For lists, `workers` or `parts` that ``velmora.tile`` refuses.
    KeyboardInterrupt
        On Ctrl-C: the parts under way finish their step, nothing is left
        at `path` or beside it.

    See Also
    --------
    velmora.dask.tile_parts : The tiling in parts on a Dask cluster.
    open_zarr : Opens a store again.

    Examples
    --------
    >>> import os, tempfile, velmora
    >>> path = os.path.join(tempfile.mkdtemp(), "tiling.zarr")
    >>> stored = velmora.tile_to_zarr([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], [[1, 1, 0]], path, parts=2)
    >>> stored
    StoredResult(2 cells in 2 parts; wires 2, 1, 1)
    >>> stored.points_of("second", 0).tolist()
    [[1, 1, 1], [1, 2, 1]]
    """
    velmora = __import__("velmora")
    rows, threads = velmora._lists_and_workers("velmora.tile_to_zarr", first, second, third, workers,
                                               ill_formed)
    lengths = [len(r) for r in rows]
    if parts is None:
        count = _default_parts(lengths[0], lengths[1], lengths[2], threads)
    else:
        count = velmora._integer("parts", parts)
        if count < 1:
            raise ValueError(f"parts: expected at least 1, got {count}")
    final = os.path.abspath(_store._root(path, "tile_to_zarr"))
    _store.check_target(final, overwrite)
    plan = _velmora._Plan(rows[0], rows[1], rows[2], count)
    briefs = _on_threads(threads, plan.parts, lambda k: _velmora._count(plan, k).counts.brief())
    numbers = _velmora._number_writers(plan, briefs)
    del briefs
    work = _store.create(final, {
        "bounds": plan.bounds,
        "cell_count": numbers.cell_count,
        "list_lengths": lengths,
        "first_cell": numbers.first_cell,
        "first_cell_wire": numbers.first_cell_wire,
        "lists_digest": _store.lists_digest(*rows),
    }, compressor=compressor, overwrite=overwrite)
    try:
        def store(k: int) -> None:
            written = _velmora._write(plan, _velmora._count(plan, k), numbers)
            _store.write_part(work, k, written.arrays())

        _on_threads(threads, plan.parts, store)
        _store.write_lists(work, *rows)
        # The rows of a partner list that lie in many parts are gathered by
        # the same threads, a piece each; finish only seals them.
        record = _store.gather_plan(work, threads)
        written = _on_threads(threads, len(record["pieces"]), lambda i: _store.gather_piece(work, record, i))
        _store.finish(work, (record, written))
    except BaseException:
        _store.abandon(work)
        raise
    return _store.StoredResult(final)
