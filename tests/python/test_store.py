# SPDX-License-Identifier: MIT
"""The Zarr store of a tiling: written by TileResult.to_zarr or part by part,
read back by open_zarr, every query against velmora.tile's answer; the
stores that open_zarr refuses (incomplete, truncated, edited, crafted) or
whose damaged chunks fail the query that reads them; writes that never
destroy what is at their path; and the store read by zarr and xarray."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import zlib

import numpy as np
import pytest

pytest.importorskip("zarr")
pytest.importorskip("dask.array")

import velmora  # noqa: E402
from velmora import _chunks, _store, _velmora  # noqa: E402
from tiling_checks import assert_queries_agree, assert_same_arrays, lattice  # noqa: E402


def random_lists(seed, n=40, side=4):
    """Three lists of wires of mixed axes, with repeats and a few rows that
    are no wires, on a small lattice so that they cross often."""
    rng = np.random.default_rng(seed)

    def wires(count):
        rows = rng.integers(1, side + 1, size=(count, 3))
        rows[np.arange(count), rng.integers(0, 3, size=count)] = 0
        rows[rng.random(count) < 0.05] = [0, 0, 1]  # no wire
        repeats = rng.integers(0, count, size=count // 5)
        rows[rng.integers(0, count, size=len(repeats))] = rows[repeats]
        return rows.astype(np.int32)

    return [wires(n), wires(n + 7), wires(n - 5)]


def lists_cases():
    """(name, first, second, third): random lists, a lattice, a shuffled
    one, and lists with an empty first or partner list."""
    yield "random-1", *random_lists(1)
    yield "random-2", *random_lists(2, n=120, side=6)
    yield "lattice", *lattice(5)
    yield "shuffled", *lattice(4, shuffled=True)
    # Coordinates too wide to pack a point and its row into one integer.
    yield "far", *(rows * (1 << 28) for rows in random_lists(11))
    f, s, t = random_lists(3)
    yield "no-first", f[:0], s, t
    yield "no-partners", f, s[:0], t[:0]


CASES = list(lists_cases())


def tile(first, second, third):
    return velmora.tile(first, second, third, workers=2, ill_formed="ignore")


def assert_answers(stored, whole):
    """Every query of `stored` against the same one of TileResult `whole`,
    and the store's own: its list lengths and a block of cells per part."""
    assert_queries_agree(stored, whole)
    lengths = tuple(len(getattr(whole, name).offsets) - 1 for name in ("first", "second", "third"))
    assert stored.list_lengths == lengths
    cells = stored.cells
    assert cells.dtype == np.int32 and cells.numblocks == (stored.parts, 1)


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_one_result_reads_back_in_every_part(tmp_path, case):
    _, first, second, third = case
    whole = tile(first, second, third)
    path = tmp_path / "result.zarr"
    whole.to_zarr(path)
    stored = velmora.open_zarr(path)
    assert stored.parts == 1 and stored.bounds == [0, len(first)]
    assert_answers(stored, whole)
    assert_same_arrays(stored.part(0), whole)
    assert_same_arrays(stored.part(-1), whole)


def test_the_cells_travel_as_their_store(tmp_path):
    """The dask array of the cells pickles as the store's path and arrays,
    so that workers read the blocks themselves."""
    import pickle
    whole = tile(*lattice(4))
    whole.to_zarr(tmp_path / "r.zarr")
    cells = pickle.loads(pickle.dumps(velmora.open_zarr(tmp_path / "r.zarr").cells))
    assert np.array_equal(cells.compute(scheduler="sync"), whole.cells)


@pytest.mark.parametrize("compressor", velmora.COMPRESSORS)
def test_a_compressed_store_reads_back(tmp_path, compressor):
    numcodecs = pytest.importorskip("numcodecs")
    whole = tile(*lattice(6))
    whole.to_zarr(tmp_path / "r.zarr", compressor=compressor)
    stored = velmora.open_zarr(tmp_path / "r.zarr")
    assert_answers(stored, whole)
    with open(tmp_path / "r.zarr" / "parts" / "0" / "cells" / ".zarray") as f:
        assert json.load(f)["compressor"]["cname"] == compressor
    # A codec configured as an offered one is taken for it; any other is refused.
    whole.to_zarr(tmp_path / "c.zarr", compressor=numcodecs.Blosc("zstd", 1, numcodecs.Blosc.SHUFFLE))
    assert_answers(velmora.open_zarr(tmp_path / "c.zarr"), whole)
    whole.to_zarr(tmp_path / "default.zarr")  # the default is zstd
    with open(tmp_path / "default.zarr" / "parts" / "0" / "cells" / ".zarray") as f:
        assert json.load(f)["compressor"]["cname"] == "zstd"
    for other in ("gzip", numcodecs.Zlib(level=1), numcodecs.Blosc("zstd", 9), 1):
        with pytest.raises(ValueError, match='compressor: expected None or one of "lz4", "zstd"'):
            whole.to_zarr(tmp_path / "d.zarr", compressor=other)
    assert not (tmp_path / "d.zarr").exists()


def test_zarr_and_xarray_read_the_store_without_velmora(tmp_path):
    """Every array carries its dimension names and the store consolidated
    metadata: another program reads the columns with the tools it has."""
    zarr = pytest.importorskip("zarr")
    xarray = pytest.importorskip("xarray")
    first, second, third = random_lists(12)
    whole = tile(first, second, third)
    parted_store(tmp_path / "s.zarr", first, second, third, 2, compressor="zstd")
    group = zarr.open_consolidated(str(tmp_path / "s.zarr"), mode="r")
    assert sorted(group["parts"]) == ["0", "1"]
    rows = [group["lists"][name][:] for name in ("first", "second", "third")]
    assert all(np.array_equal(a, b) for a, b in zip(rows, (first, second, third)))
    cells = []
    for k in range(2):
        part = xarray.open_zarr(str(tmp_path / "s.zarr"), group=f"parts/{k}")
        assert part["cells"].dims == ("cells.row", "axis") and part["cells"].dtype == np.int32
        assert part["cell_wire_lists"].dtype == np.int8
        cells.append(part["cells"].values)
    assert np.array_equal(np.concatenate(cells), whole.cells)


def parted_store(path, first, second, third, parts, lists=True, compressor=None):
    """A store of `parts` parts made in this process by the library's steps
    of a tiling in parts, each part written as a worker would write it."""
    rows = [np.ascontiguousarray(a, dtype=np.int32).reshape(-1, 3) for a in (first, second, third)]
    plan = _velmora._Plan(*rows, parts)
    counted = [_velmora._count(plan, k) for k in range(plan.parts)]
    numbers = _velmora._number(plan, [c.counts for c in counted])
    work = _store.create(path, {
        "bounds": plan.bounds,
        "cell_count": numbers.cell_count,
        "list_lengths": list(plan.lengths),
        "first_cell": numbers.first_cell,
        "first_cell_wire": numbers.first_cell_wire,
        "lists_digest": _store.lists_digest(*rows),
    }, compressor=compressor)
    for k in reversed(range(plan.parts)):  # in any order
        _store.write_part(work, k, _velmora._write(plan, counted[k], numbers).arrays())
    if lists:
        _store.write_lists(work, *rows)
    assert _store.finish(work) == os.path.abspath(path)
    return velmora.open_zarr(path)


@pytest.mark.skipif(not hasattr(_velmora, "_Plan"), reason="no bindings of the tiling in parts")
@pytest.mark.parametrize("parts", [1, 2, 5])
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_a_store_of_parts_reads_as_the_whole_tiling(tmp_path, case, parts):
    _, first, second, third = case
    whole = tile(first, second, third)
    stored = parted_store(tmp_path / "parts.zarr", first, second, third, parts)
    assert stored.parts == max(1, min(parts, len(first)))
    assert_answers(stored, whole)
    results = []
    for k in range(stored.parts):
        b, e = stored.bounds[k], stored.bounds[k + 1]
        results.append(stored.part(k))
        assert_same_arrays(results[-1], tile(first[b:e], second, third))
    if case[0] == "lattice":  # every wire distinct: the parts join to the whole
        assert_same_arrays(velmora.join(results), whole)


