# SPDX-License-Identifier: MIT
"""The fixtures the Python tests share: the Dask cluster on 127.0.0.1 that
each module of velmora.dask's tests starts once. The shared helpers are in
tiling_checks.py, which the test modules import."""

import pytest

from tiling_checks import local_cluster


@pytest.fixture(scope="module")
def client():
    """A client of a cluster of two worker processes, one per test module."""
    distributed = pytest.importorskip("distributed")
    cluster = local_cluster(True)
    c = distributed.Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close(timeout=30)
        cluster.close(timeout=30)
