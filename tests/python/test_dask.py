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
from tiling_checks import assert_same_arrays, lattice, loopback_addresses, time_limit  # noqa: E402, F401 (a fixture)


def test_listens_on_loopback_only(client):
    addresses = loopback_addresses(client)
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
    assert_same_arrays(velmora.dask.tile(client, *lists, chunks=chunks), velmora.tile(*lists, workers=1, ill_formed="ignore"))


@pytest.mark.parametrize("shuffled, direct", [(False, None), (True, True)])
def test_equals_one_process_on_a_lattice(client, shuffled, direct):
    lists = lattice(12, shuffled)
    assert_same_arrays(velmora.dask.tile(client, *lists, direct=direct), velmora.tile(*lists, workers=1))


def test_a_worker_that_dies_has_its_chunks_recomputed(client):
    lists = lattice(16)
    futures = velmora.dask.submit(client, *lists, chunks=8)
    distributed.wait(futures[:1], timeout=60)
    # Kill one worker process mid-run: the results it held and the chunks it
    # was running are lost, and recomputed.
    victim = sorted(client.scheduler_info()["workers"])[0]
    client.run(os._exit, 1, workers=[victim], on_error="ignore")
    result = velmora.dask.gather(client, futures)
    assert_same_arrays(result, velmora.tile(*lists, workers=1))
    client.wait_for_workers(2, timeout=60)


def test_a_failing_chunk_fails_the_call(client):
    first, second, third = lattice(6)
    first = first.astype(np.int64)
    first[-1, 1] = 2**40  # outside int32: only the last chunk fails
    with pytest.raises(OverflowError, match="first"):
        velmora.dask.tile(client, first, second, third, chunks=4)
    with pytest.raises(ValueError, match="second"):
        velmora.dask.tile(client, first, second[:, :2], third)



def test_a_future_given_twice_fills_both_places(client):
    first, second, third = lattice(5)
    futures = velmora.dask.submit(client, first, second, third, chunks=3)
    again = [futures[0], futures[1], futures[0]]
    parts = client.gather(again)
    assert_same_arrays(velmora.dask.gather(client, again), velmora.join(parts))


def test_chunks_must_be_a_count(client):
    lists = lattice(3)
    with pytest.raises(TypeError, match="chunks"):
        velmora.dask.submit(client, *lists, chunks=True)
