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
bytes per cell, open_zarr's time (median of 5), and each query's first and
median time over a sweep of random wires and cells (points_of and cells_of
of each list, wires_of, find_cell).

    PYTHONPATH=build/release/python taskset -c 0-3 /usr/bin/python3 bench/store_bench.py --side 256
    PYTHONPATH=build/release/python /usr/bin/python3 bench/store_bench.py --side 512 --parts 16 \\
        --compressors zstd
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


def sweep(stored, rng, count):
    """Each query on `count` random arguments: (name, first ms, median ms)."""
    out = []
    lengths = stored.list_lengths
    for l, list_name in enumerate(("first", "second", "third")):
        wires = rng.integers(0, lengths[l], count)
        for query in ("points_of", "cells_of"):
            times = []
            for i in wires:
                start = time.perf_counter()
                getattr(stored, query)(l, int(i))
                times.append(time.perf_counter() - start)
            out.append((f"{query}({list_name})", times[0] * 1e3, statistics.median(times) * 1e3))
    cells = rng.integers(0, stored.cell_count, count)
    times = []
    points = []
    for k in cells:
        start = time.perf_counter()
        wires = stored.wires_of(int(k))
        times.append(time.perf_counter() - start)
        points.append(stored.points_of(wires[0][0], wires[0][1])[0] if wires else None)
    out.append(("wires_of", times[0] * 1e3, statistics.median(times) * 1e3))
    times = []
    for p in points:
        if p is not None:
            start = time.perf_counter()
            stored.find_cell(*(int(v) for v in p))
            times.append(time.perf_counter() - start)
    out.append(("find_cell", times[0] * 1e3, statistics.median(times) * 1e3))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=256)
    parser.add_argument("--parts", type=int, default=None, help="tile in parts, each stored as made")
    parser.add_argument("--workers", type=int, default=4, help="threads of velmora.tile")
    parser.add_argument("--compressors", nargs="*", default=["none", "lz4", "zstd"])
    parser.add_argument("--queries", type=int, default=200, help="random arguments per query")
    parser.add_argument("--dir", default=None, help="where the stores are written")
    args = parser.parse_args()
    lists = lattice(args.side)
    rng = np.random.default_rng(5)
    print(f"velmora {velmora.__version__} at {os.path.dirname(velmora.__file__)}; side {args.side}")
    for name in args.compressors:
        name = None if name == "none" else name
        directory = tempfile.mkdtemp(dir=args.dir)
        path = os.path.join(directory, "store.zarr")
        try:
            if args.parts:
                cells, tiled, written = write_in_parts(lists, path, name, args.parts)
            else:
                cells, tiled, written = write_whole(lists, path, name, args.workers)
            size = size_of(path)
            _, opened = timed(lambda: velmora.open_zarr(path), 5)
            stored = velmora.open_zarr(path)
            print(f"{name or 'none'}: {cells} cells in {stored.parts} parts; tile {tiled:.2f} s, "
                  f"write {written:.2f} s ({written / cells * 1e9:.0f} ns per cell), "
                  f"{size / cells:.1f} bytes per cell; open_zarr {opened:.1f} ms")
            for query, first, median in sweep(stored, rng, args.queries):
                print(f"  {query}: first {first:.2f} ms, median {median:.2f} ms")
        finally:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
