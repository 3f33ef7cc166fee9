#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmora.dask.tile on a LocalCluster of 1, 2 and 4 worker processes
against velmora.tile in one process (one thread), same lattice, same run:
wall time, and the share spent moving the results back and joining them.

    PYTHONPATH=build/release/python python3 bench/dask_bench.py [--sides 128 192]
"""

import argparse
import os
import time

import numpy as np
from distributed import Client, LocalCluster, wait

import velmora
import velmora.dask


def lattice(side):
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    return [np.ascontiguousarray(np.stack(c, axis=1), dtype=np.int32)
            for c in ((zero, a, b), (a, zero, b), (a, b, zero))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sides", type=int, nargs="+", default=[128, 192])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    args = parser.parse_args()
    print(f"machine: {os.cpu_count()} cores")
    print(f"{'L':>4} {'setup':>10} {'wall':>9} {'vs one process':>15} {'move + join':>12}")
    for side in args.sides:
        lists = lattice(side)
        start = time.perf_counter()
        one = velmora.tile(*lists, workers=1)
        single = time.perf_counter() - start
        del one
        print(f"{side:>4} {'1 process':>10} {single:>8.2f}s {1.0:>14.2f}x {'':>12}")
        for n in args.workers:
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address=None, silence_logs=40) as cluster, \
                    Client(cluster) as client:
                start = time.perf_counter()
                futures = velmora.dask.submit(client, *lists)
                wait(futures)
                computed = time.perf_counter()
                results = client.gather(futures)
                joined = velmora.join(results)
                end = time.perf_counter()
                del joined, results
            wall = end - start
            share = (end - computed) / wall
            print(f"{side:>4} {f'{n} workers':>10} {wall:>8.2f}s {wall / single:>14.2f}x {100 * share:>11.0f}%")


if __name__ == "__main__":
    main()
