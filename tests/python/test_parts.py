# SPDX-License-Identifier: MIT
"""The tiling in parts: the compiled steps by hand, each object pickled on
its way as a host would send it, and velmora.dask.tile_parts on a
LocalCluster of worker processes on 127.0.0.1, against one-process
velmora.tile: its queries, its gathering, its store, a worker killed
mid-call, a part that fails."""

import os
import pickle

import numpy as np
import pytest

import velmora
from velmora import _velmora
from tiling_checks import LISTS, assert_queries_agree, assert_same_arrays, lattice, sample, time_limit  # noqa: F401 (a fixture)


def random_lists(seed):
    """Three lists of mixed axes on a small box, so that wires repeat
    within and across lists and first-list wires of different axes find
    the same cells (cells shared across parts); a few rows are no wires."""
    rng = np.random.default_rng(seed)
    lists = []
    for _ in range(3):
        rows = rng.integers(1, 5, size=(int(rng.integers(0, 50)), 3))
        rows[np.arange(len(rows)), rng.integers(0, 3, size=len(rows))] = 0
        if len(rows) > 3:
            rows[2] = (0, 0, 4)  # no wire
        lists.append(rows)
    return lists


def mixed_lattice(L):
    """A lattice whose first list holds its x- and y-wires: each cell is
    found by both, in different parts."""
    x, y, z = lattice(L, shuffled=True)
    return np.concatenate([x, y]), z, x


CASES = [("random", s) for s in range(4)] + [("lattice", 6), ("mixed", 5)]


def lists_of(case):
    kind, arg = case
    if kind == "random":
        return random_lists(arg)
    if kind == "lattice":
        return lattice(arg, shuffled=True)
    return mixed_lattice(arg)


def one_process(lists):
    return velmora.tile(*lists, workers=1, ill_formed="ignore")


def rows(lists):
    return [np.ascontiguousarray(a, dtype=np.int32).reshape(-1, 3) for a in lists]


def round_trip(obj):
    return pickle.loads(pickle.dumps(obj, protocol=5))


# -- The compiled steps -----------------------------------------------------


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("parts", [1, 2, 5])
def test_steps_by_hand_equal_one_call(case, parts):
    lists = rows(lists_of(case))
    expected = one_process(lists)
    plan = round_trip(_velmora._Plan(*lists, parts))
    assert plan.bounds[0] == 0 and plan.bounds[-1] == len(lists[0])
    assert plan.parts == len(plan.bounds) - 1 <= max(1, parts)
    # Every other counted part travels (counted again on arrival).
    counted = [_velmora._count(plan, k) for k in range(plan.parts)]
    counted = [round_trip(c) if k % 2 else c for k, c in enumerate(counted)]
    numbers = round_trip(_velmora._number(plan, [round_trip(c.counts) for c in counted]))
    writers = round_trip(numbers.for_writers())
    assert not writers.complete and writers.first_cell == numbers.first_cell
    brief = round_trip(_velmora._number_writers(plan, [round_trip(c.counts.brief()) for c in counted]))
    assert (brief.first_cell, brief.first_cell_wire) == (numbers.first_cell, numbers.first_cell_wire)
    writers = brief if parts % 2 else writers
    written = [round_trip(_velmora._write(plan, c, writers)) for c in counted]
    assert all(c.consumed for c in counted)
    assert numbers.cell_count == len(expected.cells)
    assert_same_arrays(_velmora._concatenate(plan, numbers, written), expected)
    # Each part's arrays, local offsets and first numbers, rebuild every
    # row of the result: the store's per-part form.
    for w, a, b in zip(written, plan.bounds, plan.bounds[1:]):
        assert (w.begin, w.end) == (a, b)
        assert w.first_cell == numbers.first_cell[w.part]
        assert w.first_cell_wire == numbers.first_cell_wire[w.part]
    arrays = [w.arrays() for w in written]
    for l, name in enumerate(LISTS):
        for column, offsets in (("points", "offsets"), ("cells", "cell_offsets")):
            for i in range(len(lists[l])):
                segments = [p[f"{name}.{column}"][p[f"{name}.{offsets}"][i]:p[f"{name}.{offsets}"][i + 1]]
                            for p in arrays]
                wanted = getattr(getattr(expected, name), f"{column}_of")(i)
                assert np.array_equal(np.concatenate(segments), wanted), (name, column, i)
                holders = numbers.holders(l, column == "cells", i)
                assert holders == [k for k, s in enumerate(segments) if len(s)]
    for p, w in zip(arrays, written):
        o = p["cell_wire_offsets"]
        for c in range(len(p["cells"])):
            wires = list(zip(p["cell_wire_lists"][o[c]:o[c + 1]].tolist(),
                             p["cell_wire_positions"][o[c]:o[c + 1]].tolist()))
            assert wires == expected.wires_of(w.first_cell + c)
    # Written again from consumed counted parts: each is counted again.
    again = [_velmora._write(plan, c, numbers) for c in counted]
    assert_same_arrays(_velmora._concatenate(plan, numbers, again), expected)


