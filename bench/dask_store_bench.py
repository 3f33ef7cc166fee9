#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A lattice beyond one process: velmora.dask.tile_parts(...).to_zarr(path),
or velmora.dask.tile_to_zarr (--writer stream), on a LocalCluster of worker
processes with a memory limit each, against one process
velmora.tile(workers=1) at a smaller side, per cell, for each compressor
asked for (--compressors none lz4 zstd).

Printed: the wall time of tile_parts and of to_zarr, the time per cell
beside one process's, the peak resident size of every process (client,
scheduler, nannies, workers), the store's size and write throughput, and
the time of each query of the store read back with velmora.open_zarr
(first call and median of repeated calls). Run it pinned to the cores the
cluster may use, for instance

    PYTHONPATH=build/release/python taskset -c 0-3 /usr/bin/python3 \
        bench/dask_store_bench.py --side 512 --single 256 --dir /tmp

The one-process figure runs in a process of its own, on the first core
the script may use, so that its peak is its own.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def lattice(side):
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    return [np.ascontiguousarray(np.stack(c, axis=1), dtype=np.int32)
            for c in ((zero, a, b), (a, zero, b), (a, b, zero))]


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def one_process(side):
    """velmora.tile(workers=1) at `side` in a fresh process on one core: seconds, cells, peak KiB."""
    code = (
        "import resource, sys, time\n"
        "import numpy as np\n"
        "import velmora\n"
        f"side = {side}\n"
        "a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing='ij')\n"
        "a, b = a.ravel(), b.ravel(); zero = np.zeros_like(a)\n"
        "lists = [np.ascontiguousarray(np.stack(c, axis=1), dtype=np.int32)\n"
        "         for c in ((zero, a, b), (a, zero, b), (a, b, zero))]\n"
        "times = []\n"
        "for _ in range(3):\n"
        "    start = time.perf_counter(); r = velmora.tile(*lists, workers=1)\n"
        "    times.append(time.perf_counter() - start); n = len(r.cells); del r\n"
        "print(min(times), n, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    )
    core = sorted(os.sched_getaffinity(0))[0]
    out = subprocess.run(["taskset", "-c", str(core), sys.executable, "-c", code],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def timed(call, repeats=7):
    start = time.perf_counter()
    call()
    first = time.perf_counter() - start
    rest = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        rest.append(time.perf_counter() - start)
    return first, statistics.median(rest), max(rest)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=512)
    parser.add_argument("--single", type=int, default=256, help="side of the one-process run")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--memory", default="4GB", help="memory limit of each worker")
    parser.add_argument("--parts", type=int, default=None)
    parser.add_argument("--writer", choices=("parts", "stream"), default="parts",
                        help="tile_parts(...).to_zarr, or tile_to_zarr")
    parser.add_argument("--compressors", nargs="*", default=["none"])
    parser.add_argument("--dir", default=None, help="where the store is written (a temporary directory)")
    parser.add_argument("--thresholds", type=float, nargs=3, metavar=("TARGET", "SPILL", "PAUSE"),
                        help="the workers' memory thresholds, as fractions of the limit; "
                             "by default Dask's (0.6, 0.7, 0.8)")
    args = parser.parse_args()
    cores = sorted(os.sched_getaffinity(0))
    print(f"machine: {os.cpu_count()} cores, this run on {len(cores)}: {cores}; load {os.getloadavg()}")
    seconds, cells, peak = one_process(args.single)
    per_cell = seconds / cells
    print(f"one process, L = {args.single}: {seconds:.2f} s, {cells} cells, "
          f"{per_cell * 1e9:.1f} ns per cell, peak {peak / 2**20:.2f} GiB")
    for compressor in args.compressors:
        print(f"== {args.writer}, compressor {compressor}")
        run(args, None if compressor == "none" else compressor, per_cell)


def run(args, compressor, per_cell):
    import dask
    from distributed import Client, LocalCluster

    import velmora
    import velmora.dask

    lists = lattice(args.side)
    top = tempfile.mkdtemp(prefix="velmora-store-", dir=args.dir)
    path = os.path.join(top, "lattice.zarr")
    try:
        # The parts stay in the workers' memory, about 83 bytes per cell in
        # all: by default Dask spills them to its own disk store from 60 % of
        # the limit and pauses a worker at 80 %.
        config = {"distributed.comm.compression": False}
        if args.thresholds:
            config.update({f"distributed.worker.memory.{name}": value
                           for name, value in zip(("target", "spill", "pause"), args.thresholds)})
        with dask.config.set(config), \
                LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                             memory_limit=args.memory, host="127.0.0.1", dashboard_address=None,
                             silence_logs=40) as cluster, \
                Client(cluster, direct_to_workers=True) as client:
            start = time.perf_counter()
            if args.writer == "parts":
                parted = velmora.dask.tile_parts(client, *lists, parts=args.parts)
                n, count = parted.cell_count, len(parted.parts)
                tiled = time.perf_counter() - start
                parted.to_zarr(path, compressor=compressor)
                del parted
            else:
                streamed = velmora.dask.tile_to_zarr(client, *lists, path, parts=args.parts,
                                                     compressor=compressor)
                n, count, tiled = streamed.cell_count, streamed.parts, 0.0
            total = time.perf_counter() - start
            stored = total - tiled
            print(f"memory limit {args.memory} per worker, thresholds "
                  f"{args.thresholds or 'of Dask (0.6, 0.7, 0.8)'}")
            print(f"L = {args.side}: {n} cells in {count} parts; tile_parts {tiled:.2f} s, "
                  f"to_zarr {stored:.2f} s, together {total:.2f} s")
            print(f"  per cell {total / n * 1e9:.1f} ns: {per_cell * n / total:.2f}x one process's")
            workers = client.run(peak_kib)
            nannies = client.run(peak_kib, nanny=True)
            scheduler = client.run_on_scheduler(peak_kib)
            gib = lambda kib: f"{kib / 2**20:.2f} GiB"
            print("  peak resident size: workers " + ", ".join(gib(v) for v in workers.values())
                  + "; nannies " + ", ".join(gib(v) for v in nannies.values())
                  + f"; scheduler {gib(scheduler)}; client {gib(peak_kib())}")
        size = int(subprocess.run(["du", "-sb", path], check=True, capture_output=True,
                                  text=True).stdout.split()[0])
        print(f"  store: {size / 2**30:.2f} GiB, {size / n:.1f} bytes per cell, "
              f"written at {size / stored / 2**20:.0f} MiB/s")
        probe = os.path.join(top, "dd")
        start = time.perf_counter()
        subprocess.run(["dd", "if=/dev/zero", f"of={probe}", "bs=4M", f"count={max(1, size >> 22)}",
                        "conv=fdatasync", "status=none"], check=True)
        dd = time.perf_counter() - start
        os.remove(probe)
        print(f"  dd of the same bytes (one stream, fdatasync): {size / dd / 2**20:.0f} MiB/s, "
              f"{dd / n * 1e9:.1f} ns per cell")

        start = time.perf_counter()
        store = velmora.open_zarr(path)
        print(f"  open_zarr: {(time.perf_counter() - start) * 1e3:.1f} ms")
        side = args.side
        mid = side * side // 2 + side // 2
        queries = {
            "points_of(first)": lambda: store.points_of(0, mid),
            "points_of(second)": lambda: store.points_of(1, mid),
            "cells_of(first)": lambda: store.cells_of(0, mid),
            "cells_of(third)": lambda: store.cells_of(2, mid),
            "wires_of": lambda: store.wires_of(n // 2 + 12345),
            "find_cell": lambda: store.find_cell(side // 2, side // 3, side // 5 + 1),
            "find_cell (none)": lambda: store.find_cell(side + 7, 1, 1),
        }
        for name, call in queries.items():
            first, median, worst = timed(call)
            print(f"  {name:>18}: first {first * 1e3:6.1f} ms, median {median * 1e3:6.1f} ms, "
                  f"worst {worst * 1e3:6.1f} ms")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
