#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tiles a lattice with velmora.tile and draws it: the cells as points
coloured by how many wires meet in each, and a few of the wires through
them. Writes a PNG; needs no display (matplotlib's Agg backend).

    plot_lattice.py OUTPUT.png [--side L]
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import velmora  # noqa: E402


def lattice_lists(side):
    """A lattice of side `side` with a few wires left out, so that not every
    cell is met by three wires."""
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    zero = np.zeros_like(a)
    xs = np.stack([zero, a, b], axis=1)
    ys = np.stack([a, zero, b], axis=1)
    zs = np.stack([a, b, zero], axis=1)
    keep = (a + b) % 3 != 0  # leave out every third z-wire
    return xs, ys, zs[keep]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the PNG file to write")
    parser.add_argument("--side", type=int, default=6, help="lattice side (default 6)")
    args = parser.parse_args()

    xs, ys, zs = lattice_lists(args.side)
    result = velmora.tile(xs, ys, zs)
    wires_per_cell = np.diff(result.cell_wire_offsets)

    fig = plt.figure(figsize=(7, 6), dpi=100)
    ax = fig.add_subplot(projection="3d")
    cells = result.cells
    points = ax.scatter(cells[:, 0], cells[:, 1], cells[:, 2], c=wires_per_cell, cmap="viridis",
                        vmin=2, vmax=3, s=28, depthshade=False)
    fig.colorbar(points, ax=ax, shrink=0.6, ticks=[2, 3], label="wires meeting in the cell")

    # A few wires, drawn through their cells.
    side = args.side
    for (list_name, rows, colour) in (("x-wire", xs, "tab:red"), ("y-wire", ys, "tab:blue"),
                                      ("z-wire", zs, "tab:green")):
        part = getattr(result, {"x-wire": "first", "y-wire": "second", "z-wire": "third"}[list_name])
        for i in (0, len(rows) // 2):
            p = part.points_of(i)
            if len(p):
                ax.plot(p[:, 0], p[:, 1], p[:, 2], color=colour, linewidth=1.5,
                        label=f"{list_name} {tuple(rows[i].tolist())}")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_zlabel("z")
    ax.set_xlim(1, side)
    ax.set_ylim(1, side)
    ax.set_zlim(1, side)
    ax.set_title(f"Cells of a lattice of side {side} ({len(cells)} cells)")
    ax.legend(loc="upper left", fontsize="small")
    fig.savefig(args.output)


if __name__ == "__main__":
    main()