def test_an_opened_store_keeps_a_bounded_amount_decoded(tmp_path, monkeypatch):
    """Reading every part and every column of a store of many parts leaves
    the store object holding no more decoded chunks than its bound (it
    kept a chunk of every array it had read: the whole store here), and
    its answers right."""
    import tracemalloc

    first, second, third = lattice(24)
    whole = tile(first, second, third)
    parted_store(tmp_path / "parts.zarr", first, second, third, 16)
    bound = 64 << 10
    monkeypatch.setattr(_store, "DECODED_BYTES", bound)
    stored = velmora.open_zarr(tmp_path / "parts.zarr")
    for k in range(stored.parts):
        stored._part(k)  # what an opened part is, kept whatever was read
    tracemalloc.start()
    try:
        opened = tracemalloc.get_traced_memory()[0]
        assert np.array_equal(stored.cells.compute(scheduler="sync"), whole.cells)
        for k in range(stored.parts):
            i, cell = stored.bounds[k], int(stored._meta.first_cell[k])
            assert np.array_equal(stored.points_of("first", i), whole.first.points_of(i))
            assert np.array_equal(stored.cells_of("third", k), whole.third.cells_of(k))
            assert stored.wires_of(cell) == whole.wires_of(cell)
            assert stored.find_cell(*whole.cells[cell]) == cell
        for i in range(0, len(second), 37):
            assert np.array_equal(stored.points_of("second", i), whole.second.points_of(i))
        held = tracemalloc.get_traced_memory()[0] - opened
    finally:
        tracemalloc.stop()
    assert stored._decoded.held <= bound
    assert held < bound + (192 << 10), held


def grid(xs, ys, zs):
    """Every point of xs by ys by zs, in (y, z, x) order: a lattice's part."""
    y, z, x = np.meshgrid(ys, zs, xs, indexing="ij")
    return np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1).astype(np.int32)


@pytest.mark.parametrize("cells", [
    grid(np.arange(1, 9), np.arange(3, 6), np.arange(1, 5)),  # (y, z, x): counted by x alone
    grid(np.arange(1, 9), np.arange(3, 6), np.arange(1, 5))[::-1],  # falling: each x's run sorted
    np.random.default_rng(3).permutation(grid(np.arange(1, 9), np.arange(3, 6), np.arange(1, 5))),
    np.repeat(grid(np.arange(1, 4), np.arange(2), np.arange(2)), 2, axis=0)[::-1],  # a point twice
    grid(np.array([-4, 0, 7]), np.arange(-2, 2), np.arange(2)),  # below 0
    grid(np.array([0, 1 << 20, (1 << 20) + 5]), np.arange(2), np.arange(2)),  # x too wide to count
    grid(np.array([1, (1 << 31) - 1]), np.array([0, (1 << 31) - 1]), np.array([5, (1 << 31) - 1])),
    np.zeros((0, 3), np.int32),
], ids=["yzx", "falling", "shuffled", "repeated", "negative", "wide-x", "int32-ends", "none"])
def test_a_parts_index_is_its_cells_sorted_with_their_numbers(cells):
    found, numbers = _store._index_of(cells, 40)
    order = np.lexsort((cells[:, 2], cells[:, 1], cells[:, 0]))  # stable: a point's rows in turn
    assert found.dtype == np.int32 and numbers.dtype == np.int32
    assert np.array_equal(found, cells[order]) and np.array_equal(numbers, order + 40)


def test_the_chunks_crc32_is_zlibs_on_either_path():
    """The checksum of chunk files (folded by carry-less multiplies where
    the processor has them, else by tables) is zlib's, at every length
    about the fold's 16 and 64 bytes, continued from any value, of any
    contiguous buffer."""
    rng = np.random.default_rng(17)
    data = rng.integers(0, 256, 4096 + 77, dtype=np.uint8).tobytes()
    paths = [False, None]  # None: the processor's choice, wide where it can
    for n in [*range(0, 200), 1023, 4096, 4096 + 77]:
        for value in (0, 1, 0xFFFFFFFF, zlib.crc32(b"seed")):
            for wide in paths:
                assert _velmora._crc32(data[:n], value, wide) == zlib.crc32(data[:n], value), (n, value, wide)
    values = rng.integers(-9, 9, (1000, 3)).astype(np.int32)
    assert _chunks.crc32(values) == _chunks.crc32(memoryview(values)) == zlib.crc32(values.tobytes())
    with pytest.raises(ValueError, match="not C-contiguous"):
        _chunks.crc32(values[:, 0])


def as_version_3(path):
    """The store at `path` made what format version 3 wrote: each chunk
    file the CRC-32 of the chunk's bytes and the bytes (compressed as a
    whole, shuffled by 4 bytes, in Blosc's own blocks), each array
    described with one crc32 filter, each group's checksums of its chunks
    those of these files."""
    root = json.loads((path / ".zattrs").read_text())
    compressor, store_id = root["compressor"], root["store_id"]
    for described in sorted(path.rglob(".zarray")):
        array, group = described.parent, described.parent.parent
        z = json.loads(described.read_text())
        dtype, rows = np.dtype(z["dtype"]), z["chunks"][0]
        width = 3 if len(z["shape"]) == 2 else 1
        name = str(array.relative_to(path))
        crcs = []
        for chunk in _chunks.chunk_names(z["shape"][0], rows, width):
            data = _chunks.read_file(str(path), f"{name}/{chunk}", 1 << 30)
            values = np.frombuffer(_chunks.decode(data, compressor, rows * width * dtype.itemsize), dtype)
            framed = bytes(_chunks.encode(values, compressor, framed=True))
            (array / chunk).write_bytes(framed)
            crcs.append(_chunks.identity_crc(store_id, name, chunk, framed))
        edit_json(described, lambda z: z.update(filters=[{"id": "crc32"}],
                                                compressor=_chunks.codec_config(compressor, True)))
        reseal(group, lambda a: a["chunks"].__setitem__(array.name, crcs))
    reseal(path, lambda a: a.update(format_version=3))
    os.remove(path / ".zmetadata")  # no longer what the files say


def as_version_2(path):
    """The store at `path` made what release 2.1.0 wrote: no holders'
    index, no gathered rows, no boxes, no runs of held rows, format
    version 2."""
    as_version_3(path)
    shutil.rmtree(path / "holders", ignore_errors=True)
    shutil.rmtree(path / "rows", ignore_errors=True)
    for part in (path / "parts").iterdir():
        if part.is_dir():
            reseal(part, lambda a: [a.pop("box"), a.pop("held")])
    reseal(path, lambda a: [a.pop(key) for key in ("boxes", "holders", "gathered")] + [a.update(format_version=2)])


