# SPDX-License-Identifier: MIT
"""Ctrl-C stops the long calls: KeyboardInterrupt, nothing returned, and the
interpreter goes on. Each case runs in a fresh interpreter that sends itself
SIGINT once the call has begun."""

import os
import subprocess
import sys
import textwrap

import pytest

import velmora
from tiling_checks import lattice

HERE = os.path.dirname(os.path.abspath(__file__))

# Each script defines `call`, started after `begin()` has armed the signal;
# the outcome line says where KeyboardInterrupt arrived.
CASES = {
    # The progress callback sends the signal from inside the call.
    "tile": """
        lists = lattice(96)
        def call():
            return velmora.tile(*lists, workers=2, progress=lambda done, total: interrupt())
    """,
    "tile one thread": """
        lists = lattice(96)
        def call():
            return velmora.tile(*lists, workers=1, progress=lambda done, total: interrupt())
    """,
    "join": """
        lists = lattice(96)
        parts = [velmora.tile(lists[0][a:a + 3072], lists[1], lists[2]) for a in range(0, 9216, 3072)]
        def call():
            return velmora.join(parts, progress=lambda done, total: interrupt())
    """,
    # No callback: a timer signals soon after the call has started; the call
    # takes far longer than the timer, repeated until it is caught inside.
    "from_dict": """
        lists = lattice(128)
        parts = velmora.tile(*lists).as_dict()
        def call():
            arm()
            return velmora.TileResult.from_dict(parts)
    """,
    # Ctrl-C while from_dict copies the arrays with the GIL released: the last
    # value it copies fits no int32, so a copy that went on to its end would
    # raise ValueError. A thread sends the signal once the call holds the
    # arrays (their reference counts rise), which it does only then.
    "from_dict in its copy": """
        import threading
        import numpy as np
        n = 1 << 22
        shapes = velmora.tile(*lattice(2)).as_dict()
        parts = {k: np.zeros((n, 3) if v.ndim == 2 else n, np.int8) for k, v in shapes.items()}
        last = parts["cell_wire_positions"] = np.zeros(n, np.uint32)
        last[-1] = 2**31
        def signal_when_held(free):
            while sys.getrefcount(last) == free:
                time.sleep(0.001)
            interrupt()
        def call():
            threading.Thread(target=signal_when_held, args=(sys.getrefcount(last),),
                             daemon=True).start()
            return velmora.TileResult.from_dict(parts)
    """,
    # The steps of a tiling in parts: the count stops at its next check; the
    # write, which has none, is dropped once done.
    "count of a part": """
        from velmora import _velmora
        plan = _velmora._Plan(*[r.astype("int32") for r in lattice(128)], 1)
        def call():
            arm()
            return _velmora._count(plan, 0)
    """,
    "write of a part": """
        from velmora import _velmora
        plan = _velmora._Plan(*[r.astype("int32") for r in lattice(128)], 1)
        counted = _velmora._count(plan, 0)
        numbers = _velmora._number(plan, [counted.counts])
        def call():
            arm()
            return _velmora._write(plan, counted, numbers)
    """,
    "Tiling.CreateCell": """
        rows = lattice(40)
        lists = [[velmora.GeomWire(0, *map(int, r)) for r in part] for part in rows]
        def call():
            arm()
            velmora.Tiling().CreateCell(velmora.GeomDataSource(), *lists)
    """,
}

PRELUDE = """
    import os, signal, sys, time
    import velmora
    from tiling_checks import lattice
    sent = []
    def interrupt():
        if not sent:
            sent.append(1)
            os.kill(os.getpid(), signal.SIGINT)
    def arm():
        signal.setitimer(signal.ITIMER_REAL, 0.002)
    signal.signal(signal.SIGALRM, lambda *a: os.kill(os.getpid(), signal.SIGINT))
"""

EPILOGUE = """
    result = "returned"
    try:
        call()
    except KeyboardInterrupt:
        result = "KeyboardInterrupt"
    print(result)
    small = velmora.tile(*lattice(4))  # the interpreter and the package go on
    print(small.cells.shape[0])
"""


@pytest.mark.parametrize("case", sorted(CASES))
def test_ctrl_c_raises_keyboard_interrupt_and_the_interpreter_goes_on(case):
    source = textwrap.dedent(PRELUDE) + textwrap.dedent(CASES[case]) + textwrap.dedent(EPILOGUE)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [HERE, env.get("PYTHONPATH")]))
    run = subprocess.run([sys.executable, "-c", source], env=env, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.split() == ["KeyboardInterrupt", "64"], run.stdout + run.stderr


def test_progress_sees_done_rise_to_a_fixed_total():
    lists = lattice(24)
    for workers in (1, 3):
        seen = []
        result = velmora.tile(*lists, workers=workers, progress=lambda d, t: seen.append((d, t)))
        # The first list's rows, then one step per part written (one part per
        # thread, none for one).
        assert {t for _, t in seen} == {len(lists[0]) + (workers if workers > 1 else 0)}
        assert [d for d, _ in seen] == sorted(d for d, _ in seen)
        assert seen[-1][0] == seen[-1][1]
        assert result.cells.shape[0] == 24 ** 3
    parts = [velmora.tile(lists[0][a:a + 192], lists[1], lists[2]) for a in (0, 192, 384)]
    seen = []
    joined = velmora.join(parts, progress=lambda d, t: seen.append((d, t)))
    assert {t for _, t in seen} == {3 + 6}
    assert [d for d, _ in seen] == sorted(d for d, _ in seen) and seen[-1] == (9, 9)
    assert joined.cells.shape[0] == 24 ** 3


def test_progress_that_raises_stops_the_call():
    def fail(done, total):
        raise ValueError("stop here")
    with pytest.raises(ValueError, match="stop here"):
        velmora.tile(*lattice(24), workers=2, progress=fail)
    with pytest.raises(TypeError, match="progress"):
        velmora.tile(*lattice(2), progress=3)
