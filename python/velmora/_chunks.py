# SPDX-License-Identifier: MIT
"""The files of a tiling store, read as untrusted input, and its chunks.

Everything a store holds is read through this module. A file is opened
relative to the store's directory one name at a time, never through a
symbolic link, without blocking, and read only when it is a regular file of
at most the size its caller expects; a metadata file is JSON of bounded
size and nesting. A chunk is decoded only by the codecs this module knows
(raw, or Blosc with lz4 or zstd), never one that the store names by
itself, and only when its decoded size is what its array's description
gives: the store chooses no code and sizes no allocation beyond its bytes.

Each chunk is checked by an entry in its group's sealed attributes: the
CRC-32 of the chunk file's bytes seeded with the chunk's identity (the
store, the array's path and the chunk's index), so that a chunk damaged,
moved to another place of the store or to another store is refused before
it is decoded. A chunk file of format version 4 holds the chunk's bytes,
compressed or not, and nothing else; one of versions 2 and 3 ("framed")
holds the CRC-32 of its decoded bytes at its head (Zarr's crc32 filter)
and the bytes, compressed as a whole, and both checksums are checked.
"""

from __future__ import annotations

import contextlib
import errno
import json
import os
import re
import stat
import zlib
from typing import Any, Dict, Iterator, List, Optional, Sequence, Set, Tuple

import numpy as np
import numpy.typing as npt

from . import _velmora

#: What a metadata file (.zattrs, .zarray, .zgroup) may weigh, and how deep
#: its JSON may nest.
JSON_BYTES = 64 << 20
JSON_DEPTH = 16

#: The compressors a store may use, by the name a writer takes, and the
#: numcodecs configuration that each array's description records for it:
#: Blosc's own block size in a framed store (versions 2 and 3), and in
#: one of version 4 the block size `_BLOCKS` gives (zstd's of 256 KiB
#: compress a chunk a third faster than Blosc's choice, for 8 % more bytes).
_CONFIGS: Dict[str, Dict[str, Any]] = {
    "lz4": {"id": "blosc", "cname": "lz4", "clevel": 5, "shuffle": 1, "blocksize": 0},
    "zstd": {"id": "blosc", "cname": "zstd", "clevel": 1, "shuffle": 1, "blocksize": 0},
}
_BLOCKS: Dict[str, int] = {"lz4": 0, "zstd": 1 << 18}
#: The names of the compressors a writer offers (Blosc with byte shuffling).
COMPRESSORS: Tuple[str, ...] = tuple(_CONFIGS)
#: What the writers compress with unless told otherwise: of those above,
#: the fastest end to end on four workers at a lattice of side 256 (the
#: benchmark log), with the fewest bytes.
DEFAULT_COMPRESSOR = "zstd"
#: Blosc's header, and the most it adds to what it compresses.
_BLOSC_HEADER = 16
_BLOSC_OVERHEAD = 16


class FileRefused(Exception):
    """A file of the store that cannot be read as one: its text says why.
    The store's reader turns it into a StoreError naming the place."""


# -- Files -------------------------------------------------------------------