@pytest.mark.parametrize("partners", [300, 40000])
def test_counts_travel_whatever_their_size(partners):
    # One first-list wire crossing every partner: counts beyond 8 and 16 bits.
    first = np.array([[0, 1, 1], [0, 2, 1]], dtype=np.int32)
    second = np.stack([np.arange(1, partners + 1), np.zeros(partners, int), np.ones(partners, int)],
                      axis=1).astype(np.int32)
    plan = _velmora._Plan(first, second, np.zeros((0, 3), np.int32), 2)
    counted = [_velmora._count(plan, k) for k in range(2)]
    numbers = _velmora._number(plan, [round_trip(c.counts) for c in counted])
    written = [_velmora._write(plan, c, numbers) for c in counted]
    assert_same_arrays(_velmora._concatenate(plan, numbers, written),
                       one_process([first, second, []]))


def test_the_steps_refuse_what_is_not_theirs():
    lists = rows(lattice(4))
    plan = _velmora._Plan(*lists, 3)
    with pytest.raises(IndexError, match="part 3 of a plan of 3"):
        _velmora._count(plan, 3)
    with pytest.raises(IndexError):
        _velmora._count(plan, -1)
    counted = [_velmora._count(plan, k) for k in range(3)]
    counts = [c.counts for c in counted]
    with pytest.raises(ValueError, match="counts"):
        _velmora._number(plan, counts[::-1])
    numbers = _velmora._number(plan, counts)
    written = [_velmora._write(plan, c, numbers) for c in counted]
    with pytest.raises(ValueError, match="writer's"):
        _velmora._concatenate(plan, numbers.for_writers(), written)
    with pytest.raises(ValueError):
        _velmora._concatenate(plan, numbers, written[:2])
    # A damaged part is refused on arrival, never read out of bounds.
    state = written[1].__reduce__()[1][0]
    damaged = dict(state[5])
    damaged["first.points"] = damaged["first.points"][:-1]
    with pytest.raises(ValueError, match="offsets"):
        _velmora._Written(state[:5] + (damaged,))
    damaged = dict(state[5], cell_wire_lists=state[5]["cell_wire_lists"][:-1])
    with pytest.raises(ValueError):
        _velmora._Written(state[:5] + (damaged,))


def test_columns_describe_the_result():
    columns = _velmora._columns()
    names = [c["python_name"] for c in columns]
    assert names == list(velmora.tile([], [], []).as_dict())
    by_name = {c["python_name"]: c for c in columns}
    assert by_name["second.points"] == {"name": "lists[1].points", "python_name": "second.points",
                                        "dtype": "int32", "width": 3, "list": 1,
                                        "offsets": "second.offsets"}
    assert by_name["cell_wire_lists"]["dtype"] == "int8"
    assert by_name["cells"]["list"] is None and by_name["cells"]["offsets"] is None
    plan = _velmora._Plan(*rows(lattice(2)), 1)
    counted = _velmora._count(plan, 0)
    written = _velmora._write(plan, counted, _velmora._number(plan, [counted.counts]))
    assert list(written.arrays()) == names


# -- On a cluster -----------------------------------------------------------

distributed = pytest.importorskip("distributed")
import velmora.dask  # noqa: E402
from tiling_checks import local_cluster  # noqa: E402


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("parts", [1, 2, 5])
def test_gather_and_queries_equal_one_process(client, case, parts):
    lists = lists_of(case)
    expected = one_process(lists)
    parted = velmora.dask.tile_parts(client, *lists, parts=parts)
    assert len(parted.parts) == len(parted.bounds) - 1 == min(parts, max(1, len(lists[0])))
    assert parted.bounds[-1] == len(lists[0])
    assert_same_arrays(parted.gather(), expected)
    assert_queries_agree(parted, expected, sample)
    assert parted.find_cell(99, 99, 99) == -1 and parted.find_cell(2**40, 1, 1) == -1


