#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The streaming writers of a lattice's store, side by side: from the call to
a complete store, per cell, beside dd of the same bytes.

Writers (--writer, several run in turn):

    parts       velmora.dask.tile_parts(...).to_zarr(path)
    stream      velmora.dask.tile_to_zarr (each part counted twice, stored, dropped)
    threads     velmora.tile_to_zarr(..., workers=--threads): the same on threads
    whole       velmora.tile(workers=--threads) then TileResult.to_zarr
    tile_parts  velmora.dask.tile_parts(...).cell_count, no store
    tile        velmora.tile(workers=--threads), no store

each with each compressor asked for (--compressors none lz4 zstd; the
writers without a store once), on a cluster of --workers worker processes
with a memory limit each: a LocalCluster in the measuring process
(--cluster local), or a `dask scheduler` and a `dask worker` process of
their own (--cluster processes), so that the client's peak is its own.

Every measurement runs in a fresh process (the peaks are its own), the
store under a temporary directory of --dir, removed at once and the file
system synced before the next. --rounds R runs every contender R times,
alternating the order, each round ended by dd of each uncompressed
store's bytes (conv=fdatasync) to the same file system.

Printed for each: the time from the call to the complete store and per
cell, the store's bytes per cell, one part's columns in bytes (the rows of
every column of each part, as its attributes record them, times their
widths: the largest part; the part's sorted index beside), the peak
resident size of every process (client, scheduler, nannies, workers; for
the workers also before the call), with --task-stream the Dask steps'
timeline and the gaps between a task's last dependency's end and its start,
and in the last round each query of the store read back with
velmora.open_zarr (first call, median of repeated calls). Run it pinned to
the cores the cluster may use, for instance

    PYTHONPATH=build/release/python taskset -c 0-3 /usr/bin/python3 \\
        bench/dask_store_bench.py --side 256 --writer stream threads --compressors none zstd \\
        --rounds 3 --cluster processes --dir /tmp

--single S adds velmora.tile(workers=1) at side S, in a process of its own
on the first core the script may use.
"""

import argparse
import contextlib
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from distributed.diagnostics.plugin import WorkerPlugin

DASK_WRITERS = ("parts", "stream", "tile_parts")
STORELESS = ("tile_parts", "tile")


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


# -- The cluster -------------------------------------------------------------


def dask_config(args):
    # The parts of tile_parts stay in the workers' memory, about 83 bytes
    # per cell in all: by default Dask spills them to its own disk store
    # from 60 % of the limit and pauses a worker at 80 %.
    config = {"distributed.comm.compression": False}
    if args.thresholds:
        config.update({f"distributed.worker.memory.{name}": value
                       for name, value in zip(("target", "spill", "pause"), args.thresholds)})
    return config


@contextlib.contextmanager
def cluster(args, top):
    """A client of --workers single-threaded workers, in this process's
    LocalCluster or in processes of their own."""
    import dask
    from distributed import Client, LocalCluster

    config = dask_config(args)
    if args.cluster == "local":
        with dask.config.set(config), \
                LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                             memory_limit=args.memory, host="127.0.0.1", dashboard_address=None,
                             local_directory=top, silence_logs=40) as local, \
                Client(local, direct_to_workers=True) as client:
            yield client
        return
    env = dict(os.environ)
    for name, value in config.items():
        env["DASK_" + name.upper().replace(".", "__").replace("-", "_")] = str(value)
    address = os.path.join(top, "scheduler.json")
    log = open(os.path.join(top, "cluster.log"), "w")
    started = []
    try:
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", address], env=env, stdout=log, stderr=log))
        deadline = time.monotonic() + 60
        while not os.path.exists(address):
            if time.monotonic() > deadline or started[0].poll() is not None:
                raise RuntimeError(f"the scheduler did not start; see {log.name}")
            time.sleep(0.1)
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", address,
             "--nworkers", str(args.workers), "--nthreads", "1", "--memory-limit", args.memory,
             "--host", "127.0.0.1", "--no-dashboard", "--local-directory", top],
            env=env, stdout=log, stderr=log))
        with dask.config.set(config), Client(scheduler_file=address, direct_to_workers=True) as client:
            try:
                client.wait_for_workers(args.workers, timeout=120)
                yield client
            finally:
                client.shutdown()
    finally:
        for process in reversed(started):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        log.close()


class _Steps(WorkerPlugin):
    """A worker plugin that keeps, by the worker's own clock, when each task
    became ready (its inputs on this worker), started and stopped, and the
    tasks it depends on. (The task stream's times are shifted by each
    worker's estimate of its delay to the scheduler, which is off by tens of
    milliseconds on a busy machine: too much for the gaps.)"""

    name = "velmora-bench-steps"

    def setup(self, worker):
        self.worker = worker
        self.records = {}

    def transition(self, key, start, finish, **kwargs):
        now = time.time()
        record = self.records.setdefault(str(key), {})
        if finish in ("ready", "constrained"):
            record["ready"] = now
        elif finish == "executing":
            record["start"] = now
            task = self.worker.state.tasks.get(key)
            record["dependencies"] = [] if task is None else [str(d.key) for d in task.dependencies]
        elif start == "executing":
            record["stop"] = now


def _steps_of(dask_worker):
    return dask_worker.plugins[_Steps.name].records


def step_of(key):
    """The step a task belongs to: its key up to the graph's token."""
    match = re.match(r"(.+?)-[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}", key)
    return match.group(1) if match else key


def steps(by_worker, called, returned):
    """The timeline of the steps and the gaps between them, from the
    records of `_Steps` on each worker, relative to the call (`called`,
    time.time())."""
    ran = {}
    for records in by_worker.values():
        for key, r in records.items():
            if "start" in r and "stop" in r:
                ran[key] = r
    timeline = {}
    for key, r in ran.items():
        step = timeline.setdefault(step_of(key), {"tasks": 0, "first start": r["start"],
                                                   "last end": r["stop"], "compute": 0.0})
        step["tasks"] += 1
        step["first start"] = min(step["first start"], r["start"])
        step["last end"] = max(step["last end"], r["stop"])
        step["compute"] += r["stop"] - r["start"]
    for step in timeline.values():
        step["first start"] -= called
        step["last end"] -= called
    gaps = {}
    for key, r in ran.items():
        inputs = [(ran[d]["stop"], d) for d in r.get("dependencies", []) if d in ran]
        if not inputs:
            continue
        end, last = max(inputs)
        ready = r.get("ready", r["start"])
        gaps.setdefault(f"{step_of(last)} -> {step_of(key)}", []).append(
            (r["start"] - end, ready - end))
    first = min((r["start"] for r in ran.values()), default=called)
    last = max((r["stop"] for r in ran.values()), default=returned)
    return {"timeline": timeline, "gaps": gaps, "to first task": first - called,
            "last task to return": returned - last}


# -- One measurement ---------------------------------------------------------


def on_cluster(args, writer, compressor, lists, path):
    import velmora.dask

    out = {}
    with cluster(args, os.path.dirname(path)) as client:
        if args.task_stream:
            client.register_worker_plugin(_Steps(), name=_Steps.name)
        out["worker base KiB"] = list(client.run(peak_kib).values())
        before = set(client.scheduler_info()["workers"])
        called = time.time()
        start = time.perf_counter()
        if writer == "stream":
            stored = velmora.dask.tile_to_zarr(client, *lists, path, parts=args.parts,
                                               compressor=compressor)
            out["cells"], out["parts"] = stored.cell_count, stored.parts
            del stored
        else:
            parted = velmora.dask.tile_parts(client, *lists, parts=args.parts)
            out["cells"], out["parts"] = parted.cell_count, len(parted.parts)
            out["tile_parts s"] = time.perf_counter() - start
            if writer == "parts":
                parted.to_zarr(path, compressor=compressor)
        out["seconds"] = time.perf_counter() - start
        returned = time.time()
        if writer != "stream":
            del parted
        out["worker KiB"] = list(client.run(peak_kib).values())
        # A worker its nanny restarted (past 95 % of its limit) comes back
        # under a new address, its tasks computed again.
        out["workers replaced"] = len(before - set(client.scheduler_info()["workers"]))
        out["nanny KiB"] = list(client.run(peak_kib, nanny=True).values())
        out["scheduler KiB"] = client.run_on_scheduler(peak_kib)
        if args.task_stream:
            out["steps"] = steps(client.run(_steps_of), called, returned)
    return out


def in_process(args, writer, compressor, lists, path):
    import velmora

    out = {}
    start = time.perf_counter()
    if writer == "threads":
        stored = velmora.tile_to_zarr(*lists, path, workers=args.threads, parts=args.parts,
                                      compressor=compressor)
        out["cells"], out["parts"] = stored.cell_count, stored.parts
    else:
        result = velmora.tile(*lists, workers=args.threads)
        out["tile s"] = time.perf_counter() - start
        out["cells"], out["parts"] = len(result.cells), 1
        if writer == "whole":
            result.to_zarr(path, compressor=compressor)
        del result
    out["seconds"] = time.perf_counter() - start
    return out


def part_columns(path):
    """One part's columns in bytes, for every part: the rows its attributes
    record of each column times the column's width and item size, and
    those of its sorted index (written beside, from the cells)."""
    from velmora import _store

    widths = {c["python_name"]: c["width"] * np.dtype(c["dtype"]).itemsize for c in _store.columns()}
    index = {_store.INDEX_CELLS: 12, _store.INDEX_NUMBERS: 4}
    parts = os.path.join(path, _store.PARTS_GROUP)
    columns, indexes = [], []
    for k in sorted(int(p) for p in os.listdir(parts) if p.isdigit()):
        with open(os.path.join(parts, str(k), ".zattrs")) as f:
            sizes = json.load(f)["sizes"]
        columns.append(sum(rows * widths[name] for name, rows in sizes.items() if name in widths))
        indexes.append(sum(rows * index[name] for name, rows in sizes.items() if name in index))
    return columns, indexes


def queries(path, side, n):
    import velmora

    out = {}
    start = time.perf_counter()
    store = velmora.open_zarr(path)
    out["open_zarr"] = (time.perf_counter() - start, None, None)
    mid = side * side // 2 + side // 2
    calls = {
        "points_of(first)": lambda: store.points_of(0, mid),
        "points_of(second)": lambda: store.points_of(1, mid),
        "cells_of(first)": lambda: store.cells_of(0, mid),
        "cells_of(third)": lambda: store.cells_of(2, mid),
        "wires_of": lambda: store.wires_of(n // 2 + 12345),
        "find_cell": lambda: store.find_cell(side // 2, side // 3, side // 5 + 1),
        "find_cell (none)": lambda: store.find_cell(side + 7, 1, 1),
    }
    for name, call in calls.items():
        out[name] = timed(call)
    return out


def measure(args, writer, compressor):
    """One writer with one compressor: prints its figures as one JSON line."""
    lists = lattice(args.side)
    top = tempfile.mkdtemp(prefix="velmora-store-", dir=args.dir)
    path = os.path.join(top, "lattice.zarr")
    try:
        if writer in DASK_WRITERS:
            out = on_cluster(args, writer, compressor, lists, path)
        else:
            out = in_process(args, writer, compressor, lists, path)
        out["client KiB"] = peak_kib()
        if writer not in STORELESS:
            out["bytes"] = int(subprocess.run(["du", "-sb", path], check=True, capture_output=True,
                                              text=True).stdout.split()[0])
            out["part columns"], out["part index"] = part_columns(path)
            if args.queries:
                out["queries"] = queries(path, args.side, out["cells"])
                out["client KiB with the queries"] = peak_kib()
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("RESULT " + json.dumps(out), flush=True)


# -- Rounds ------------------------------------------------------------------


def busy(before, after, cores):
    """The share of time `cores` were busy between two reads of /proc/stat."""
    used = total = 0
    for c in cores:
        b, a = before[c], after[c]
        total += sum(a) - sum(b)
        used += sum(a) - sum(b) - (a[3] + a[4] - b[3] - b[4])
    return used / total if total else 0.0


def cpu_times():
    times = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                times[int(name[3:])] = [int(v) for v in values[:8]]
    return times


def dd(directory, size):
    """Seconds to write `size` bytes (in 4 MiB blocks) with one dd and fdatasync."""
    top = tempfile.mkdtemp(prefix="velmora-dd-", dir=directory)
    try:
        start = time.perf_counter()
        subprocess.run(["dd", "if=/dev/zero", f"of={os.path.join(top, 'dd')}", "bs=4M",
                        f"count={max(1, size >> 22)}", "conv=fdatasync", "status=none"], check=True)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(top, ignore_errors=True)


def child(args, writer, compressor, queries_too):
    command = [sys.executable, os.path.abspath(__file__), "--measure", writer, compressor or "none",
               "--side", str(args.side), "--workers", str(args.workers), "--threads", str(args.threads),
               "--memory", args.memory, "--cluster", args.cluster]
    for flag, value in (("--parts", args.parts), ("--dir", args.dir)):
        if value is not None:
            command += [flag, str(value)]
    if args.thresholds:
        command += ["--thresholds", *map(str, args.thresholds)]
    if args.task_stream:
        command.append("--task-stream")
    if queries_too:
        command.append("--queries")
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise RuntimeError(f"{writer}, {compressor}: exit status {done.returncode}")
    line = [l for l in done.stdout.splitlines() if l.startswith("RESULT ")][-1]
    return json.loads(line[len("RESULT "):])


def gib(kib):
    return f"{kib / 2**20:.2f}"


def spread(values, scale=1.0, digits=0):
    values = sorted(v * scale for v in values)
    if len(values) == 1:
        return f"{values[0]:.{digits}f}"
    return f"{values[0]:.{digits}f}-{values[-1]:.{digits}f} (median {statistics.median(values):.{digits}f})"


def report(name, runs, dd_runs):
    first = runs[0]
    n = first["cells"]
    print(f"== {name}: {n} cells in {first['parts']} parts, {len(runs)} runs")
    print(f"  start to {'complete store' if 'bytes' in first else 'result'}: "
          f"{spread([r['seconds'] for r in runs], 1, 2)} s; ns per cell {spread([r['seconds'] / n for r in runs], 1e9)}")
    for step in ("tile_parts s", "tile s"):
        if step in first:
            print(f"  of which {step[:-2]}: {spread([r[step] for r in runs], 1, 2)} s")
    if "bytes" in first:
        size = first["bytes"]
        columns, index = first["part columns"], first["part index"]
        k = max(range(len(columns)), key=columns.__getitem__)
        print(f"  store {size / 2**30:.2f} GiB, {size / n:.1f} bytes per cell; one part's columns: largest "
              f"{columns[k] / 2**20:.0f} MiB (part {k}; its index {index[k] / 2**20:.0f} MiB more), "
              f"mean {statistics.mean(columns) / 2**20:.0f} MiB")
        if dd_runs:
            print(f"  beside dd of the uncompressed bytes: {spread([r['seconds'] / d for r, d in zip(runs, dd_runs)], 1, 2)}x")
    if "worker KiB" in first:
        for r in runs:
            replaced = f"; {r['workers replaced']} workers replaced" if r.get("workers replaced") else ""
            print(f"  peak GiB: workers {', '.join(gib(v) for v in r['worker KiB'])} (before the call "
                  f"{', '.join(gib(v) for v in r['worker base KiB'])}); nannies "
                  f"{', '.join(gib(v) for v in r['nanny KiB'])}; scheduler {gib(r['scheduler KiB'])}; "
                  f"client {gib(r['client KiB'])}{replaced}")
        if "bytes" in first:
            part = max(first["part columns"])
            print(f"  worker peak / one part's columns: {spread([max(r['worker KiB']) * 1024 / part for r in runs], 1, 2)}x;"
                  f" its growth over the call / the part's columns: "
                  f"{spread([max(w - b for w, b in zip(r['worker KiB'], r['worker base KiB'])) * 1024 / part for r in runs], 1, 2)}x")
    else:
        print(f"  peak GiB of the process: {spread([r['client KiB'] / 2**20 for r in runs], 1, 2)}")
    for r in runs:
        if "steps" in r:
            s = r["steps"]
            print(f"  steps (s from the call): first task at {s['to first task']:.3f}, return "
                  f"{s['last task to return']:.3f} after the last task's end")
            for step, t in sorted(s["timeline"].items(), key=lambda item: item[1]["first start"]):
                print(f"    {step:>18}: {t['tasks']:4d} tasks, {t['first start']:7.3f} to {t['last end']:7.3f}, "
                      f"compute {t['compute']:7.2f}")
            for edge, values in sorted(s["gaps"].items()):
                waits = sorted(v for v, _ in values)
                ready = sorted(m for _, m in values)
                print(f"    gap {edge}: {len(values)} tasks, median {statistics.median(waits) * 1e3:.1f} ms, "
                      f"max {waits[-1] * 1e3:.1f} ms; of which until its inputs were on its worker: median "
                      f"{statistics.median(ready) * 1e3:.1f} ms, max {ready[-1] * 1e3:.1f} ms")
    for r in runs:
        for query, (first_s, median, worst) in r.get("queries", {}).items():
            if median is None:
                print(f"  {query:>18}: {first_s * 1e3:6.1f} ms")
            else:
                print(f"  {query:>18}: first {first_s * 1e3:6.1f} ms, median {median * 1e3:6.1f} ms, "
                      f"worst {worst * 1e3:6.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=512)
    parser.add_argument("--single", type=int, default=0, help="side of a velmora.tile(workers=1) run; 0: none")
    parser.add_argument("--workers", type=int, default=4, help="Dask workers (one thread each)")
    parser.add_argument("--threads", type=int, default=4, help="threads of the one-process writers")
    parser.add_argument("--memory", default="4GB", help="memory limit of each worker")
    parser.add_argument("--parts", type=int, default=None, help="by default each writer's own")
    parser.add_argument("--writer", nargs="+", default=["parts"],
                        choices=("parts", "stream", "threads", "whole", "tile_parts", "tile"))
    parser.add_argument("--compressors", nargs="*", default=["none"])
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cluster", choices=("local", "processes"), default="local",
                        help="a LocalCluster in the measuring process, or scheduler and workers apart")
    parser.add_argument("--task-stream", action="store_true", help="the Dask steps' timeline and gaps")
    parser.add_argument("--no-queries", action="store_true", help="no queries in the last round")
    parser.add_argument("--no-dd", action="store_true")
    parser.add_argument("--dir", default=None, help="where the stores are written (a temporary directory)")
    parser.add_argument("--json", default=None, help="also write every run's figures to this file")
    parser.add_argument("--thresholds", type=float, nargs=3, metavar=("TARGET", "SPILL", "PAUSE"),
                        help="the workers' memory thresholds, as fractions of the limit; "
                             "by default Dask's (0.6, 0.7, 0.8)")
    parser.add_argument("--measure", nargs=2, metavar=("WRITER", "COMPRESSOR"), help=argparse.SUPPRESS)
    parser.add_argument("--queries", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        writer, compressor = args.measure
        measure(args, writer, None if compressor == "none" else compressor)
        return

    cores = sorted(os.sched_getaffinity(0))
    others = sorted(set(range(os.cpu_count())) - set(cores))
    print(f"machine: {os.cpu_count()} cores, this run on {len(cores)}: {cores}; load {os.getloadavg()}")
    if args.single:
        seconds, cells, peak = one_process(args.single)
        print(f"one process, 1 thread, L = {args.single}: {seconds:.2f} s, {cells} cells, "
              f"{seconds / cells * 1e9:.1f} ns per cell, peak {peak / 2**20:.2f} GiB")
    contenders = []
    for writer in args.writer:
        for compressor in ([None] if writer in STORELESS else
                           [None if c == "none" else c for c in args.compressors]):
            contenders.append((writer, compressor))
    runs = {c: [] for c in contenders}
    dd_of = {}  # a writer's uncompressed bytes -> dd's seconds, this round
    dd_runs = {c: [] for c in contenders}
    for r in range(args.rounds):
        order = contenders if r % 2 == 0 else contenders[::-1]
        before, load = cpu_times(), os.getloadavg()
        for writer, compressor in order:
            runs[(writer, compressor)].append(child(args, writer, compressor,
                                                    r == args.rounds - 1 and not args.no_queries))
            os.sync()
        after = cpu_times()
        print(f"round {r + 1}: load {load[0]:.1f} at the start, the other cores {others and f'{min(others)}-{max(others)}'} "
              f"busy {busy(before, after, others) * 100:.0f} %", flush=True)
        if args.no_dd:
            continue
        dd_of.clear()
        for writer, compressor in contenders:
            raw = runs.get((writer, None))
            if not raw or "bytes" not in raw[-1]:
                continue
            size = raw[-1]["bytes"]
            if size not in dd_of:
                dd_of[size] = dd(args.dir, size)
                print(f"  dd {size / 2**30:.2f} GiB with fdatasync: {dd_of[size]:.2f} s, "
                      f"{size / dd_of[size] / 2**20:.0f} MiB/s, {dd_of[size] / raw[-1]['cells'] * 1e9:.0f} ns per cell",
                      flush=True)
                os.sync()
            dd_runs[(writer, compressor)].append(dd_of[size])
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "runs": [{"writer": w, "compressor": c, "runs": m, "dd": dd_runs[(w, c)]}
                                                    for (w, c), m in runs.items()]}, f)
    for (writer, compressor), measured in runs.items():
        report(f"{writer}, {compressor or 'none'}", measured, dd_runs[(writer, compressor)])


if __name__ == "__main__":
    main()