@pytest.mark.skipif(not hasattr(_velmora, "_Plan"), reason="no bindings of the tiling in parts")
@pytest.mark.parametrize("case", CASES[:4], ids=[c[0] for c in CASES[:4]])
def test_the_index_narrows_what_is_read_and_a_version_2_store_reads_the_same(tmp_path, case):
    """A partner's row is read from the parts that its holders' index
    names, or from its gathered rows where it lies in many parts, a point
    looked up in the parts whose box holds it; a store of version 2, which
    has none of them, reads every part and answers the same."""
    _, first, second, third = case
    whole = tile(first, second, third)
    path = tmp_path / "parts.zarr"
    stored = parted_store(path, first, second, third, 5)
    for l, name in ((1, "second"), (2, "third")):
        rows = getattr(whole, name)
        segments = [_store._whole(stored._part(k).arrays[f"{name}.offsets"]) for k in range(5)]
        held = [[k for k in range(5) if segments[k][i + 1] > segments[k][i]] for i in range(len(rows.offsets) - 1)]
        found = [stored._reader().holders(l, False, i) for i in range(len(held))]
        if name in stored._gathered:  # its rows lie in many parts, on average
            assert found == [[_store.GATHERED]] * len(held)
            assert sum(map(len, held)) > _store._GATHER_HOLDERS * len(held)
        else:
            assert found == held
    if case[0] == "lattice":  # a third-list wire (x, y) crosses in the one part that holds y
        fresh = velmora.open_zarr(path)
        fresh.points_of("third", 7), fresh.find_cell(*whole.cells[-1])
        assert len([k for k in fresh._opened if isinstance(k, int)]) == 2, sorted(fresh._opened, key=str)
    assert_answers(stored, whole)
    as_version_2(path)
    old = velmora.open_zarr(path)
    assert old._reader().holders(2, False, 0) == range(5)
    assert_answers(old, whole)
    assert old == whole


@pytest.mark.parametrize("compressor", [None, *velmora.COMPRESSORS])
def test_a_version_3_store_reads_the_same_and_its_chunks_crc_is_checked(tmp_path, compressor):
    """A store of format version 3, whose chunk files carry the CRC-32 of
    their bytes at their head, reads as the tiling; a chunk whose inner
    CRC-32 fails, its identity checksum made to match, is refused, and so
    is an array of such a store described without its crc32 filter."""
    if compressor is not None:
        pytest.importorskip("numcodecs")
    first, second, third = random_lists(14)
    whole = tile(first, second, third)
    path = tmp_path / "v3.zarr"
    parted_store(path, first, second, third, 3, compressor=compressor)
    as_version_3(path)
    old = velmora.open_zarr(path)
    assert old._version == 3
    assert_answers(old, whole)
    assert old == whole
    forged = tmp_path / "forged.zarr"
    shutil.copytree(path, forged)
    root = json.loads((forged / ".zattrs").read_text())
    name = "parts/0/cells"
    chunk = forged / name / "0.0"
    data = _chunks.read_file(str(forged), f"{name}/0.0", 1 << 30)
    rows = json.loads((chunk.parent / ".zarray").read_text())["chunks"][0]
    framed = bytearray(_chunks.decode(data, compressor, rows * 12 + 4))  # its head but no check
    framed[0] ^= 1
    if compressor is None:
        rewritten = bytes(framed)
    else:
        rewritten = bytes(_chunks.encode(np.frombuffer(bytes(framed), np.uint32), compressor))
    chunk.write_bytes(rewritten)
    reseal(forged / "parts/0", lambda a: a["chunks"]["cells"].__setitem__(
        0, _chunks.identity_crc(root["store_id"], name, "0.0", rewritten)))
    refused(forged, "part 0: cells: chunk 0.0: checksum failed")
    edit_json(path / "parts/0/cells/.zarray", lambda z: z.update(filters=None))
    refused(path, "part 0: cells: filters None, expected one CRC-32")


@pytest.mark.parametrize("parts", [1, 2, 5])
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_tile_to_zarr_is_the_tiling_in_every_query(tmp_path, case, parts):
    _, first, second, third = case
    compressor = {1: None, 2: "lz4", 5: "zstd"}[parts]
    stored = velmora.tile_to_zarr(first, second, third, tmp_path / "t.zarr", workers=2, parts=parts,
                                  compressor=compressor, ill_formed="ignore")
    assert stored.parts == max(1, min(parts, len(first)))
    assert_answers(stored, tile(first, second, third))
    assert sorted(os.listdir(tmp_path)) == ["t.zarr"]
    with pytest.raises(FileExistsError):
        velmora.tile_to_zarr(first, second, third, tmp_path / "t.zarr", ill_formed="ignore")


@pytest.mark.parametrize("error", [OSError(28, "No space left on device"), KeyboardInterrupt()])
def test_tile_to_zarr_that_fails_leaves_nothing(tmp_path, monkeypatch, error):
    """A part that cannot be stored, or Ctrl-C between parts: the call
    raises it, nothing is left at the path or beside it, and a store that
    was there is kept."""
    lists = lattice(6)
    writing = _store.write_part

    def fail_part_three(path, k, arrays):
        if k == 3:
            raise error
        return writing(path, k, arrays)

    monkeypatch.setattr(_store, "write_part", fail_part_three)
    with pytest.raises(type(error)):
        velmora.tile_to_zarr(*lists, tmp_path / "t.zarr", workers=2, parts=6)
    assert os.listdir(tmp_path) == []
    monkeypatch.setattr(_store, "write_part", writing)
    old = velmora.tile_to_zarr(*lattice(3), tmp_path / "t.zarr", parts=2)
    monkeypatch.setattr(_store, "write_part", fail_part_three)
    with pytest.raises(type(error)):
        velmora.tile_to_zarr(*lists, tmp_path / "t.zarr", workers=2, parts=6, overwrite=True)
    assert os.listdir(tmp_path) == ["t.zarr"]
    assert velmora.open_zarr(tmp_path / "t.zarr").cell_count == old.cell_count == 27


def one_part_meta(whole, bounds):
    """The meta of a store of `whole` as its first part and empty parts
    after it (first-list positions `bounds`, all but the first empty)."""
    cells, wires = len(whole.cells), len(whole.cell_wire_lists)
    lengths = [len(getattr(whole, n).offsets) - 1 for n in ("first", "second", "third")]
    owner = next(k for k in range(len(bounds) - 1) if bounds[k + 1] > bounds[k]) \
        if lengths[0] else 0
    parts = len(bounds) - 1
    return owner, {
        "bounds": bounds,
        "cell_count": cells,
        "list_lengths": lengths,
        "first_cell": [0] * (owner + 1) + [cells] * (parts - owner),
        "first_cell_wire": [0] * (owner + 1) + [wires] * (parts - owner),
    }


def empty_part(whole):
    """The arrays of a part that holds nothing: no cells, empty segments."""
    out = {}
    for name, a in whole.as_dict().items():
        if name.endswith("offsets"):
            length = len(a) if "." in name else 1
            out[name] = np.zeros(length, np.int64)
        else:
            out[name] = np.zeros((0,) + a.shape[1:], a.dtype)
    return out


def test_empty_parts_beside_a_full_one(tmp_path):
    """A store whose parts but one hold nothing: the queries skip them."""
    first, second, third = random_lists(4)
    whole = tile(first, second, third)
    n = len(first)
    for bounds in ([0, n, n, n], [0, 0, n, n], [0, 0, 0, n]):
        path = tmp_path / f"{bounds}.zarr"
        owner, meta = one_part_meta(whole, bounds)
        work = _store.create(path, meta)
        for k in range(len(bounds) - 1):
            _store.write_part(work, k, whole.as_dict() if k == owner else empty_part(whole))
        _store.write_lists(work, first, second, third)
        _store.finish(work)
        stored = velmora.open_zarr(path)
        assert stored.parts == 3 and stored.bounds == bounds
        assert_answers(stored, whole)
        # Several parts: part k is tiled again from the lists.
        assert_same_arrays(stored.part(owner), whole)
        assert len(stored.part((owner + 1) % 3).cells) == 0


# -- Arguments ----------------------------------------------------------------

