# SPDX-License-Identifier: MIT
# A user script that mypy --strict must accept: the package's types as a
# user meets them.
from typing import List, Optional, Tuple

import numpy as np
import numpy.typing as npt

import velmora

first: npt.NDArray[np.int64] = np.array([[0, 2, 3]], dtype=np.int64)
result: velmora.TileResult = velmora.tile(first, [[5, 0, 3]], [], workers=1)
quiet: velmora.TileResult = velmora.tile(first, [], [], ill_formed="ignore")
category: type[UserWarning] = velmora.WireWarning
cells: npt.NDArray[np.int32] = result.cells
offsets: npt.NDArray[np.int64] = result.first.offsets
wires: List[Tuple[int, int]] = result.wires_of(0)
joined: velmora.TileResult = velmora.join([result, result], workers=np.int64(2))
version: str = velmora.__version__

wire = velmora.GeomWire(1, 0, 2, 3)
wire.x = 0
source = velmora.GeomDataSource()
source.add_wire(wire)
point: Optional[Tuple[int, int, int]] = source.wiresCrossCoord(wire, velmora.GeomWire(2, 5, 0, 3))
tiling = velmora.Tiling()
tiling.CreateCell(source, [wire], [velmora.GeomWire(2, 5, 0, 3)], [])
cell: velmora.GeomCell = tiling.get_cells()[0]
coord: Tuple[int, int, int] = cell.get_coord()
found: List[Tuple[velmora.GeomWire, List[int]]] = tiling.get_wireToCells()
physical = velmora.GeomPhysicalWire(3, 0, 1, 1, [velmora.DataMeasureStructure([1.0], [2])])
count: int = physical.addSingleWireData(velmora.DataMeasureStructure(values=[2.0]))


def store(path: str) -> velmora.TileResult:
    result.to_zarr(path)
    result.to_zarr(path, compressor=velmora.COMPRESSORS[0], overwrite=True)
    stored: velmora.StoredResult = velmora.open_zarr(path)
    rows: npt.NDArray[np.int32] = stored.points_of("second", np.int64(0))
    number: int = stored.find_cell(5, 2, 3) + stored.cell_count
    bounds: List[int] = stored.bounds
    return stored.part(number - number)


def alike(other: velmora.StoredResult) -> int:
    # The members every kind of result has.
    rows: npt.NDArray[np.int32] = result.points_of("first", 0)
    numbers: npt.NDArray[np.int32] = result.cells_of(2, np.int64(-1))
    same: bool = result == other
    frames = result.to_pandas()
    stored_frames = other.to_pandas()
    return (result.find_cell(5, 2, 3) + result.cell_count + len(result) + result.parts
            + len(result.bounds) + len(frames.cells) + len(stored_frames.wires) + int(same))
