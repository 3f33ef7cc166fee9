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

    fig = plt.figure(figsize=(9, 6), dpi=100)
    # The axes on the left, the legends in the free column on the right.
    ax = fig.add_axes((0.0, 0.0, 0.68, 0.92), projection="3d")
    cells = result.cells
    # One colour per category: cells where two wires meet, and three.
    categories = []
    for count, colour in ((2, "tab:orange"), (3, "tab:purple")):
        chosen = wires_per_cell == count
        categories.append(ax.scatter(cells[chosen, 0], cells[chosen, 1], cells[chosen, 2],
                                     color=colour, s=28, depthshade=False,
                                     label=f"{count} wires ({int(chosen.sum())} cells)"))

    # A few wires, drawn through their cells.
    side = args.side
    lines = []
    for (list_name, rows, colour) in (("x-wire", xs, "tab:red"), ("y-wire", ys, "tab:blue"),
                                      ("z-wire", zs, "tab:green")):
        part = getattr(result, {"x-wire": "first", "y-wire": "second", "z-wire": "third"}[list_name])
        for i in (0, len(rows) // 2):
            p = part.points_of(i)
            if len(p):
                lines += ax.plot(p[:, 0], p[:, 1], p[:, 2], color=colour, linewidth=1.5,
                                 label=f"{list_name} {tuple(rows[i].tolist())}")
    cell_legend = fig.legend(handles=categories, title="cells by wires meeting",
                             loc="upper left", bbox_to_anchor=(0.70, 0.85), fontsize="small")
    fig.add_artist(cell_legend)
    fig.legend(handles=lines, title="wires drawn", loc="upper left",
               bbox_to_anchor=(0.70, 0.55), fontsize="small")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_zlabel("z")
    ax.set_xlim(1, side)
    ax.set_ylim(1, side)
    ax.set_zlim(1, side)
    fig.suptitle(f"Cells of a lattice of side {side} ({len(cells)} cells)", x=0.4)
    fig.savefig(args.output)


if __name__ == "__main__":
    main()
