#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmora.dask.tile_parts on a LocalCluster of worker processes, each
pinned to a core of its own, against velmora.tile(workers=1) in one
process pinned to the first of those cores: same lattice, same run.

Timed: tile_parts(...) followed by reading cell_count, nothing gathered
(the parts stay on the workers), each worker one thread; the one-process
call made and its result released. Best and all of --repeat runs.

    PYTHONPATH=build/release/python python3 bench/dask_parts_bench.py \\
        --cores 0 1 2 3 [--sides 192 256] [--repeat 3] [--parts N]
"""

import argparse
import os
import time

from distributed import Client, LocalCluster

import numpy as np

import velmora
import velmora.dask


def lattice(side):
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    return [np.ascontiguousarray(np.stack(c, axis=1), dtype=np.int32)
            for c in ((zero, a, b), (a, zero, b), (a, b, zero))]


def pin(core):
    os.sched_setaffinity(0, {core})
    return core


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cores", type=int, nargs="+", required=True,
                        help="one core per worker; the client and scheduler run on them all")
    parser.add_argument("--sides", type=int, nargs="+", default=[192, 256])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--parts", type=int, default=None, help="default: tile_parts' own")
    args = parser.parse_args()
    cores = args.cores
    os.sched_setaffinity(0, set(cores))
    print(f"machine: {os.cpu_count()} cores; workers pinned to {cores}, one process to {cores[0]}")
    print(f"{'L':>4} {'cells':>11} {'one process':>12} {'tile_parts':>11} {'speed-up':>9}  runs")
    with LocalCluster(n_workers=len(cores), threads_per_worker=1, processes=True,
                      protocol="tcp", host="127.0.0.1", dashboard_address="127.0.0.1:0",
                      worker_dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, \
            Client(cluster) as client:
        for worker, core in zip(sorted(client.scheduler_info()["workers"]), cores):
            client.run(pin, core, workers=[worker])
        velmora.dask.tile_parts(client, *lattice(8)).cell_count  # workers import the package
        for side in args.sides:
            lists = lattice(side)
            os.sched_setaffinity(0, {cores[0]})
            single = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                one = velmora.tile(*lists, workers=1)
                count = len(one.cells)
                del one
                single.append(time.perf_counter() - start)
            os.sched_setaffinity(0, set(cores))
            parted = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                result = velmora.dask.tile_parts(client, *lists, parts=args.parts)
                assert result.cell_count == count
                parted.append(time.perf_counter() - start)
                del result
            best, mine = min(single), min(parted)
            runs = "one " + " ".join(f"{s:.2f}" for s in single) + "; parts " + " ".join(
                f"{s:.2f}" for s in parted)
            print(f"{side:>4} {count:>11,} {best:>11.2f}s {mine:>10.2f}s {best / mine:>8.2f}x  {runs}")


if __name__ == "__main__":
    main()
