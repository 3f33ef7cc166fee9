# SPDX-License-Identifier: MIT
"""The tiling on a Dask cluster (``distributed``), joined exactly.

The first list is cut into chunks; the second and third lists are sent to
the cluster once (as one task's result, which Dask can recompute); each
chunk is tiled by ``velmora.tile`` on a worker; the results come back as
they are done and are joined in order by ``velmora.join`` into what
``velmora.tile`` gives on one machine. Dask recomputes the chunks of a
worker that dies. ``distributed`` is imported only when these functions
run.

    from distributed import Client, progress
    client = Client(..., direct_to_workers=True)
    futures = velmora.dask.submit(client, first, second, third)
    progress(futures)                      # Dask's own progress bar
    result = velmora.dask.gather(client, futures)

or, in one call, ``velmora.dask.tile(client, first, second, third)``.

A result travels as its arrays (``TileResult.as_dict``: int32 points, cell
numbers and positions, int8 lists, int64 offsets), which pickle protocol 5
hands over without copying; the client makes each result again with
``TileResult.from_dict``, which copies and checks them. Results are large
(about 83 bytes per cell). Where the client can reach
the workers, ``direct_to_workers=True`` (or ``direct=True`` here) fetches
them without the scheduler in between; on one machine or a fast network,
Dask's ``distributed.comm.compression: False`` on the client saves packing
them (see the README for what each costs).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, SupportsIndex

import numpy as np
import numpy.typing as npt

import velmora

if TYPE_CHECKING:
    from distributed import Client, Future

_Rows = npt.NDArray[np.integer[Any]]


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
    """submit(client, first, second, third, *, chunks=None) -> list of futures

    Cuts ``first`` into ``chunks`` contiguous pieces (default: three per
    worker of the client) and submits the tiling of each with ``second`` and
    ``third``, which are sent to the cluster once. The futures, in
    chunk order, resolve to ``velmora.TileResult`` objects; pass them to
    ``gather`` (or ``distributed.progress`` first).

    Raises TypeError or ValueError for an argument that is not an integer
    array of shape (n, 3), or for ``chunks`` that is not an integer, before
    anything is submitted. A chunk whose values lie outside the signed
    32-bit range fails with OverflowError.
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
    """gather(client, futures, *, direct=None) -> TileResult

    Brings the chunk results of ``submit`` back and joins them in order.
    Each result is fetched as soon as its chunk is done, so that moving the
    results overlaps the chunks still running. ``direct`` is passed to
    ``client.gather``: True fetches from the workers without the scheduler
    in between, which for results this large is much faster wherever the
    client can reach the workers; None takes the client's setting.

    The first chunk found failed raises its error, and nothing is joined.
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


def tile(
    client: Client,
    first: velmora.WireRows,
    second: velmora.WireRows,
    third: velmora.WireRows,
    *,
    chunks: Optional[SupportsIndex] = None,
    direct: Optional[bool] = None,
) -> velmora.TileResult:
    """tile(client, first, second, third, *, chunks=None, direct=None) -> TileResult

    ``velmora.tile`` on a Dask cluster: ``gather(client, submit(...))``. The
    result equals that of ``velmora.tile(first, second, third)`` in every
    part. Raises what ``submit`` and ``gather`` raise.
    """
    return gather(client, submit(client, first, second, third, chunks=chunks), direct=direct)