@pytest.fixture
def small(tmp_path):
    whole = tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]])
    whole.to_zarr(tmp_path / "small.zarr")
    return velmora.open_zarr(tmp_path / "small.zarr"), whole


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.points_of(0, 2), IndexError, "points_of: wire 2 out of range for 2 wires"),
    (lambda s: s.points_of("third", -2), IndexError, "points_of: wire -2 out of range for 1 wires"),
    (lambda s: s.cells_of(3, 0), IndexError, "cells_of: list 3 out of range for 3 lists"),
    (lambda s: s.cells_of(-1, 0), IndexError, "cells_of: list -1 out of range"),
    (lambda s: s.cells_of("fourth", 0), ValueError, "cells_of: list: expected 0, 1, 2, \"first\""),
    (lambda s: s.cells_of(True, 0), TypeError, "cells_of: list: expected an integer, got bool"),
    (lambda s: s.points_of(0, 1.0), TypeError, "points_of: wire: expected an integer"),
    (lambda s: s.wires_of(4), IndexError, "wires_of: cell 4 out of range for 4 cells"),
    (lambda s: s.wires_of(-5), IndexError, "wires_of: cell -5 out of range"),
    (lambda s: s.wires_of(False), TypeError, "wires_of: cell: expected an integer"),
    (lambda s: s.part(1), IndexError, "part: part 1 out of range for 1 parts"),
    (lambda s: s.part("0"), TypeError, "part: part: expected an integer"),
    (lambda s: s.find_cell(1, 1, 1.5), TypeError, "find_cell: z: expected an integer"),
])
def test_queries_refuse_what_is_out_of_range(small, call, error, text):
    stored, whole = small
    with pytest.raises(error, match="^" + text.replace("(", r"\(")):
        call(stored)


def test_queries_take_numpy_integers(small):
    stored, whole = small
    assert np.array_equal(stored.points_of(np.int8(1), np.int64(-1)), whole.second.points_of(-1))
    assert stored.find_cell(*whole.cells[2]) == 2


# -- Writing ------------------------------------------------------------------

def test_a_write_never_replaces_what_it_was_not_asked_to(tmp_path):
    """An existing path is refused unless overwrite=True; with it, only a
    complete store that holds nothing else is replaced."""
    one = tile([[0, 1, 1]], [[1, 0, 1]], [])
    two = tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], [])
    path = tmp_path / "r.zarr"
    path.mkdir()
    one.to_zarr(path)  # an empty directory is taken
    with pytest.raises(FileExistsError, match="r.zarr: exists; pass overwrite=True"):
        two.to_zarr(path)
    assert velmora.open_zarr(path).cell_count == 1
    two.to_zarr(path, overwrite=True)
    assert velmora.open_zarr(path).cell_count == 2
    assert sorted(os.listdir(tmp_path)) == ["r.zarr"]  # nothing left beside it
    # A user's file inside a store: refused, and kept.
    (path / "precious.csv").write_text("mine")
    with pytest.raises(FileExistsError, match="holds precious.csv, which is no part of a complete"):
        one.to_zarr(path, overwrite=True)
    (path / "precious.csv").unlink()
    (path / "parts" / "0" / "notes").mkdir()
    with pytest.raises(FileExistsError, match="holds parts/0/notes"):
        one.to_zarr(path, overwrite=True)
    assert velmora.open_zarr(path).cell_count == 2
    # What only says it is a store, a file, a link: refused, never removed.
    fake = tmp_path / "fake"
    fake.mkdir()
    (fake / ".zattrs").write_text(json.dumps({"format": "velmora.tiling"}))
    (fake / "precious.csv").write_text("mine")
    (tmp_path / "file").write_text("mine")
    os.symlink(path, tmp_path / "link")
    for target, text in ((fake, "which is no part of a complete tiling store"),
                         (tmp_path / "file", "is no directory"), (tmp_path / "link", "is no directory")):
        with pytest.raises(FileExistsError, match=text):
            one.to_zarr(target, overwrite=True)
        with pytest.raises(FileExistsError, match="exists; pass overwrite=True"):
            one.to_zarr(target)
    assert (fake / "precious.csv").read_text() == "mine" and (tmp_path / "file").read_text() == "mine"
    assert sorted(os.listdir(tmp_path)) == ["fake", "file", "link", "r.zarr"]


@pytest.fixture(scope="module")
def two_part_store(tmp_path_factory):
    path = tmp_path_factory.mktemp("replace") / "s.zarr"
    velmora.tile_to_zarr(*random_lists(4), path, workers=2, parts=2, ill_formed="ignore")
    return path


@pytest.mark.parametrize("entry, is_dir, foreign", [
    ("notes.txt", False, "notes.txt"),
    ("0", False, "0"),  # a chunk's name, where no chunk stands
    ("lists/0", False, "lists/0"),
    ("parts/0/7", False, None),
    ("parts/0/cells/9", False, None),
    ("parts/0/cells/9", True, "parts/0/cells/9"),
    ("parts/.zmetadata", False, None),
    ("parts/0/.zarray", True, "parts/0/.zarray"),
    ("parts/2", True, "parts/2"),  # a part past the store's two
    ("parts/0/cells.x", True, "parts/0/cells.x"),
    ("holders/second.starts/0.1", False, None),
    ("holders/first.starts", True, "holders/first.starts"),  # the first list has no holders
    ("rows/second.points", True, None),
    ("rows/third.starts", True, "rows/third.starts"),
    ("writing/part.1/anything/notes.txt", False, None),  # a format 1 store's write in progress
])
def test_a_store_is_replaced_only_where_it_holds_its_own_entries(tmp_path, two_part_store, entry, is_dir, foreign):
    path = tmp_path / "s.zarr"
    shutil.copytree(two_part_store, path)
    (path / entry).parent.mkdir(parents=True, exist_ok=True)
    if is_dir:
        (path / entry).mkdir()
    else:
        (path / entry).write_text("mine")
    assert _store._foreign_entry(str(path)) == foreign


def test_a_failed_write_leaves_what_was_there(tmp_path, monkeypatch):
    whole = tile(*lattice(3))
    path = tmp_path / "r.zarr"
    whole.to_zarr(path)

    def fail(*args, **kwargs):
        raise MemoryError("out of storage")

    monkeypatch.setattr(_store, "_consolidated", fail)
    with pytest.raises(MemoryError):
        tile(*lattice(4)).to_zarr(path, overwrite=True)
    assert sorted(os.listdir(tmp_path)) == ["r.zarr"]
    assert_answers(velmora.open_zarr(path), whole)


WRITER = textwrap.dedent("""
    import sys
    import numpy as np
    import velmora
    side, path, overwrite = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"
    a, b = np.meshgrid(np.arange(1, side + 1), np.arange(1, side + 1), indexing="ij")
    a, b = a.ravel(), b.ravel()
    z = np.zeros_like(a)
    lists = [np.stack(c, axis=1) for c in ((z, a, b), (a, z, b), (a, b, z))]
    result = velmora.tile(*lists)
    print("ready", flush=True)
    sys.stdin.readline()
    try:
        result.to_zarr(path, overwrite=overwrite)
    except FileExistsError as e:
        print("refused", e, flush=True)
    else:
        print("written", flush=True)
""")


def writer(side, path, overwrite):
    """A process that tiles a lattice of `side`, then writes it to `path`
    once told to on its standard input."""
    process = subprocess.Popen([sys.executable, "-c", WRITER, str(side), str(path), str(int(overwrite))],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                               # One malloc arena per thread would reserve 64 MiB of
                          # address space each, past the reader's limit when the
                          # threads of part() happen to allocate at once.
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1", MALLOC_ARENA_MAX="2"))
    assert process.stdout.readline().strip() == "ready"
    return process


def test_a_kill_during_a_rewrite_leaves_the_old_store_or_the_new_one(tmp_path):
    path = tmp_path / "r.zarr"
    old = tile(*lattice(8))
    old.to_zarr(path)
    new = tile(*lattice(40))
    for delay in (0.0, 0.05, 0.1, 0.2, 0.3, 0.5):
        process = writer(40, path, overwrite=True)
        process.stdin.write("go\n")
        process.stdin.flush()
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=60)
        stored = velmora.open_zarr(path)
        assert stored.cell_count in (len(old.cells), len(new.cells)), delay
        expected = old if stored.cell_count == len(old.cells) else new
        assert np.array_equal(stored.cells.compute(), expected.cells)
        assert stored.wires_of(-1) == expected.wires_of(-1)
        # What the kill left beside the store is a write in progress, hidden.
        assert all(n == "r.zarr" or n.startswith(".r.zarr.") and n.endswith(".velmora-partial")
                   for n in os.listdir(tmp_path))


