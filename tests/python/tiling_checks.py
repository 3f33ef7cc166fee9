# SPDX-License-Identifier: MIT
"""What the Python tests share: a full lattice, the comparison of two
array results in every part and of any result's queries with a
TileResult's, and the Dask cluster on 127.0.0.1."""

import signal

import pytest
import numpy as np

LISTS = ("first", "second", "third")


def lattice(L, shuffled=False):
    """The x-, y- and z-wires of a full lattice of side L, as (n, 3) arrays;
    with `shuffled`, each list in a fixed random order."""
    a, b = np.meshgrid(np.arange(1, L + 1), np.arange(1, L + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    lists = [np.stack(c, axis=1) for c in ((zero, a, b), (a, zero, b), (a, b, zero))]
    if shuffled:
        rng = np.random.default_rng(11)
        lists = [rng.permutation(x) for x in lists]
    return lists


def assert_same_arrays(a, b):
    """Asserts that two TileResults are equal in every array."""
    for name in ("cells", "cell_wire_offsets", "cell_wire_lists", "cell_wire_positions"):
        assert np.array_equal(getattr(a, name), getattr(b, name)), name
    for part in ("first", "second", "third"):
        for field in ("offsets", "points", "cell_offsets", "cells"):
            x, y = getattr(getattr(a, part), field), getattr(getattr(b, part), field)
            assert np.array_equal(x, y), (part, field)


# Each Dask test's own limit: a part that crashes its workers fails the test
# instead of waiting for CTest's limit on the whole suite. Imported by a test
# module, it applies to each of its tests.
TEST_SECONDS = 120


class Timeout(Exception):
    pass


@pytest.fixture(autouse=True)
def time_limit():
    def expire(signum, frame):
        raise Timeout(f"the test ran longer than {TEST_SECONDS} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(TEST_SECONDS)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def local_cluster(processes):
    """A LocalCluster of two one-thread workers, listening on 127.0.0.1
    only; worker processes, or threads of this one."""
    distributed = pytest.importorskip("distributed")
    return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=processes,
                                    protocol="tcp", host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                    worker_dashboard_address="127.0.0.1:0", silence_logs=40)


def loopback_addresses(client):
    """The scheduler's and the workers' addresses."""
    return [client.scheduler.address] + list(client.scheduler_info()["workers"])


def sample(n):
    """Positions spread over range(n): its ends, its middle and between."""
    return sorted({0, n // 4, n // 2, 3 * n // 4, n - 1} & set(range(n)))


def assert_queries_agree(result, whole, positions=range):
    """The queries of `result`, of any kind (TileResult, StoredResult,
    PartedResult), against TileResult `whole`'s list queries, on the wires
    and cells that `positions(n)` picks of each list and of the cells
    (every one by default; `sample` where each query is a round trip), and
    on points beside the cells that are no cells."""
    cells = whole.cells
    assert result.cell_count == len(result) == len(cells)
    lazy = result.cells
    assert np.array_equal(lazy.compute() if hasattr(lazy, "compute") else lazy, cells)
    for l, name in enumerate(LISTS):
        rows = getattr(whole, name)
        n = len(rows.offsets) - 1
        for i in positions(n):
            assert np.array_equal(result.points_of(l, i), rows.points_of(i)), (name, i)
            assert np.array_equal(result.cells_of(name, i), rows.cells_of(i)), (name, i)
        if n:
            assert np.array_equal(result.points_of(name, -1), rows.points_of(-1))
            assert np.array_equal(result.cells_of(l, -n), rows.cells_of(0))
    for k in positions(len(cells)):
        assert result.wires_of(k) == whole.wires_of(k), k
        assert result.find_cell(*cells[k].tolist()) == k, k
    if len(cells):
        assert result.wires_of(-1) == whole.wires_of(-1)
    # Points that are no cells: beside some cells, and outside every part.
    number = {tuple(c): k for k, c in enumerate(cells.tolist())}
    for c in cells[list(positions(len(cells)))[:50]].tolist():
        for step in ((1, 0, 0), (0, 0, -1), (0, 7, 0)):
            p = tuple(a + b for a, b in zip(c, step))
            assert result.find_cell(*p) == number.get(p, -1), p
    assert result.find_cell(0, 0, 0) == -1
    assert result.find_cell(2**31, 1, 1) == -1 and result.find_cell(1, -(2**31) - 1, 1) == -1
    assert result == whole  # every column, read from every part