@pytest.mark.parametrize("case", CASES)
def test_every_kind_of_result_answers_alike(client, tmp_path, case):
    # One result in memory, in parts on the workers and in a store of
    # parts: the same queries, equal by value, the same frames and matrix.
    lists = lists_of(case)
    whole = one_process(lists)
    parted = velmora.dask.tile_parts(client, *lists, parts=3)
    parted.to_zarr(tmp_path / "tiling.zarr")
    kinds = [whole, parted, velmora.open_zarr(tmp_path / "tiling.zarr")]
    for result in kinds:
        assert_queries_agree(result, whole, sample)
        assert result == whole and whole == result and not result != whole
        assert result.bounds[0] == 0 and result.bounds[-1] == len(lists[0])
    assert kinds[1] == kinds[2]
    pd = pytest.importorskip("pandas")
    cells, wires = whole.to_pandas()
    matrix = whole.incidence()
    for result in kinds[1:]:
        frames = result.to_pandas()
        pd.testing.assert_frame_equal(frames.cells, cells)
        pd.testing.assert_frame_equal(frames.wires, wires)
        other = result.incidence()
        assert other.shape == matrix.shape and (other != matrix).nnz == 0


def test_the_default_parts_give_every_worker_several(client):
    lists = lattice(8)
    parted = velmora.dask.tile_parts(client, *lists)
    assert len(parted.parts) == 4 * 2
    assert_same_arrays(parted.gather(), one_process(lists))
    assert_same_arrays(velmora.dask.tile(client, *lists, direct=True), one_process(lists))


def test_queries_refuse_what_is_out_of_range(client):
    parted = velmora.dask.tile_parts(client, *lattice(3), parts=2)
    for call in (parted.points_of, parted.cells_of):
        with pytest.raises(IndexError, match="wire 9 out of range for 9 wires"):
            call(0, 9)
        with pytest.raises(IndexError, match="wire -10"):
            call("third", -10)
        with pytest.raises(IndexError, match="list 3"):
            call(3, 0)
        with pytest.raises(ValueError, match="fourth"):
            call("fourth", 0)
        with pytest.raises(TypeError):
            call(0, 1.0)
        with pytest.raises(TypeError):
            call(0, True)
    with pytest.raises(IndexError, match="cell 27 out of range for 27 cells"):
        parted.wires_of(27)
    with pytest.raises(IndexError):
        parted.wires_of(-28)
    assert parted.wires_of(-27) == parted.wires_of(0)
    with pytest.raises(TypeError, match="find_cell: y"):
        parted.find_cell(1, "2", 3)


def test_arguments_are_checked_before_anything_is_submitted(client):
    first, second, third = lattice(3)
    with pytest.raises(TypeError, match="parts"):
        velmora.dask.tile_parts(client, first, second, third, parts=True)
    with pytest.raises(ValueError, match="parts"):
        velmora.dask.tile_parts(client, first, second, third, parts=0)
    with pytest.raises(ValueError, match="second"):
        velmora.dask.tile_parts(client, first, second[:, :2], third)
    wide = first.astype(np.int64)
    wide[-1, 1] = 2**40
    with pytest.raises(OverflowError, match="first"):
        velmora.dask.tile_parts(client, wide, second, third)


def test_an_empty_first_list_is_one_empty_part(client):
    parted = velmora.dask.tile_parts(client, [], *lattice(3)[1:], parts=4)
    assert parted.bounds == [0, 0] and parted.cell_count == 0
    assert parted.cells.compute().shape == (0, 3)
    assert_same_arrays(parted.gather(), one_process([[], *lattice(3)[1:]]))
    assert parted.points_of("second", 0).shape == (0, 3)