@pytest.mark.parametrize("overwrite", [False, True])
def test_two_writers_to_one_path(tmp_path, overwrite):
    """Each leaves its whole store in place or is refused; the store is
    always one of theirs, whole."""
    expected = {len(tile(*lattice(side)).cells): tile(*lattice(side)) for side in (20, 21)}
    for trial in range(3):
        path = tmp_path / f"r{trial}.zarr"
        if overwrite:
            tile(*lattice(2)).to_zarr(path)
        processes = [writer(side, path, overwrite) for side in (20, 21)]
        for p in processes:
            p.stdin.write("go\n")
            p.stdin.flush()
        said = [p.communicate(timeout=120)[0].split()[0] for p in processes]
        assert all(p.returncode == 0 for p in processes)
        assert said.count("written") == (2 if overwrite else 1), said
        stored = velmora.open_zarr(path)
        assert np.array_equal(stored.cells.compute(), expected[stored.cell_count].cells)


def test_a_part_written_again_replaces_the_first_write(tmp_path):
    """A worker killed while it wrote left a directory under writing/; the
    part's rerun replaces both that and a part written before, and the
    store reads as one write."""
    whole = tile(*random_lists(5))
    path = tmp_path / "r.zarr"
    _, meta = one_part_meta(whole, [0, len(whole.first.offsets) - 1])
    work = pathlib.Path(_store.create(path, meta))
    assert work.parent == tmp_path and not path.exists()
    stale = work / "writing" / "part-0.killed"
    (stale / "cells").mkdir(parents=True)
    (stale / "cells" / "0.0").write_bytes(b"half")
    _store.write_part(work, 0, whole.as_dict())
    before = sorted(os.listdir(work / "parts" / "0" / "cells"))
    _store.write_part(work, 0, whole.as_dict())  # the rerun
    assert sorted(os.listdir(work / "parts" / "0" / "cells")) == before
    assert sorted(os.listdir(work / "writing")) == ["part-0.killed"]
    _store.finish(work)
    assert not work.exists() and not (path / "writing").exists()
    assert_same_arrays(velmora.open_zarr(path).part(0), whole)


def test_a_part_that_disagrees_with_the_store_fails_its_write(tmp_path):
    whole = tile(*random_lists(7))
    path = tmp_path / "r.zarr"
    n = len(whole.first.offsets) - 1
    _, meta = one_part_meta(whole, [0, n])
    work = _store.create(path, meta)
    parts = whole.as_dict()
    one_past = parts["second.cells"].copy()
    one_past[0] = len(whole.cells)
    cases = [
        ("cells", parts["cells"][1:], "part 0: cells: expected"),
        ("first.offsets", parts["first.offsets"][:-1], "part 0: first.offsets: expected"),
        ("second.cells", parts["second.cells"] + 10**6, "part 0: second.cells: a cell number outside"),
        ("second.cells", one_past, "part 0: second.cells: a cell number outside"),
        ("cell_wire_lists", parts["cell_wire_lists"] + 3, "part 0: cell_wire_lists: a list outside"),
        ("cell_wire_positions", parts["cell_wire_positions"] + 1000,
         "part 0: cell_wire_positions: a position outside its list"),
        ("third.points", parts["third.points"].astype(float), "part 0: third.points: expected integers"),
    ]
    for name, value, text in cases:
        with pytest.raises(ValueError, match=text):
            _store.write_part(work, 0, dict(parts, **{name: value}))
    with pytest.raises(velmora.StoreError, match="part 1 out of range for 1 parts"):
        _store.write_part(work, 1, parts)
    with pytest.raises(velmora.StoreError, match="part 0: is not written"):
        _store.finish(work)
    # First-list rows outside a part's bounds: the whole result as the
    # first of two parts that end before its last wire.
    assert whole.first.offsets[-2] < whole.first.offsets[-1]
    _, meta = one_part_meta(whole, [0, n - 1, n])
    work = _store.create(tmp_path / "two.zarr", meta)
    with pytest.raises(ValueError, match=f"part 0: first.offsets: a row outside first-list positions 0 .. {n - 1}"):
        _store.write_part(work, 0, parts)


# -- Faults -------------------------------------------------------------------

@pytest.fixture
def stored_path(tmp_path):
    """A store of raw chunks, whose every size the reader knows."""
    whole = tile(*lattice(6))
    path = tmp_path / "r.zarr"
    whole.to_zarr(path, compressor=None)
    return path, whole


def reseal(path, change):
    """Changes a group's attributes and writes them with a fresh checksum:
    an edit made knowingly, which the cross-checks must still catch."""
    with open(path / ".zattrs") as f:
        attrs = json.load(f)
    change(attrs)
    with open(path / ".zattrs", "w") as f:
        json.dump(_store._sealed(attrs), f)


def edit_json(path, change):
    with open(path) as f:
        value = json.load(f)
    change(value)
    with open(path, "w") as f:
        json.dump(value, f)


def read_everything(stored):
    """Every array of every part, and the kept lists: what a fault anywhere fails."""
    for k in range(stored.parts):
        for array in stored._part(k).arrays.values():
            _store._whole(array)
    for array in (stored._lists() or {}).values():
        _store._whole(array)


def refused(path, text):
    """The store refused with `text`, naming its path: by open_zarr, or for
    a fault inside a part, which opening does not read, by the read that
    meets it, and again by the next."""
    try:
        stored = velmora.open_zarr(path)
    except velmora.StoreError as e:
        errors = [e]
        assert re.search(text, str(e)), str(e)
    else:
        errors = []
        for _ in range(2):
            with pytest.raises(velmora.StoreError, match=text) as caught:
                read_everything(stored)
            errors.append(caught.value)
    assert all(str(path) in str(e) for e in errors)
    return errors[0]


def test_an_incomplete_store_is_refused(tmp_path):
    whole = tile(*random_lists(8))
    path = tmp_path / "r.zarr"
    n = len(whole.first.offsets) - 1
    owner, meta = one_part_meta(whole, [0, n, n])
    work = pathlib.Path(_store.create(path, meta))
    refused(path, "no such directory")  # nothing is at the path until finished
    refused(work, "is incomplete: not marked complete")
    _store.write_part(work, 0, whole.as_dict())
    with pytest.raises(velmora.StoreError, match="part 1: is not written"):
        _store.finish(work)
    refused(work, "is incomplete")
    # Marked complete with a part missing, or a part not marked written.
    box = json.loads((work / "parts/0/.zattrs").read_text())["box"]
    reseal(work, lambda a: a.update(complete=True, boxes=[box, None], holders=[], gathered=[]))
    refused(work, "part 1: is not written")
    reseal(work, lambda a: a.update(complete=False))
    _store.write_part(work, 1, empty_part(whole))
    reseal(work / "parts" / "1", lambda a: a.update(written=False))
    reseal(work, lambda a: a.update(complete=True))
    refused(work, "part 1: is not marked written")


