#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmora.dask.tile on a LocalCluster of 1, 2 and 4 worker processes
against velmora.tile in one process (one thread), same lattice, same run.

For each cluster, two client setups: Dask's defaults, and the results
fetched from the workers directly (direct_to_workers=True) without
compression (distributed.comm.compression: False). Printed: the wall time
of velmora.dask.tile, its ratio to one process, the time the chunks take
alone (submitted and waited for, nothing fetched), and the share of the
wall time that moving and joining the results add on top of that.

    PYTHONPATH=build/release/python python3 bench/dask_bench.py [--sides 128 192]
"""

import argparse
import os
import time

import dask
import numpy as np
from distributed import Client, LocalCluster, wait

import velmora
import velmora.dask

SETUPS = {
    "defaults": ({}, {}),
    "direct": ({"distributed.comm.compression": False}, {"direct_to_workers": True}),
}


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
    print(f"{'L':>4} {'setup':>22} {'wall':>8} {'vs one process':>15} {'chunks alone':>13} {'move + join':>12}")
    for side in args.sides:
        lists = lattice(side)
        start = time.perf_counter()
        one = velmora.tile(*lists, workers=1)
        single = time.perf_counter() - start
        del one
        print(f"{side:>4} {'1 process':>22} {single:>7.2f}s {1.0:>14.2f}x")
        for n in args.workers:
            for name, (config, client_options) in SETUPS.items():
                with dask.config.set(config), \
                        LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                     dashboard_address=None, silence_logs=40) as cluster, \
                        Client(cluster, **client_options) as client:
                    velmora.dask.tile(client, *lattice(8))  # workers import the package
                    start = time.perf_counter()
                    futures = velmora.dask.submit(client, *lists)
                    wait(futures)
                    alone = time.perf_counter() - start
                    del futures
                    start = time.perf_counter()
                    joined = velmora.dask.tile(client, *lists)
                    wall = time.perf_counter() - start
                    del joined
                setup = f"{n} workers, {name}"
                print(f"{side:>4} {setup:>22} {wall:>7.2f}s {wall / single:>14.2f}x {alone:>12.2f}s "
                      f"{100 * (wall - alone) / wall:>11.0f}%")


if __name__ == "__main__":
    main()
