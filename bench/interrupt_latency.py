# SPDX-License-Identifier: MIT
"""Time from SIGINT to KeyboardInterrupt during velmora.tile, velmora.join and
velmora.TileResult.from_dict.

    PYTHONPATH=build/release/python:tests/python python3 bench/interrupt_latency.py [L] [tries]

SIGINT is sent by a thread at times spread over the span of one call (timed
first, left to run), with the time it was sent: the library's calls release the GIL, so the thread runs
while they do (a Python signal handler would run only when the call next
looks at signals, and so hide up to one polling interval)."""

import os
import signal
import statistics
import sys
import threading
import time

import velmora
from tiling_checks import lattice

L = int(sys.argv[1]) if len(sys.argv) > 1 else 256
TRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 10
sent = [0.0]


def interrupt():
    sent[0] = time.perf_counter()
    os.kill(os.getpid(), signal.SIGINT)


lists = lattice(L)
n = len(lists[0])
parts = [velmora.tile(lists[0][a:a + n // 4], lists[1], lists[2]) for a in range(0, n, n // 4)]
saved = velmora.tile(*lists).as_dict()
for name, call in (("tile", lambda: velmora.tile(*lists)), ("join", lambda: velmora.join(parts)),
                   ("from_dict", lambda: velmora.TileResult.from_dict(saved))):
    delays = []
    # The signals spread over most of the span of one call left to run.
    start = time.perf_counter()
    call()
    span = time.perf_counter() - start
    for k in range(TRIES):
        timer = threading.Timer(0.7 * span * (k + 0.5) / TRIES, interrupt)
        timer.start()
        try:
            call()
            timer.cancel()
            timer.join()
            print(f"{name}: finished before the signal")
        except KeyboardInterrupt:
            delays.append(time.perf_counter() - sent[0])
            timer.join()
    print(f"{name} L={L}: SIGINT to KeyboardInterrupt " +
          " ".join(f"{1e3 * d:.0f}" for d in delays) +
          f" ms; median {1e3 * statistics.median(delays):.0f} ms, max {1e3 * max(delays):.0f} ms")
