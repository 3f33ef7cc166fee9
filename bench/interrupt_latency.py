# SPDX-License-Identifier: MIT
"""Time from SIGINT to KeyboardInterrupt during velmora.tile and velmora.join.

    PYTHONPATH=build/release/python:tests/python python3 bench/interrupt_latency.py [L] [tries]

The signal is sent by a timer a while after each call has started."""

import os
import signal
import sys
import time

import velmora
from tiling_checks import lattice

L = int(sys.argv[1]) if len(sys.argv) > 1 else 256
TRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 10
sent = [0.0]


def on_alarm(*_):
    sent[0] = time.perf_counter()
    os.kill(os.getpid(), signal.SIGINT)


signal.signal(signal.SIGALRM, on_alarm)
lists = lattice(L)
n = len(lists[0])
parts = [velmora.tile(lists[0][a:a + n // 4], lists[1], lists[2]) for a in range(0, n, n // 4)]
for name, call in (("tile", lambda: velmora.tile(*lists)), ("join", lambda: velmora.join(parts))):
    delays = []
    for k in range(TRIES):
        signal.setitimer(signal.ITIMER_REAL, 0.2 + 0.13 * k)
        try:
            call()
            print(f"{name}: finished before the signal")
        except KeyboardInterrupt:
            delays.append(time.perf_counter() - sent[0])
    print(f"{name} L={L}: SIGINT to KeyboardInterrupt " +
          " ".join(f"{1e3 * d:.0f}" for d in delays) + f" ms; max {1e3 * max(delays):.0f} ms")
