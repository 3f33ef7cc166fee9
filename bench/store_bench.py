#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A tiling store at a lattice side: what writing it, opening it and its
queries cost.

Written one of two ways. By default one process tiles the whole lattice
(velmora.tile) and writes it with TileResult.to_zarr, uncompressed and
with each compressor that the velmora on PYTHONPATH offers, so that the
same script times two builds side by side (one before a change, one after).
With --parts P the lattice is tiled in P parts in this process and each part
is written to the store as it is made (counted twice: once for the
numbering, once to be written), so that a side larger than one result in
memory still gives a store; the steps are those of velmora.dask.

Printed, for each store: the write's wall time and ns per cell, the store's
bytes per cell, open_zarr's time (first and median of 5), and each query's
first and median time over a sweep of random wires and cells (points_of and
cells_of of each list, wires_of, find_cell), each query's sweep on a store
opened afresh, so that its first call pays for what opening left to it.
With --open the stores given are timed as they are (no write), so that two
builds time the same store: one written by either, once.

    PYTHONPATH=build/release/python taskset -c 0-3 /usr/bin/python3 bench/store_bench.py --side 256
    PYTHONPATH=build/release/python /usr/bin/python3 bench/store_bench.py --side 512 --parts 16 \\
        --compressors zstd
    PYTHONPATH=build/release/python /usr/bin/python3 bench/store_bench.py --open /tmp/s/store.zarr
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time

import numpy as np

import velmora
from velmora import _store, _velmora


def lattice(side):
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    return [np.ascontiguousarray(np.stack(c, axis=1), dtype=np.int32)
            for c in ((zero, a, b), (a, zero, b), (a, b, zero))]


def compressor_of(name):
    """The compressor argument for `name` in the velmora on the path: a
    name where it offers names, else numcodecs' Blosc configured the same."""
    if name is None or hasattr(velmora, "COMPRESSORS"):
        return name
    import numcodecs

    level = {"lz4": 5, "zstd": 1}[name]
    return numcodecs.Blosc(name, level, numcodecs.Blosc.SHUFFLE)


def size_of(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def write_whole(lists, path, name, workers):
    start = time.perf_counter()
    result = velmora.tile(*lists, workers=workers)
    tiled = time.perf_counter() - start
    start = time.perf_counter()
    result.to_zarr(path, compressor=compressor_of(name))
    return len(result.cells), tiled, time.perf_counter() - start


def write_in_parts(lists, path, name, parts):
    """Each part counted, the counts numbered, each part counted again,
    written and stored, and dropped: one part's memory at a time."""
    start = time.perf_counter()
    plan = _velmora._Plan(*lists, parts)
    counts = [_velmora._count(plan, k).counts for k in range(plan.parts)]
    numbers = _velmora._number(plan, counts)
    del counts
    work = _store.create(path, {
        "bounds": plan.bounds, "cell_count": numbers.cell_count,
        "list_lengths": list(plan.lengths), "first_cell": numbers.first_cell,
        "first_cell_wire": numbers.first_cell_wire, "lists_digest": _store.lists_digest(*lists),
    }, compressor=name)
    for k in range(plan.parts):
        written = _velmora._write(plan, _velmora._count(plan, k), numbers)
        _store.write_part(work, k, written.arrays())
        del written
    _store.write_lists(work, *lists)
    _store.finish(work)
    return numbers.cell_count, 0.0, time.perf_counter() - start


def timed(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return times[0] * 1e3, statistics.median(times) * 1e3


def sweep(path, rng, count):
    """Each query on `count` random arguments, each query's sweep on the
    store opened afresh: (name, first ms, median ms)."""
    out = []
    stored = velmora.open_zarr(path)
    lengths = stored.list_lengths

    def timed_calls(query, arguments):
        call = getattr(velmora.open_zarr(path), query)
        times = []
        for a in arguments:
            start = time.perf_counter()
            call(*a)
            times.append(time.perf_counter() - start)
        out.append((query, times[0] * 1e3, statistics.median(times) * 1e3))

    for l, list_name in enumerate(("first", "second", "third")):
        wires = [(l, int(i)) for i in rng.integers(0, lengths[l], count)]
        for query in ("points_of", "cells_of"):
            timed_calls(query, wires)
            out[-1] = (f"{query}({list_name})",) + out[-1][1:]
    cells = [(int(k),) for k in rng.integers(0, stored.cell_count, count)]
    timed_calls("wires_of", cells)
    points = []
    for (k,) in cells:  # a crossing point of one of the cell's wires
        wires = stored.wires_of(k)
        if wires:
            points.append(tuple(int(v) for v in stored.points_of(*wires[0])[0]))
    timed_calls("find_cell", points)
    return out


def report(path, rng, count, name):
    """The store's size, open_zarr's time and each query's."""
    first_open, opened = timed(lambda: velmora.open_zarr(path), 5)
    stored = velmora.open_zarr(path)
    cells = stored.cell_count
    print(f"{name}: {cells} cells in {stored.parts} parts, {size_of(path) / cells:.1f} bytes per "
          f"cell; open_zarr first {first_open:.1f} ms, median {opened:.1f} ms")
    for query, first, median in sweep(path, rng, count):
        print(f"  {query}: first {first:.2f} ms, median {median:.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=256)
    parser.add_argument("--parts", type=int, default=None, help="tile in parts, each stored as made")
    parser.add_argument("--workers", type=int, default=4, help="threads of velmora.tile")
    parser.add_argument("--compressors", nargs="*", default=["none", "lz4", "zstd"])
    parser.add_argument("--queries", type=int, default=200, help="random arguments per query")
    parser.add_argument("--dir", default=None, help="where the stores are written")
    parser.add_argument("--open", nargs="*", default=None, metavar="STORE",
                        help="time these stores as they are, written by any build")
    args = parser.parse_args()
    rng = np.random.default_rng(5)
    print(f"velmora {velmora.__version__} at {os.path.dirname(velmora.__file__)}; side {args.side}")
    if args.open is not None:
        for path in args.open:
            report(path, rng, args.queries, path)
        return
    lists = lattice(args.side)
    for name in args.compressors:
        name = None if name == "none" else name
        directory = tempfile.mkdtemp(dir=args.dir)
        path = os.path.join(directory, "store.zarr")
        try:
            if args.parts:
                cells, tiled, written = write_in_parts(lists, path, name, args.parts)
            else:
                cells, tiled, written = write_whole(lists, path, name, args.workers)
            print(f"{name or 'none'}: tile {tiled:.2f} s, write {written:.2f} s "
                  f"({written / cells * 1e9:.0f} ns per cell)")
            report(path, rng, args.queries, name or "none")
        finally:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