class KillOnce(distributed.WorkerPlugin):
    """Kills the worker process on which a task of `name` first ends (the
    flag file tells the others, and the worker that takes its place)."""

    def __init__(self, flag, name):
        self.flag = flag
        self.name = name

    def transition(self, key, start, finish, **kwargs):
        if finish != "memory" or not str(key).startswith(self.name + "-"):
            return
        try:
            os.close(os.open(self.flag, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return
        os._exit(1)


@pytest.mark.parametrize("victim", ["_count_part", "_write_part"])
def test_a_worker_killed_mid_call_is_recomputed(client, tmp_path, victim):
    lists = lattice(10, shuffled=True)
    flag = tmp_path / "killed"
    client.register_worker_plugin(KillOnce(str(flag), victim), name="kill-once")
    try:
        parted = velmora.dask.tile_parts(client, *lists, parts=6)
    finally:
        client.unregister_worker_plugin("kill-once")
    assert flag.exists()  # a worker did die mid-call
    assert_same_arrays(parted.gather(), one_process(lists))
    client.wait_for_workers(2, timeout=60)


def test_a_part_that_fails_fails_the_call(monkeypatch):
    # Threads, so that the workers run the patched step.
    counting = velmora.dask._count_part

    def fail_part_one(plan, k):
        if k == 1:
            raise MemoryError("part 1 ran out of storage")
        return counting(plan, k)

    monkeypatch.setattr(velmora.dask, "_count_part", fail_part_one)
    with local_cluster(False) as cluster, distributed.Client(cluster, timeout=60) as c:
        with pytest.raises(MemoryError, match="part 1 ran out"):
            velmora.dask.tile_parts(c, *lattice(4), parts=3)
        monkeypatch.setattr(velmora.dask, "_count_part", counting)
        assert_same_arrays(velmora.dask.tile_parts(c, *lattice(4), parts=3).gather(),
                           one_process(lattice(4)))


# -- The store --------------------------------------------------------------


def test_a_part_that_cannot_be_stored_leaves_no_store(monkeypatch, tmp_path):
    pytest.importorskip("zarr")
    storing = velmora.dask._store_part

    def fail_part_one(path, written):
        if written.part == 1:
            raise OSError(28, "No space left on device")
        storing(path, written)

    monkeypatch.setattr(velmora.dask, "_store_part", fail_part_one)
    with local_cluster(False) as cluster, distributed.Client(cluster, timeout=60) as c:
        parted = velmora.dask.tile_parts(c, *lattice(4), parts=3)
        with pytest.raises(OSError, match="No space left"):
            parted.to_zarr(tmp_path / "tiling.zarr")
        assert os.listdir(tmp_path) == []
        monkeypatch.setattr(velmora.dask, "_store_part", storing)
        parted.to_zarr(tmp_path / "tiling.zarr", compressor="lz4")
        with pytest.raises(FileExistsError):
            parted.to_zarr(tmp_path / "tiling.zarr")
    assert_queries_agree(velmora.open_zarr(tmp_path / "tiling.zarr"), one_process(lattice(4)))


@pytest.mark.parametrize("case", [("random", 1), ("mixed", 4)])
@pytest.mark.parametrize("parts", [1, 2, 5])
def test_a_store_reads_back_as_one_process(client, tmp_path, case, parts):
    pytest.importorskip("zarr")
    lists = lists_of(case)
    parted = velmora.dask.tile_parts(client, *lists, parts=parts)
    path = tmp_path / "tiling.zarr"
    parted.to_zarr(path)
    stored = velmora.open_zarr(path)
    assert stored.parts == len(parted.parts) and list(stored.bounds) == parted.bounds
    assert_queries_agree(velmora.open_zarr(path), one_process(lists))


def test_a_worker_killed_during_to_zarr_still_writes_the_store(client, tmp_path):
    pytest.importorskip("zarr")
    lists = mixed_lattice(5)
    parted = velmora.dask.tile_parts(client, *lists, parts=6)
    flag = tmp_path / "killed"
    client.register_worker_plugin(KillOnce(str(flag), "_store_part"), name="kill-once")
    try:
        parted.to_zarr(tmp_path / "tiling.zarr")
    finally:
        client.unregister_worker_plugin("kill-once")
    assert flag.exists()
    assert_queries_agree(velmora.open_zarr(tmp_path / "tiling.zarr"), one_process(lists))
    client.wait_for_workers(2, timeout=60)


# -- Streamed into a store --------------------------------------------------


@pytest.mark.parametrize("case, parts, compressor", [
    (("random", 1), 1, None), (("lattice", 4), 2, "lz4"), (("mixed", 4), 5, "zstd"),
    (("random", 2), 5, None),
])
def test_tile_to_zarr_streams_the_tiling_into_a_store(client, tmp_path, case, parts, compressor):
    pytest.importorskip("zarr")
    lists = lists_of(case)
    path = tmp_path / "tiling.zarr"
    stored = velmora.dask.tile_to_zarr(client, *lists, path, parts=parts, compressor=compressor)
    assert stored.parts == min(parts, len(lists[0])) and os.listdir(tmp_path) == ["tiling.zarr"]
    assert_queries_agree(velmora.open_zarr(path), one_process(lists))
    for k in range(stored.parts):
        b, e = stored.bounds[k], stored.bounds[k + 1]
        assert_same_arrays(stored.part(k), one_process([lists[0][b:e], lists[1], lists[2]]))
    with pytest.raises(FileExistsError):
        velmora.dask.tile_to_zarr(client, *lists, path)


def test_a_worker_killed_while_streaming_is_recomputed(client, tmp_path):
    pytest.importorskip("zarr")
    lists = mixed_lattice(5)
    flag = tmp_path / "killed"
    client.register_worker_plugin(KillOnce(str(flag), "_store_counted"), name="kill-once")
    try:
        velmora.dask.tile_to_zarr(client, *lists, tmp_path / "tiling.zarr", parts=6)
    finally:
        client.unregister_worker_plugin("kill-once")
    assert flag.exists()
    assert_queries_agree(velmora.open_zarr(tmp_path / "tiling.zarr"), one_process(lists))
    assert sorted(os.listdir(tmp_path)) == ["killed", "tiling.zarr"]
    client.wait_for_workers(2, timeout=60)


def test_a_part_that_fails_while_streaming_leaves_no_store(monkeypatch, tmp_path):
    pytest.importorskip("zarr")
    storing = velmora.dask._store_counted

    def fail_part_one(work, plan, k, numbers):
        if k == 1:
            raise OSError(28, "No space left on device")
        return storing(work, plan, k, numbers)

    monkeypatch.setattr(velmora.dask, "_store_counted", fail_part_one)
    with local_cluster(False) as cluster, distributed.Client(cluster, timeout=60) as c:
        with pytest.raises(OSError, match="No space left"):
            velmora.dask.tile_to_zarr(c, *lattice(4), tmp_path / "tiling.zarr", parts=3)
    assert os.listdir(tmp_path) == []


# -- The partner rows gathered in pieces ---------------------------------------


def write_with(writer, client, lists, path):
    """The store of `lists` at `path` in 7 parts by `writer`."""
    if writer == "threads":
        return velmora.tile_to_zarr(*lists, path, workers=3, parts=7)
    if writer == "stream":
        return velmora.dask.tile_to_zarr(client, *lists, path, parts=7)
    velmora.dask.tile_parts(client, *lists, parts=7).to_zarr(path)
    return velmora.open_zarr(path)


@pytest.mark.parametrize("writer", ["threads", "stream", "to_zarr"])
def test_partner_rows_gathered_in_pieces_read_as_one_process(monkeypatch, tmp_path, writer):
    """Eight rows a chunk, so that the second list's rows, which lie in
    every part, are gathered in many pieces of several jobs, on the
    writer's threads or workers (threads of this process, which see the
    chunk size); a piece that fails fails the call and leaves nothing."""
    pytest.importorskip("zarr")
    monkeypatch.setattr(velmora._store, "CHUNK_ROWS", 8)
    lists = lattice(12, shuffled=True)
    gathering = velmora._store.gather_piece
    marks = tmp_path / "pieces"  # the jobs of each piece, wherever it ran
    marks.mkdir()

    def counted(work, record, i):
        (marks / str(i)).write_text(str(len(record["pieces"][i])))
        return gathering(work, record, i)

    def fail_piece_one(work, record, i):
        if i == 1:
            raise OSError(28, "No space left on device")
        return gathering(work, record, i)

    with local_cluster(False) as cluster, distributed.Client(cluster, timeout=60) as c:
        monkeypatch.setattr(velmora._store, "gather_piece", counted)
        stored = write_with(writer, c, lists, tmp_path / "tiling.zarr")
        pieces = [int(m.read_text()) for m in marks.iterdir()]
        assert "second" in stored._gathered and len(pieces) > 1 and min(pieces) >= 1 and sum(pieces) > 4
        assert_queries_agree(velmora.open_zarr(tmp_path / "tiling.zarr"), one_process(lists))
        monkeypatch.setattr(velmora._store, "gather_piece", fail_piece_one)
        with pytest.raises(OSError, match="No space left"):
            write_with(writer, c, lists, tmp_path / "again.zarr")
    assert sorted(os.listdir(tmp_path)) == ["pieces", "tiling.zarr"]
