#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmora.tile on full lattices against the C++ CreateCell on the same
lists, in the same run: the cost of the array form (conversion of the
inputs, and of the result into numpy arrays) on top of the tiling.

    PYTHONPATH=build/release/python python3 bench/python_bench.py [--repeat N]
"""

import argparse
import statistics
import time

import numpy as np

import velmora
from velmora import _velmora


def lattice(side):
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    return (np.stack([zero, a, b], axis=1), np.stack([a, zero, b], axis=1),
            np.stack([a, b, zero], axis=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--sides", type=int, nargs="+", default=[64, 128])
    args = parser.parse_args()
    print(f"{'L':>4} {'C++ CreateCell':>15} {'velmora.tile':>13} {'extra':>7}   (medians of {args.repeat}, one thread)")
    for side in args.sides:
        rows = [np.ascontiguousarray(r, dtype=np.int32) for r in lattice(side)]
        cpp, py = [], []
        for _ in range(args.repeat):
            cpp.append(_velmora._create_cell_seconds(*rows))
            start = time.perf_counter()
            result = velmora.tile(*rows, workers=1)
            py.append(time.perf_counter() - start)
            del result
        c, p = statistics.median(cpp), statistics.median(py)
        print(f"{side:>4} {c * 1e3:>12.0f} ms {p * 1e3:>10.0f} ms {100 * (p / c - 1):>6.1f} %")


if __name__ == "__main__":
    main()
