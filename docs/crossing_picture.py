#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the crossing rule (docs/crossing.png, shown on the reference's
crossing page): an x-wire, a y-wire and a z-wire that meet in the cell
(5, 2, 3), and a y-wire one step higher that the x-wire misses. The points
come from velmora itself. Made by hand after a change of the picture:

    PYTHONPATH=build/release/python /usr/bin/python3 docs/crossing_picture.py docs/crossing.png
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import velmora  # noqa: E402

SIDE = 7  # the wires are drawn from 0 to SIDE along their axis


def segment(wire):
    """The two ends of a wire drawn along its axis."""
    x, y, z = wire.get_coord()
    ends = []
    for t in (0, SIDE):
        ends.append((t if x == 0 else x, t if y == 0 else y, t if z == 0 else z))
    return list(zip(*ends))


def main(output):
    source = velmora.GeomDataSource()
    a = velmora.GeomWire(1, 0, 2, 3)   # x-wire
    b = velmora.GeomWire(2, 5, 0, 3)   # y-wire, same z: crosses a
    c = velmora.GeomWire(3, 5, 2, 0)   # z-wire, same y as a, same x as b
    d = velmora.GeomWire(4, 5, 0, 4)   # y-wire at z = 4: misses a
    point = source.wiresCrossCoord(a, b)
    assert point == source.wiresCrossCoord(a, c) == source.wiresCrossCoord(b, c) == (5, 2, 3)
    assert source.wiresCrossCoord(a, d) is None

    fig = plt.figure(figsize=(6.4, 4.8), dpi=100)
    ax = fig.add_subplot(projection="3d")
    for wire, colour, style, label in (
            (a, "tab:blue", "-", "x-wire (0, 2, 3)"),
            (b, "tab:orange", "-", "y-wire (5, 0, 3): same z as the x-wire"),
            (c, "tab:green", "-", "z-wire (5, 2, 0): same y, same x"),
            (d, "grey", "--", "y-wire (5, 0, 4): z differs, no crossing")):
        ax.plot(*segment(wire), style, color=colour, linewidth=2, label=label)
    ax.scatter(*[[v] for v in point], color="black", s=50, depthshade=False, zorder=5,
               label="the cell (5, 2, 3) = max of the coordinates")
    ax.set_xlim(0, SIDE)
    ax.set_ylim(0, SIDE)
    ax.set_zlim(0, SIDE)
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_zlabel("z")
    ax.view_init(elev=22, azim=-60)
    ax.legend(loc="upper left", fontsize=8, frameon=False)
    fig.tight_layout()
    fig.savefig(output, metadata={"Software": None})


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
