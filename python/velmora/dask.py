# SPDX-License-Identifier: MIT
"""The tiling on a Dask cluster (``distributed``), joined exactly.

The first list is cut into chunks; the second and third lists are sent to
the cluster once (as one task's result, which Dask can recompute); each
chunk is tiled by ``velmora.tile`` on a worker; the results come back as
they are done and are joined in order by ``velmora.join`` into what
``velmora.tile`` gives on one machine. Dask recomputes the chunks of a
worker that dies. ``distributed`` (Debian's ``python3-distributed``) is
imported only when these functions run.

A result travels as its arrays (``TileResult.as_dict``: int32 points, cell
numbers and positions, int8 lists, int64 offsets), which pickle protocol 5
hands over without copying; the client makes each result again with
``TileResult.from_dict``, which copies and checks them. Results are large
(about 83 bytes per cell). Where the client can reach the workers,
``direct_to_workers=True`` on the client (or ``direct=True`` here) fetches
them without the scheduler in between; on one machine or a fast network,
Dask's ``distributed.comm.compression: False`` on the client saves packing
them (the reference's benchmarks page says what each costs).

Examples
--------
>>> import velmora, velmora.dask
>>> from distributed import Client, LocalCluster
>>> with LocalCluster(n_workers=2, processes=False, protocol="tcp", host="127.0.0.1",
...                   dashboard_address="127.0.0.1:0") as cluster:
...     with Client(cluster) as client:
...         futures = velmora.dask.submit(client, [[0, 2, 3]], [[5, 0, 3]], [[5, 2, 0]])
...         result = velmora.dask.gather(client, futures)
>>> result.cells
array([[5, 2, 3]], dtype=int32)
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


def tile(
    client: Client,
    first: velmora.WireRows,
    second: velmora.WireRows,
    third: velmora.WireRows,
    *,
    chunks: Optional[SupportsIndex] = None,
    direct: Optional[bool] = None,
) -> velmora.TileResult:
    """Tile on a Dask cluster: ``gather(client, submit(...))``.

    The result equals that of ``velmora.tile(first, second, third)`` in
    every part.

    Parameters
    ----------
    client : distributed.Client
        The client of the cluster that runs the chunks.
    first, second, third : velmora.WireRows
        The wire lists, as ``velmora.tile`` takes them.
    chunks : int, optional
        How many pieces ``first`` is cut into (``submit``).
    direct : bool, optional
        Whether to fetch the results from the workers directly (``gather``).

    Returns
    -------
    velmora.TileResult
        The tiling of the whole first list.

    Raises
    ------
    TypeError, ValueError, OverflowError
        As ``submit`` and ``gather`` raise them.

    See Also
    --------
    velmora.tile : The same tiling in one process.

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
    return gather(client, submit(client, first, second, third, chunks=chunks), direct=direct)