def _open_dir(root: str, names: Sequence[str]) -> int:
    """A descriptor of directory root/names..., no name followed as a link."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for name in names:
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                            dir_fd=fd)
            os.close(fd)
            fd = inner
    except BaseException:
        os.close(fd)
        raise
    return fd


def _refusal(e: OSError, what: str) -> FileRefused:
    if e.errno == errno.ENOENT:
        return FileRefused(f"{what} is missing")
    if e.errno in (errno.ELOOP, errno.ENOTDIR):
        return FileRefused(f"{what} is a symbolic link or no directory where one is expected")
    return FileRefused(f"{what} cannot be read: {e.strerror or e}")


def read_file(root: str, path: str, limit: int) -> bytes:
    """The bytes of file `path` (names separated by "/") of the store at
    `root`: FileRefused unless it is a regular file inside the store,
    reached without a link, of at most `limit` bytes."""
    names = path.split("/")
    try:
        directory = _open_dir(root, names[:-1])
        try:
            fd = os.open(names[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                         dir_fd=directory)
        finally:
            os.close(directory)
    except OSError as e:
        raise _refusal(e, path) from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise FileRefused(f"{path} is no regular file")
        if info.st_size > limit:
            raise FileRefused(f"{path} holds {info.st_size} bytes, more than the {limit} expected")
        pieces = []
        left = limit + 1
        while left > 0:
            piece = os.read(fd, min(left, 1 << 24))
            if not piece:
                break
            pieces.append(piece)
            left -= len(piece)
    except OSError as e:
        raise _refusal(e, path) from None
    finally:
        os.close(fd)
    data = b"".join(pieces)
    if len(data) > limit:
        raise FileRefused(f"{path} grew past the {limit} bytes expected while read")
    return data


@contextlib.contextmanager
def _directory(root: str, path: str) -> Iterator[int]:
    """A descriptor of directory `path` of the store ("" for the root),
    reached without a link, closed after; FileRefused for an OSError
    opening or reading it."""
    try:
        fd = _open_dir(root, [n for n in path.split("/") if n])
        try:
            yield fd
        finally:
            os.close(fd)
    except OSError as e:
        raise _refusal(e, path or "the store's directory") from None


def list_names(root: str, path: str) -> Set[str]:
    """The names in directory `path` of the store, reached without a link:
    what they are is checked when each is read (`read_file`)."""
    with _directory(root, path) as fd:
        return set(os.listdir(fd))


def list_dir(root: str, path: str) -> Dict[str, Tuple[bool, int]]:
    """The entries of directory `path` of the store ("" for the root), each
    name with (whether it is a regular file, its size): links are not
    followed, so a link is no regular file."""
    out = {}
    with _directory(root, path) as fd, os.scandir(fd) as entries:
        for entry in entries:
            info = entry.stat(follow_symlinks=False)
            out[entry.name] = (stat.S_ISREG(info.st_mode), int(info.st_size))
    return out


def walk(root: str) -> Iterator[Tuple[str, str, bool]]:
    """Every entry below the store's directory, as (its directory's path,
    its name, whether it is a directory), without following a link."""
    stack = [""]
    while stack:
        path = stack.pop()
        for name, (regular, _) in sorted(list_dir(root, path).items()):
            inner = f"{path}/{name}" if path else name
            is_dir = not regular and _is_plain_dir(root, inner)
            yield path, name, is_dir
            if is_dir:
                stack.append(inner)


def _is_plain_dir(root: str, path: str) -> bool:
    try:
        os.close(_open_dir(root, path.split("/")))
        return True
    except OSError:
        return False


_STRINGS = re.compile(rb'"(?:[^"\\]|\\.)*"')


#: Each byte's step in nesting: +1 for an opening bracket or brace, -1 for
#: a closing one.
_STEPS = np.zeros(256, np.int64)
_STEPS[[ord("["), ord("{")]] = 1
_STEPS[[ord("]"), ord("}")]] = -1


def _depth(text: bytes) -> int:
    """How deep the JSON `text` nests, its strings aside."""
    bare = _STRINGS.sub(b"", text)
    change = _STEPS[np.frombuffer(bare, np.uint8)]
    return int(np.cumsum(change).max()) if len(change) else 0


def read_json(root: str, path: str) -> Any:
    """The JSON value of metadata file `path`: FileRefused for a file that
    is none (see read_file), too large, too deep, or no JSON."""
    data = read_file(root, path, JSON_BYTES)
    if _depth(data) > JSON_DEPTH:
        raise FileRefused(f"{path} nests deeper than {JSON_DEPTH} levels")
    try:
        return json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError) as e:
        raise FileRefused(f"{path} is no JSON: {e}") from None


# -- Chunks ------------------------------------------------------------------


def codec_config(name: Optional[str], framed: bool = False) -> Optional[Dict[str, Any]]:
    """The numcodecs configuration of compressor `name` (None: none) in a
    store whose chunk files are `framed` or not (see `encode`)."""
    if name is None:
        return None
    return dict(_CONFIGS[name], blocksize=0 if framed else _BLOCKS[name])


def compressor_name(compressor: object) -> Optional[str]:
    """A writer's `compressor` argument as the name of an allowed one:
    None, one of COMPRESSORS' names, or a numcodecs codec configured as one
    of them (with Blosc's block size or ours). ValueError for anything
    else."""
    if compressor is None:
        return None
    if isinstance(compressor, str):
        if compressor in _CONFIGS:
            return compressor
    else:
        get_config = getattr(compressor, "get_config", None)
        config = get_config() if callable(get_config) else None
        for name in _CONFIGS:
            if config in (codec_config(name, True), codec_config(name)):
                return name
    names = ", ".join(f'"{n}"' for n in COMPRESSORS)
    raise ValueError(f"compressor: expected None or one of {names}, got {compressor!r}")


def crc32(data: Any, value: int = 0) -> int:
    """zlib.crc32 of a contiguous buffer (bytes, a memoryview, an array),
    continued from `value`: folded by carry-less multiplies where the
    processor has them, some five times zlib's speed; the GIL released."""
    return _velmora._crc32(data, value)


def identity_crc(store_id: str, array: str, chunk: str, data: Any) -> int:
    """The CRC-32 of a chunk file's bytes, seeded with where it belongs."""
    return crc32(data, zlib.crc32(f"{store_id}/{array}/{chunk}".encode("utf-8")))


def _blosc() -> Any:
    import importlib

    try:
        return importlib.import_module("numcodecs.blosc")
    except ImportError:
        raise ImportError("a compressed tiling store needs numcodecs (Debian: python3-numcodecs, "
                          "which python3-zarr brings); or write it with compressor=None") from None


def encode(chunk: npt.NDArray[Any], compressor: Optional[str], framed: bool = False) -> Any:
    """A chunk file's bytes (a bytes-like object): the chunk's bytes, or
    Blosc's compression of them when `compressor` is named, shuffled by the
    values' size. Uncompressed and not `framed`, the chunk's own memory,
    not copied. `framed`: as versions 2 and 3 wrote it, the CRC-32 of the
    chunk's bytes (4 bytes little-endian) at the head of the bytes that are
    compressed, as a Zarr reader with numcodecs' crc32 filter decodes it."""
    values = np.ascontiguousarray(chunk)
    if framed:
        raw = values.tobytes()
        values = np.frombuffer(crc32(raw).to_bytes(4, "little") + raw, np.uint8)
        # Shuffled by 4 bytes for every type but the bytes of int8: the CRC
        # at the head keeps the values aligned.
        if chunk.dtype.itemsize != 1:
            values = values.view(np.uint32)
    if compressor is None:
        return values.data.cast("B")
    config = codec_config(compressor, framed)
    assert config is not None
    # Blosc shuffles by the buffer's item size and releases the GIL.
    return _blosc().compress(values, config["cname"].encode(), config["clevel"], config["shuffle"],
                             config["blocksize"])


def largest_file(raw_bytes: int, compressor: Optional[str], framed: bool = False) -> int:
    """The largest chunk file of `raw_bytes` decoded bytes (the CRC of a
    `framed` one aside)."""
    stored = raw_bytes + 4 if framed else raw_bytes
    return stored if compressor is None else stored + _BLOSC_OVERHEAD


def decode(data: bytes, compressor: Optional[str], raw_bytes: int, framed: bool = False) -> bytes:
    """The chunk's bytes from its file, `raw_bytes` of them: FileRefused
    when the file decodes to another size (checked before it is decoded)
    or, `framed`, its CRC-32 fails."""
    stored = raw_bytes + 4 if framed else raw_bytes
    if compressor is not None:
        data = _decompressed(data, stored)
    if len(data) != stored:
        raise FileRefused(f"holds {len(data)} bytes, expected {stored}")
    if not framed:
        return data
    if int.from_bytes(data[:4], "little") != crc32(memoryview(data)[4:]):
        raise FileRefused("checksum failed")
    return data[4:]


def _decompressed(data: bytes, stored: int) -> bytes:
    """The `stored` bytes that the compressed chunk `data` holds:
    FileRefused when its header says another size (checked before it is
    decompressed) or its stream is damaged."""
    if len(data) < _BLOSC_HEADER:
        raise FileRefused(f"holds {len(data)} bytes, less than a compressed chunk's header")
    try:
        nbytes, cbytes, _ = _blosc().cbuffer_sizes(data)
    except Exception as e:  # numcodecs' word for a header it cannot read
        raise FileRefused(f"no compressed chunk: {e}") from None
    if nbytes != stored or cbytes != len(data):
        raise FileRefused(f"decodes to {nbytes} bytes from {cbytes}, expected {stored} "
                          f"from {len(data)}")
    try:
        return bytes(_blosc().decompress(data))
    except Exception as e:  # a damaged stream
        raise FileRefused(f"cannot be decompressed: {e}") from None


def chunk_names(rows: int, chunk_rows: int, width: int) -> List[str]:
    """The chunk keys of an array of `rows` rows ("i" or "i.0" for points)."""
    count = -(-rows // chunk_rows)
    suffix = ".0" if width == 3 else ""
    return [f"{i}{suffix}" for i in range(count)]
