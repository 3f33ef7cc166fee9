# SPDX-License-Identifier: MIT
"""velmora.dask on a LocalCluster of two worker processes on 127.0.0.1:
equal to one-process velmora.tile, also when a worker dies, and a failing
chunk fails the whole call."""

import os

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import velmora  # noqa: E402
import velmora.dask  # noqa: E402


def lattice(L, shuffled=False):
    a, b = np.meshgrid(np.arange(1, L + 1), np.arange(1, L + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    lists = [np.stack(c, axis=1) for c in ((zero, a, b), (a, zero, b), (a, b, zero))]
    if shuffled:
        rng = np.random.default_rng(11)
        lists = [rng.permutation(x) for x in lists]
    return lists


def assert_same(a, b):
    for name in ("cells", "cell_wire_offsets", "cell_wire_lists", "cell_wire_positions"):
        assert np.array_equal(getattr(a, name), getattr(b, name)), name
    for part in ("first", "second", "third"):
        for field in ("offsets", "points", "cell_offsets", "cells"):
            x, y = getattr(getattr(a, part), field), getattr(getattr(b, part), field)
            assert np.array_equal(x, y), (part, field)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       worker_dashboard_address=None, silence_logs=40)
    c = distributed.Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close(timeout=30)
        cluster.close(timeout=30)


def test_listens_on_loopback_only(client):
    addresses = [client.scheduler.address] + list(client.scheduler_info()["workers"])
    assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses


@pytest.mark.parametrize("seed", range(8))
def test_equals_one_process_on_random_lists(client, seed):
    rng = np.random.default_rng(seed)
    lists = []
    for _ in range(3):
        rows = rng.integers(0, 5, size=(int(rng.integers(0, 40)), 3))
        rows[np.arange(len(rows)), rng.integers(0, 3, size=len(rows))] = 0
        lists.append(rows)
    chunks = int(rng.integers(1, 9))
    assert_same(velmora.dask.tile(client, *lists, chunks=chunks), velmora.tile(*lists, workers=1))


@pytest.mark.parametrize("shuffled, direct", [(False, None), (True, True)])
def test_equals_one_process_on_a_lattice(client, shuffled, direct):
    lists = lattice(12, shuffled)
    assert_same(velmora.dask.tile(client, *lists, direct=direct), velmora.tile(*lists, workers=1))


def test_a_worker_that_dies_has_its_chunks_recomputed(client):
    lists = lattice(16)
    futures = velmora.dask.submit(client, *lists, chunks=8)
    distributed.wait(futures, timeout=60)
    # Kill one worker process; the results it held are lost and recomputed.
    victim = sorted(client.scheduler_info()["workers"])[0]
    client.run(os._exit, 1, workers=[victim], on_error="ignore")
    result = velmora.dask.gather(client, futures)
    assert_same(result, velmora.tile(*lists, workers=1))
    client.wait_for_workers(2, timeout=60)


def test_a_failing_chunk_fails_the_call(client):
    first, second, third = lattice(6)
    first = first.astype(np.int64)
    first[-1, 1] = 2**40  # outside int32: only the last chunk fails
    with pytest.raises(OverflowError, match="first"):
        velmora.dask.tile(client, first, second, third, chunks=4)
    with pytest.raises(ValueError, match="second"):
        velmora.dask.tile(client, first, second[:, :2], third)