@pytest.mark.parametrize("damage, text", [
    (lambda p: os.remove(p / "parts/0/second.points/0.0"), "part 0: second.points: chunk 0.0 is missing"),
    (lambda p: os.truncate(p / "parts/0/cells/0.0", 100), "part 0: cells: chunk 0.0: holds 100 bytes, expected"),
    (lambda p: shutil.rmtree(p / "parts/0/index.cells"), "part 0: index.cells: is missing"),
    (lambda p: os.remove(p / "parts/0/.zattrs"), "part 0: is not written"),
])
def test_a_truncated_store_is_refused(stored_path, damage, text):
    path, _ = stored_path
    damage(path)
    refused(path, text)


def flip_byte(file, at):
    data = bytearray(file.read_bytes())
    data[at] ^= 0x10
    file.write_bytes(bytes(data))


def test_a_flipped_byte_fails_the_query_that_reads_it(stored_path):
    path, whole = stored_path
    flip_byte(path / "parts/0/second.points/0.0", 40)
    flip_byte(path / "parts/0/cell_wire_positions/0", 4)
    stored = velmora.open_zarr(path)  # opening reads no part
    checksum = "chunk .*: checksum failed"
    with pytest.raises(velmora.StoreError, match=f"{path}: part 0: second.points: .*{checksum}"):
        stored.points_of("second", 0)
    with pytest.raises(velmora.StoreError, match=f"part 0: cell_wire_positions: .*{checksum}"):
        stored.wires_of(0)
    with pytest.raises(velmora.StoreError, match=checksum):
        stored.part(0)
    # What reads other chunks still answers.
    assert np.array_equal(stored.points_of("first", 0), whole.first.points_of(0))
    assert np.array_equal(stored.cells.compute(), whole.cells)
    assert stored.find_cell(*whole.cells[0]) == 0
    flip_byte(path / "parts/0/index.cells/0.0", 100)
    with pytest.raises(velmora.StoreError, match=f"part 0: index.cells: {checksum}"):
        velmora.open_zarr(path).find_cell(*whole.cells[-1])


@pytest.mark.parametrize("column, forge, text, calls", [
    ("second.offsets", lambda v: v.__setitem__(-1, v[-1] - 1), "runs 0 .. ",
     [lambda s: s.points_of("second", 0), lambda s: s.points_of("second", -1), lambda s: s.part(0)]),
    ("cell_wire_offsets", lambda v: v.__setitem__(0, 1), "runs 1 .. ",
     [lambda s: s.wires_of(0), lambda s: s.wires_of(-1), lambda s: s.incidence()]),
    ("index.cells", lambda v: v.__setitem__(-1, v[-1] + 1), "fence: its ends are not those of index.cells",
     [lambda s: s.find_cell(1, 1, 1), lambda s: s.find_cell(6, 6, 6), lambda s: s.find_cell(2, 5, 3)]),
])
def test_a_column_of_forged_ends_fails_every_read_of_it(stored_path, column, forge, text, calls):
    """Opening reads no part: the ends of a column, which every other row
    of it is read against, are checked by its first read, and a column that
    fails is refused by that read and by every later one."""
    path, whole = stored_path
    forged_chunk(path, "parts/0", column, 0, forge)  # each column one chunk here
    stored = velmora.open_zarr(path)
    for call in calls + calls:
        with pytest.raises(velmora.StoreError, match=f"{path}: part 0: {column}: .*{text}"):
            call(stored)
    assert np.array_equal(stored.points_of("first", 3), whole.first.points_of(3))


def test_a_damaged_compressed_chunk_fails_its_query(tmp_path):
    pytest.importorskip("numcodecs")
    whole = tile(*lattice(6))
    path = tmp_path / "r.zarr"
    whole.to_zarr(path, compressor="zstd")
    chunk = path / "parts/0/cells/0.0"
    chunk.write_bytes(chunk.read_bytes()[:-20])  # shortened: only reading can tell
    stored = velmora.open_zarr(path)
    with pytest.raises(velmora.StoreError, match="part 0: cells: chunk 0.0: checksum failed"):
        stored.cells.compute()
    os.remove(chunk)
    refused(path, "part 0: cells: chunk 0.0 is missing")


@pytest.mark.parametrize("edit, text", [
    # Attributes changed by hand: their checksum fails.
    (lambda p: edit_json(p / ".zattrs", lambda a: a.update(cell_count=a["cell_count"] - 1)),
     "attributes fail their checksum"),
    (lambda p: edit_json(p / "parts/0/.zattrs", lambda a: a["sizes"].update(cells=1)),
     "part 0: attributes fail their checksum"),
    # Changed knowingly, checksum and all: they disagree with each other.
    (lambda p: reseal(p, lambda a: a.update(cell_count=a["cell_count"] - 1)),
     "attributes: first_cell: ends at"),
    (lambda p: reseal(p, lambda a: a.update(bounds=[0, 5], list_lengths=[5] + a["list_lengths"][1:])),
     "part 0: bounds"),
    (lambda p: reseal(p / "parts/0", lambda a: a.update(fence=a["fence"][1:])), "part 0: fence"),
    (lambda p: reseal(p / "parts/0", lambda a: a.update(fence=a["fence"][::-1])), "part 0: fence"),
    (lambda p: reseal(p, lambda a: a.update(format_version=5)), "format version 5; this velmora reads versions 2, 3 and 4"),
    (lambda p: reseal(p, lambda a: a.update(format_version=1)), "format version 1, which an earlier velmora wrote"),
    (lambda p: edit_json(p / ".zattrs", lambda a: a.update(mine="x")),
     "attributes fail their checksum .*keep yours beside it"),
    (lambda p: reseal(p, lambda a: a.update(format="other")), "is no tiling store"),
    (lambda p: reseal(p, lambda a: a["columns"].pop()), "its columns differ"),
    (lambda p: reseal(p, lambda a: a.update(parts="one")), "attributes: parts: expected an integer"),
    # An array's description edited.
    (lambda p: edit_json(p / "parts/0/cells/.zarray", lambda z: z.update(shape=[10, 3])),
     r"part 0: cells: shape \(10, 3\), expected"),
    (lambda p: edit_json(p / "parts/0/first.cells/.zarray", lambda z: z.update(dtype="<i8")),
     "part 0: first.cells: dtype <i8, expected <i4"),
    (lambda p: edit_json(p / "parts/0/first.cells/.zarray", lambda z: z.update(filters=[{"id": "crc32"}])),
     r"part 0: first.cells: filters \[\{'id': 'crc32'\}\], expected none"),
    (lambda p: edit_json(p / "parts/0/first.points/.zarray", lambda z: z.update(chunks=[1, 3])),
     r"part 0: first.points: chunks \(1, 3\), expected"),
    (lambda p: (p / "parts/0/cells/.zarray").write_text("{"), "part 0: cells: parts/0/cells/.zarray is no JSON"),
    (lambda p: (p / ".zattrs").write_text("[]"), "is no tiling store"),
])
def test_an_edited_store_is_refused(stored_path, edit, text):
    path, _ = stored_path
    edit(path)
    error = refused(path, text)
    assert isinstance(error, ValueError)


def test_a_store_of_parts_without_lists_refuses_a_part(tmp_path):
    whole = tile(*random_lists(9))
    n = len(whole.first.offsets) - 1
    path = tmp_path / "r.zarr"
    _, meta = one_part_meta(whole, [0, n, n])
    work = _store.create(path, meta)
    _store.write_part(work, 0, whole.as_dict())
    _store.write_part(work, 1, empty_part(whole))
    _store.finish(work)
    stored = velmora.open_zarr(path)
    with pytest.raises(velmora.StoreError, match="keeps no lists"):
        stored.part(0)
    assert_answers(stored, whole)


