#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmora.tile on full lattices, in one run, against what it is made of and
what a Python user would write instead: the C++ tileArrays and CreateCell
on the same lists, a pandas merge on the common axis and a numpy sort-merge
with int64 point keys, the last two finding the cells alone. With --cells,
velmora.cells (the cells alone too) against those two, on one thread, with
its first call in a fresh process and the page faults of each contender;
with --tile, velmora.tile the same way. The C++ figures come from
velmora_timers, which the benchmarks of the same build make (in
build/release/bench; the script finds it there).

    PYTHONPATH=build/release/python python3 bench/python_bench.py [--repeat N] [--sides L ...]
    PYTHONPATH=build/release/python python3 bench/python_bench.py --cells [--sides L ...]
    PYTHONPATH=build/release/python python3 bench/python_bench.py --tile [--sides L ...]
    PYTHONPATH=build/release/python python3 bench/python_bench.py --workers 1 8 \
        --loop build/release/bench/velmora_bench [--sides L ...]

With --workers and --loop, each round times velmora.tile on each thread
count and then the pure compute loop of velmora_bench (BM_ComputeLoop) on the
same counts, in the same process's cores (pin the script with taskset): the
speed-up of velmora.tile is given beside the loop's of the same round.
"""

import argparse
import json
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

import velmora


def timers():
    """The module of the C++ figures, velmora_timers: the one in the bench
    directory of the build that velmora comes from (build/release/bench
    beside build/release/python), else one on the path."""
    import os
    built = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(velmora.__file__)),
                                          os.pardir, os.pardir, "bench"))
    if os.path.isdir(built):
        sys.path.insert(0, built)
    try:
        import velmora_timers
    except ImportError:
        sys.exit(f"python_bench.py: no velmora_timers module in {built} or on the path; it is "
                 "built with the benchmarks (VELMORA_BUILD_BENCHMARKS) of the package's build")
    return velmora_timers


def lattice(side, shuffled=False):
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    lists = [np.stack(c, axis=1) for c in ((zero, a, b), (a, zero, b), (a, b, zero))]
    if shuffled:
        rng = np.random.default_rng(12345)
        lists = [rows[rng.permutation(len(rows))] for rows in lists]
    return [np.ascontiguousarray(rows, dtype=np.int32) for rows in lists]


def well_formed(rows):
    zero = rows == 0
    return rows[(zero.sum(axis=1) == 1) & (rows >= 0).all(axis=1)]


def pandas_cells(first, second, third):
    """The cells as a pandas user finds them: for each pair of axes, a merge
    of the first list's wires with the partners' on the common axis."""
    import pandas as pd

    def frame(rows):
        rows = well_formed(rows)
        df = pd.DataFrame(rows, columns=["x", "y", "z"])
        df["axis"] = np.argmin(rows, axis=1)
        return df

    f = frame(first)
    partners = pd.concat([frame(second), frame(third)], ignore_index=True)
    pieces = []
    for a in range(3):
        for b in range(3):
            if a == b:
                continue
            c = "xyz"[3 - a - b]
            m = f[f.axis == a].merge(partners[partners.axis == b], on=c, suffixes=("_f", "_p"))
            pieces.append(pd.DataFrame({"xyz"[a]: m["xyz"[a] + "_p"],
                                        "xyz"[b]: m["xyz"[b] + "_f"], c: m[c]})[["x", "y", "z"]])
    return pd.concat(pieces, ignore_index=True).drop_duplicates()


def numpy_cells(first, second, third):
    """The cells as a numpy user finds them: partners sorted on the common
    axis, ranges found by searchsorted, points packed into int64 keys (21
    bits a coordinate), np.unique."""
    f = well_formed(first).astype(np.int64)
    p = well_formed(np.concatenate([second, third])).astype(np.int64)
    fa, pa = np.argmin(f, axis=1), np.argmin(p, axis=1)
    keys = []
    for a in range(3):
        for b in range(3):
            if a == b:
                continue
            c = 3 - a - b
            F, P = f[fa == a], p[pa == b]
            P = P[np.argsort(P[:, c], kind="stable")]
            lo = np.searchsorted(P[:, c], F[:, c], "left")
            n = np.searchsorted(P[:, c], F[:, c], "right") - lo
            fi = np.repeat(np.arange(len(F)), n)
            pi = np.arange(n.sum()) - np.repeat(np.cumsum(n) - n, n) + np.repeat(lo, n)
            point = np.empty((len(fi), 3), dtype=np.int64)
            point[:, a], point[:, b], point[:, c] = P[pi, a], F[fi, b], F[fi, c]
            keys.append((point[:, 0] << 42) | (point[:, 1] << 21) | point[:, 2])
    return np.unique(np.concatenate(keys))


def seconds(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
        del result
    return statistics.median(times)


def loop_seconds(binary, threads):
    """Seconds of one pass of the pure compute loop of velmora_bench
    (BM_ComputeLoop) on each thread count of `threads`, by count."""
    import tempfile
    counts = "|".join(str(n) for n in sorted(set(threads)))
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, f"--benchmark_filter=^BM_ComputeLoop/threads:({counts})/",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                        "--benchmark_min_time=0.2"], check=True, capture_output=True)
        report = json.load(out)
    found = {}
    for run in report["benchmarks"]:
        assert run["time_unit"] == "ms"
        found[int(run["name"].split("threads:")[1].split("/")[0])] = run["real_time"] / 1e3
    return found


def workers_figure(sides, workers, repeat, loop):
    """velmora.tile by thread count, wall time; with `loop` (the path of
    velmora_bench), the compute loop on the same counts after each round."""
    print(f"velmora.tile by workers, medians of {repeat} rounds; ms (speed-up over 1 worker"
          + (", the loop's speed-up in the same rounds, the share of it: median, range" if loop
             else "") + ")")
    for side in sides:
        for shuffled in (False, True):
            rows = lattice(side, shuffled)
            times = {n: [] for n in workers}
            loops = {n: [] for n in workers}
            for _ in range(repeat):
                for n in workers:
                    times[n].append(seconds(lambda: velmora.tile(*rows, workers=n), 1))
                if loop:
                    for n, t in loop_seconds(loop, workers).items():
                        loops[n].append(t)
            cells = []
            for n in workers:
                cell = f"{n}: {statistics.median(times[n]) * 1e3:.0f}"
                if 1 in times and n != 1:
                    up = [a / b for a, b in zip(times[1], times[n])]
                    cell += f" ({statistics.median(up):.2f}x, {min(up):.2f}-{max(up):.2f}"
                    if loop:
                        lup = [a / b for a, b in zip(loops[1], loops[n])]
                        share = [u / v for u, v in zip(up, lup)]
                        cell += (f"; loop {statistics.median(lup):.2f}x, {min(lup):.2f}-"
                                 f"{max(lup):.2f}; of loop {statistics.median(share):.2f}, "
                                 f"{min(share):.2f}-{max(share):.2f}")
                    cell += ")"
                cells.append(cell)
            print(f"{side:>4} {'shuffled' if shuffled else 'lattice':>9} " + "  ".join(cells))


def faults(run):
    """Minor page faults of one call of run()."""
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    result = run()
    after = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    del result
    return after - before


def first_call(side, shuffled, what="cells"):
    """Seconds of the first velmora.<what>(workers=1) call in a fresh
    interpreter."""
    code = ("import sys, time; sys.path.insert(0, sys.argv[1]); import python_bench as b, velmora; "
            "rows = b.lattice(int(sys.argv[2]), sys.argv[3] == '1'); call = getattr(velmora, "
            "sys.argv[4]); t = time.perf_counter(); "
            "call(*rows, workers=1); print(time.perf_counter() - t)")
    import os
    out = subprocess.run([sys.executable, "-c", code, os.path.dirname(os.path.abspath(__file__)),
                          str(side), "1" if shuffled else "0", what],
                         check=True, capture_output=True, text=True)
    return float(out.stdout)


def tile_figure(sides, repeat):
    """velmora.tile(workers=1), its first call in a fresh process and
    repeated calls, against the pandas merge and the numpy sort-merge that
    find the cells alone, each with the page faults of one call."""
    print(f"velmora.tile against the cells found by pandas and numpy, one thread, medians of "
          f"{repeat}; ms (page faults of one call)")
    print(f"{'L':>4} {'order':>9} {'tile first':>11} {'tile':>14} {'pandas':>16} {'numpy':>16} "
          f"{'vs pandas':>10} {'vs numpy':>9}")
    for side in sides:
        for shuffled in (False, True):
            rows = lattice(side, shuffled)
            assert len(velmora.tile(*rows, workers=1).cells) == side ** 3
            fresh = statistics.median(first_call(side, shuffled, "tile") for _ in range(repeat))
            ours = seconds(lambda: velmora.tile(*rows, workers=1), repeat)
            ours_f = faults(lambda: velmora.tile(*rows, workers=1))
            pandas_s = seconds(lambda: pandas_cells(*rows), repeat)
            pandas_f = faults(lambda: pandas_cells(*rows))
            numpy_s = seconds(lambda: numpy_cells(*rows), repeat)
            numpy_f = faults(lambda: numpy_cells(*rows))
            worst = max(ours, fresh)
            print(f"{side:>4} {'shuffled' if shuffled else 'lattice':>9} {fresh * 1e3:>11.1f} "
                  f"{ours * 1e3:>6.1f} ({ours_f / 1e3:>4.0f} K) "
                  f"{pandas_s * 1e3:>7.0f} ({pandas_f / 1e3:>4.0f} K) "
                  f"{numpy_s * 1e3:>7.0f} ({numpy_f / 1e3:>4.0f} K) "
                  f"{pandas_s / worst:>9.1f}x {numpy_s / worst:>8.1f}x")


def cells_figure(sides, repeat):
    print(f"velmora.cells against the cells found by pandas and numpy, one thread, medians of "
          f"{repeat}; ms (page faults of one call)")
    print(f"{'L':>4} {'order':>9} {'cells first':>12} {'cells':>14} {'pandas':>16} {'numpy':>16} "
          f"{'vs pandas':>10} {'vs numpy':>9}")
    for side in sides:
        for shuffled in (False, True):
            rows = lattice(side, shuffled)
            expected = velmora.tile(*rows, workers=1).cells
            got = velmora.cells(*rows, workers=1)
            assert np.array_equal(got, expected) and len(got) == side ** 3
            del expected, got
            fresh = statistics.median(first_call(side, shuffled) for _ in range(repeat))
            ours = seconds(lambda: velmora.cells(*rows, workers=1), repeat)
            ours_f = faults(lambda: velmora.cells(*rows, workers=1))
            pandas_s = seconds(lambda: pandas_cells(*rows), repeat)
            pandas_f = faults(lambda: pandas_cells(*rows))
            numpy_s = seconds(lambda: numpy_cells(*rows), repeat)
            numpy_f = faults(lambda: numpy_cells(*rows))
            worst = max(ours, fresh)
            print(f"{side:>4} {'shuffled' if shuffled else 'lattice':>9} {fresh * 1e3:>12.1f} "
                  f"{ours * 1e3:>6.1f} ({ours_f / 1e3:>4.0f} K) "
                  f"{pandas_s * 1e3:>7.0f} ({pandas_f / 1e3:>4.0f} K) "
                  f"{numpy_s * 1e3:>7.0f} ({numpy_f / 1e3:>4.0f} K) "
                  f"{pandas_s / worst:>9.1f}x {numpy_s / worst:>8.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--sides", type=int, nargs="+", default=[64, 128])
    parser.add_argument("--workers", type=int, nargs="*", default=[],
                        help="time velmora.tile on these thread counts (wall time) instead")
    parser.add_argument("--loop", metavar="VELMORA_BENCH",
                        help="with --workers: after each round, the compute loop of this "
                             "velmora_bench on the same thread counts")
    parser.add_argument("--cells", action="store_true",
                        help="time velmora.cells against pandas and numpy instead")
    parser.add_argument("--tile", action="store_true",
                        help="time velmora.tile, first and repeated calls, against pandas and "
                             "numpy instead")
    args = parser.parse_args()
    if args.cells:
        cells_figure(args.sides, args.repeat)
        return
    if args.tile:
        tile_figure(args.sides, args.repeat)
        return
    if args.workers:
        workers_figure(args.sides, args.workers, args.repeat, args.loop)
        return
    try:
        import pandas  # noqa: F401
        have_pandas = True
    except ImportError:
        have_pandas = False
    cpp = timers()
    print(f"medians of {args.repeat}, one thread; ms")
    print(f"{'L':>4} {'order':>9} {'tile':>7} {'C++ tileArrays':>15} {'C++ CreateCell':>15} "
          f"{'pandas cells':>13} {'numpy cells':>12}")
    for side in args.sides:
        for shuffled in (False, True):
            rows = lattice(side, shuffled)
            expected = side ** 3
            tile = seconds(lambda: velmora.tile(*rows, workers=1), args.repeat)
            arrays = statistics.median(cpp.tile_arrays_seconds(*rows) for _ in range(args.repeat))
            create = statistics.median(cpp.create_cell_seconds(*rows)
                                       for _ in range(max(1, args.repeat // 2)))
            assert len(numpy_cells(*rows)) == expected
            numpy_s = seconds(lambda: numpy_cells(*rows), args.repeat)
            if have_pandas:
                assert len(pandas_cells(*rows)) == expected
                pandas_s = f"{seconds(lambda: pandas_cells(*rows), args.repeat) * 1e3:>13.0f}"
            else:
                pandas_s = f"{'(no pandas)':>13}"
            print(f"{side:>4} {'shuffled' if shuffled else 'lattice':>9} {tile * 1e3:>7.0f} "
                  f"{arrays * 1e3:>15.0f} {create * 1e3:>15.0f} {pandas_s} {numpy_s * 1e3:>12.0f}")


if __name__ == "__main__":
    main()
