# SPDX-License-Identifier: MIT
"""What the Python tests share: a full lattice and the comparison of two
array results in every part."""

import signal

import pytest
import numpy as np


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
