// SPDX-License-Identifier: MIT
// The two per-cell loops of writing a store part (velmora._store) that
// numpy does slowly: the CRC-32 of a chunk file, and the order of a part's
// cells by point. Plain C++ beneath thin bindings, run with the GIL released.
#ifndef VELMORA_PYTHON_SRC_STOREKERNELS_H
#define VELMORA_PYTHON_SRC_STOREKERNELS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace Velmora::python {

/// Whether this processor has the carry-less multiply that crc32's wide
/// path folds with (checked once, at run time).
bool crc32Wide() noexcept;

/// The CRC-32 (zlib's: reflected polynomial 0xEDB88320, inverted before and
/// after) of `size` bytes at `data`, continued from `crc` (0 to begin), as
/// zlib's crc32(crc, data, size) gives it. `wide`: folded 64 bytes at a time
/// by carry-less multiplies, else eight bytes at a time by tables; a wide
/// call on a processor without them (crc32Wide() false) is a precondition
/// violation. `data` may be null when `size` is 0. No throw; about 16 GB/s
/// wide, 2 GB/s narrow.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size,
                    bool wide) noexcept;

/// Writes to `order` (m values) the rows of `cells` (`m` points of three
/// int32 coordinates, row-major) in rising (x, y, z) order, rows of the
/// same point in row order: a
/// counting pass by x, each run of one x then left as it is when its (y, z)
/// rise already (the order in which the engine numbers a lattice's part),
/// else sorted; when the x span exceeds twice the rows plus 65536, one sort
/// by point. Throws std::bad_alloc (`order` then undefined); O(m) for rows
/// whose (y, z) rise within each x, O(m log m) at worst.
void cellOrder(const std::int32_t* cells, std::size_t m, std::int64_t* order);

/// Defines _crc32 and _cell_order in `m`.
void bindStoreKernels(pybind11::module_& m);

}  // namespace Velmora::python

#endif  // VELMORA_PYTHON_SRC_STOREKERNELS_H
