# SPDX-License-Identifier: MIT
# A user script that mypy --strict must refuse, once per marked line.
import velmora

velmora.tile("a", 1, None)  # refused: first, second and third
velmora.tile([[0, 2, 3]], [], [], workers="4")  # refused: workers
velmora.tile([[0, 2, 3]], [], [], ill_formed="loud")  # refused: ill_formed takes three words
velmora.join([[1, 2, 3]])  # refused: not TileResults
velmora.GeomWire(1, 0, 2.5, 3)  # refused: a float coordinate
text: str = velmora.tile([], [], []).cells  # refused: an array is no str
velmora.Tiling().CreateCell(velmora.GeomDataSource(), [(0, 2, 3)], [], [])  # refused: rows
velmora.open_zarr(3)  # refused: a path is a str or an os.PathLike
velmora.tile([], [], []).to_zarr(b"store.zarr")  # refused: a path of bytes
velmora.tile([], [], []).points_of(0.5, 0)  # refused: a list is an int or a name