def test_random_damage_is_refused_or_read_right(tmp_path):
    """A byte flipped, a file shortened or removed anywhere in the store:
    opening or the query that reads the damage raises StoreError, and every
    answer given is the right one."""
    first, second, third = random_lists(10)
    whole = tile(first, second, third)
    n = len(first)
    path = tmp_path / "store.zarr"
    owner, meta = one_part_meta(whole, [0, n, n])
    work = _store.create(path, meta)
    _store.write_part(work, 0, whole.as_dict())
    _store.write_part(work, 1, empty_part(whole))
    _store.write_lists(work, first, second, third)
    _store.finish(work)
    files = sorted(str(p.relative_to(path)) for p in path.rglob("*") if p.is_file())
    rng = np.random.default_rng(29)
    refused_at = {"open": 0, "query": 0, "none": 0}
    for trial in range(90):
        copy = tmp_path / f"damaged-{trial}"
        shutil.copytree(path, copy)
        target = copy / files[rng.integers(len(files))]
        data = bytearray(target.read_bytes())
        if trial % 3 == 0 and data:
            data[rng.integers(len(data))] ^= 1 << int(rng.integers(8))
            target.write_bytes(bytes(data))
        elif trial % 3 == 1:
            target.write_bytes(bytes(data[: rng.integers(len(data) + 1) if data else 0]))
        else:
            target.unlink()
        try:
            stored = velmora.open_zarr(copy)
        except velmora.StoreError:
            refused_at["open"] += 1
            continue
        try:
            assert_answers(stored, whole)
            assert stored == whole  # every column of every part read
            assert_same_arrays(stored.part(0), tile(first, second, third))
        except velmora.StoreError:
            refused_at["query"] += 1
        else:
            refused_at["none"] += 1  # damage where nothing reads (a .zgroup, say)
        shutil.rmtree(copy)
    assert refused_at["open"] and refused_at["query"]


# -- Crafted stores -------------------------------------------------------------
#
# Stores made by hand as anyone could, every checksum recomputed where the
# case says so: each is refused, by opening or by every query that reads
# what was changed, and every answer given is the right one. Each is read
# in a process of its own under a limit of memory and time, so that a
# store that would exhaust either fails its case rather than the suite.

READER = textwrap.dedent("""
    import json, resource, signal, sys, time
    import velmora
    path, cells = sys.argv[1], json.loads(sys.argv[2])
    with open("/proc/self/status") as f:
        vm = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20), resource.RLIM_INFINITY))
    signal.alarm(20)
    start, rss = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    out = {"answers": {}}
    def ask(name, call):
        try:
            value = call()
            out["answers"][name] = value.tolist() if hasattr(value, "tolist") else value
        except velmora.StoreError as e:
            out["answers"][name] = "refused: " + str(e)
    try:
        stored = velmora.open_zarr(path)
    except velmora.StoreError as e:
        out["open"] = "refused: " + str(e)
    else:
        out["open"] = "opened"
        for l, n in enumerate(stored.list_lengths):
            for i in range(n):
                ask(f"points_of {l} {i}", lambda: stored.points_of(l, i))
                ask(f"cells_of {l} {i}", lambda: stored.cells_of(l, i))
        for k, c in enumerate(cells):
            ask(f"wires_of {k}", lambda: stored.wires_of(k))
            ask(f"find_cell {k}", lambda: stored.find_cell(*c))
        ask("cells", lambda: stored.cells.compute(scheduler="sync"))
        for k in range(stored.parts):
            ask(f"part {k}", lambda: [a.tolist() for a in (stored.part(k).cells,
                                                          stored.part(k).cell_wire_positions)])
    out["seconds"] = time.perf_counter() - start
    out["grown_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss
    print(json.dumps(out))
""")


def read_in_a_process(path, cells):
    done = subprocess.run([sys.executable, "-c", READER, str(path), json.dumps(cells)],
                          capture_output=True, text=True, timeout=60,
                          # One malloc arena per thread would reserve 64 MiB of
                          # address space each, past the reader's limit when the
                          # threads of part() happen to allocate at once.
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1", MALLOC_ARENA_MAX="2"))
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


def forged_chunk(store, group, name, j, change):
    """Rewrites chunk j of array `name` of `group` with `change` applied to
    its rows, its checksums recomputed: a knowing edit."""
    root = str(store)
    attrs = json.loads((store / group / ".zattrs").read_text())
    root_attrs = json.loads((store / ".zattrs").read_text())
    described = json.loads((store / group / name / ".zarray").read_text())
    chunk = f"{j}.0" if len(described["shape"]) == 2 else str(j)
    raw = _chunks.read_file(root, f"{group}/{name}/{chunk}", 1 << 30)
    rows = described["chunks"][0]
    dtype = np.dtype(described["dtype"])
    width = 3 if len(described["shape"]) == 2 else 1
    values = np.frombuffer(_chunks.decode(raw, root_attrs["compressor"], rows * width * dtype.itemsize),
                           dtype).reshape((rows, 3) if width == 3 else (rows,)).copy()
    change(values)
    encoded = _chunks.encode(values, root_attrs["compressor"])
    (store / group / name / chunk).write_bytes(encoded)
    attrs["chunks"][name][j] = _chunks.identity_crc(root_attrs["store_id"], f"{group}/{name}", chunk, encoded)
    (store / group / ".zattrs").write_text(json.dumps(_store._sealed(attrs)))


def swap(a, b):
    data_a, data_b = a.read_bytes(), b.read_bytes()
    a.write_bytes(data_b)
    b.write_bytes(data_a)


def pickled_codec(store, marker):
    """Every array's compressor a pickle, every chunk a pickle that would
    leave `marker` behind, the root naming the same codec, resealed."""
    import pickle

    class Leaves:
        def __reduce__(self):
            return (open, (str(marker), "w"))

    reseal(store, lambda a: a.update(compressor={"id": "pickle"}))
    for zarray in store.rglob(".zarray"):
        edit_json(zarray, lambda z: z.update(compressor={"id": "pickle"}))
        for chunk in zarray.parent.iterdir():
            if not chunk.name.startswith("."):
                chunk.write_bytes(pickle.dumps(Leaves()))


def huge_sizes(store):
    reseal(store / "parts/0", lambda a: a["sizes"].update({"first.points": 10**15}))
    edit_json(store / "parts/0/first.points/.zarray", lambda z: z.update(shape=[10**15, 3]))


def bomb(store, size):
    """A chunk that decodes to `size` bytes, its checksums recomputed."""
    blosc = pytest.importorskip("numcodecs.blosc")
    encoded = blosc.compress(np.zeros(size, np.uint8), b"zstd", 9, 1)
    (store / "parts/0/cells/0.0").write_bytes(encoded)
    root_attrs = json.loads((store / ".zattrs").read_text())
    reseal(store / "parts/0", lambda a: a["chunks"]["cells"].__setitem__(
        0, _chunks.identity_crc(root_attrs["store_id"], "parts/0/cells", "0.0", encoded)))


def fifo(file):
    file.unlink()
    os.mkfifo(file)


def linked_to(file, target):
    file.unlink()
    os.symlink(target, file)


def part_outside(store, outside):
    shutil.move(store / "parts/1", outside)
    os.symlink(outside, store / "parts/1")


def last_offset(store, group="parts/0", name="third.offsets"):
    # Its chunks are 8 rows here: its last row, lowered.
    attrs = json.loads((store / group / ".zattrs").read_text())
    last = attrs["sizes"][name] - 1
    forged_chunk(store, group, name, last // 8, lambda v: v.__setitem__(last % 8, v[last % 8] - 1))


def lowered_fence(store):
    reseal(store / "parts/0", lambda a: a.update(fence=[[p[0] - 1, p[1], p[2]] for p in a["fence"]]))


CRAFTED = [
    # (name, how the store is made from a good one, what refuses it)
    ("codec from the store", lambda s, t: pickled_codec(s, t / "ran"), "open"),
    ("codec of one array", lambda s, t: edit_json(s / "parts/0/cells/.zarray",
                                                  lambda z: z.update(compressor={"id": "pickle"})), "query"),
    ("dtype of objects", lambda s, t: edit_json(s / "parts/0/cells/.zarray", lambda z: z.update(dtype="|O")),
     "query"),
    ("sizes past the files", lambda s, t: huge_sizes(s), "query"),
    ("a chunk that inflates to 256 MiB", lambda s, t: bomb(s, 1 << 28), "query"),
    ("a chunk that decodes to more", lambda s, t: bomb(s, 1000), "query"),
    ("root attributes a FIFO", lambda s, t: fifo(s / ".zattrs"), "open"),
    ("part attributes a FIFO", lambda s, t: fifo(s / "parts/1/.zattrs"), "query"),
    ("an array's description a FIFO", lambda s, t: fifo(s / "parts/0/cells/.zarray"), "query"),
    ("a chunk a FIFO", lambda s, t: fifo(s / "parts/0/third.points/0.0"), "query"),
    ("attributes linked to /dev/zero", lambda s, t: linked_to(s / ".zattrs", "/dev/zero"), "open"),
    ("attributes past their cap", lambda s, t: os.truncate(s / ".zattrs", _chunks.JSON_BYTES + 1), "open"),
    ("nested attributes", lambda s, t: (s / "parts/0/.zattrs").write_text("[" * 100000 + "]" * 100000), "query"),
    ("a part linked outside", lambda s, t: part_outside(s, t / "outside"), "query"),
    ("chunks swapped in an array", lambda s, t: swap(s / "parts/0/first.points/0.0",
                                                     s / "parts/0/first.points/1.0"), "query"),
    ("chunks swapped between arrays", lambda s, t: swap(s / "parts/0/second.points/0.0",
                                                        s / "parts/0/third.points/0.0"), "query"),
    ("chunks swapped between parts", lambda s, t: swap(s / "parts/0/third.points/1.0",
                                                       s / "parts/1/third.points/1.0"), "query"),
    ("an offsets column's last value", lambda s, t: last_offset(s), "query"),
    ("a fence lowered", lambda s, t: lowered_fence(s), "query"),
    ("the lists edited", lambda s, t: forged_chunk(s, "lists", "second", 0, lambda v: v.__setitem__(0, v[1])),
     "part"),
    ("the holders' index damaged", lambda s, t: flip_byte(s / "holders/third.parts/0", 30), "query"),
    ("the holders' index naming no part", lambda s, t: forged_chunk(
        s, "holders", "third.parts", 0, lambda v: v.__setitem__(0, 2)), "query"),
    ("the holders' runs not rising", lambda s, t: forged_chunk(
        s, "holders", "third.starts", 0, lambda v: v.__setitem__(1, 0)), "query"),
    ("a box moved", lambda s, t: reseal(s, lambda a: a["boxes"][0].__setitem__(0, a["boxes"][0][0] - 1)), "query"),
    ("the gathered rows damaged", lambda s, t: flip_byte(s / "rows/second.points/1.0", 30), "query"),
    ("the gathered rows' last offset", lambda s, t: last_offset(s, "rows", "second.offsets"), "query"),
]


@pytest.fixture(scope="module")
def good_store(tmp_path_factory):
    """A compressed store of two parts with its lists, eight rows a chunk so
    that its arrays have several chunks, its second list gathered and its
    third indexed; the whole result and the parts'."""
    root = tmp_path_factory.mktemp("good")
    first, second, third = lattice(4)
    saved = _store.CHUNK_ROWS, _store._GATHER_HOLDERS
    _store.CHUNK_ROWS, _store._GATHER_HOLDERS = 8, 1
    try:
        stored = parted_store(root / "good.zarr", first, second, third, 2, compressor="zstd")
        assert stored._gathered == ["second"] and stored._indexed == ["third"]
    finally:
        _store.CHUNK_ROWS, _store._GATHER_HOLDERS = saved
    whole = tile(first, second, third)
    return root / "good.zarr", whole, [tile(first[b:e], second, third) for b, e in ((0, 8), (8, 16))]


def right_answers(whole, parts):
    out = {}
    for l, name in enumerate(("first", "second", "third")):
        rows = getattr(whole, name)
        for i in range(len(rows.offsets) - 1):
            out[f"points_of {l} {i}"] = rows.points_of(i).tolist()
            out[f"cells_of {l} {i}"] = rows.cells_of(i).tolist()
    for k in range(len(whole.cells)):
        out[f"wires_of {k}"] = [list(w) for w in whole.wires_of(k)]
        out[f"find_cell {k}"] = k
    out["cells"] = whole.cells.tolist()
    for k, part in enumerate(parts):
        out[f"part {k}"] = [part.cells.tolist(), part.cell_wire_positions.tolist()]
    return out


@pytest.mark.parametrize("name, craft, refuser", CRAFTED, ids=[c[0] for c in CRAFTED])
def test_a_crafted_store_is_refused_and_runs_nothing(good_store, tmp_path, name, craft, refuser):
    good, whole, parts = good_store
    assert velmora.open_zarr(good).parts == 2
    store = tmp_path / "crafted.zarr"
    shutil.copytree(good, store)
    craft(store, tmp_path)
    out = read_in_a_process(store, whole.cells.tolist())
    print(f"{name}: {out['seconds'] * 1e3:.1f} ms, peak grown by {out['grown_kib']} KiB")
    assert not (tmp_path / "ran").exists()
    if refuser == "open":
        assert out["open"].startswith(f"refused: {store}: "), out["open"]
        return
    assert out["open"] == "opened"
    right = right_answers(whole, parts)
    answers = out["answers"]
    refused_by = [q for q, a in answers.items() if isinstance(a, str)]
    assert refused_by, "no query refused the store"
    assert all(a.startswith(f"refused: {store}: ") for q, a in answers.items() if q in refused_by)
    if refuser == "part":
        assert all(q.startswith("part ") for q in refused_by)
    wrong = [q for q, a in answers.items() if q not in refused_by and a != right[q]]
    assert not wrong, wrong[:5]


def test_the_stores_limits_at_their_extremes(tmp_path):
    """The 32-bit limits on the way into a store, at their edges, without a
    billion cells: cell counts and list lengths up to 2**31 - 1, chunk
    counts and the rows of an array past 2**32."""
    top = 2**31 - 1
    meta = {"parts": 2, "list_lengths": [top, top, 0], "bounds": [0, top // 2, top],
            "cell_count": top, "first_cell": [0, top - 1, top],
            "first_cell_wire": [0, 3 * (top - 1), 3 * top]}
    checked = _store._Meta(meta)
    assert checked.cell_count == top and checked.first_cell_wire[-1] == 3 * top
    for key, value, text in [("cell_count", top + 1, "outside 0 .. 2\\*\\*31 - 1"),
                             ("list_lengths", [top + 1, top, 0], "outside 0 .. 2\\*\\*31 - 1")]:
        with pytest.raises(ValueError, match=text):
            _store._Meta(dict(meta, **{key: value}))
    # A part's arrays of 2**32 rows and more: their chunk counts, and the
    # rows a chunk holds, in Python's integers.
    rows = 3 * top + 7
    per_chunk = _store._chunk_rows(rows, _store.CHUNK_ROWS)
    names = _chunks.chunk_names(rows, per_chunk, 3)
    assert len(names) == -(-rows // 65536) and names[-1] == f"{len(names) - 1}.0"
    # A store whose attributes claim such sizes is refused by what its files
    # hold, before anything of that size is made.
    whole = tile(*lattice(2))
    whole.to_zarr(tmp_path / "r.zarr", compressor=None)
    reseal(tmp_path / "r.zarr" / "parts/0", lambda a: a["sizes"].update({"cell_wire_lists": rows}))
    refused(tmp_path / "r.zarr", "part 0: cell_wire_lists: its chunks. checksums do not count its 98305")
