// SPDX-License-Identifier: MIT
// Partner lists packed for the vector unit: their coordinates copied once
// into three flat arrays, so that the cheap part of the crossing test (do
// the two wires share a non-zero component?) runs on many pairs per
// instruction. Only the pairs that pass it go to
// GeomDataSource::wiresCrossCoord, which decides and fills the point: the
// rule itself stays in one place. The tiling's probe (probeRows, Probe.h)
// tests only the indexed candidates of a wire and does not scan every
// pair; this all-pairs scan is the benchmarks' packed probe floor.
//
// The wide form (AVX2) is chosen at run time when the processor has it;
// otherwise the baseline form runs (SSE2, which every x86-64 processor has,
// or plain C++ on other architectures). Setting the environment variable
// VELMORA_BASELINE_PROBE to 1 before the first tiling selects the baseline
// form; it is meant for tests and benchmarks, which compare the two.
#ifndef VELMORA_SRC_TILING_PACKED_H
#define VELMORA_SRC_TILING_PACKED_H

#include <Velmora/Coordinates.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velmora::tiling_internal {

/// The coordinates of a list of wires, one array per component, in list
/// order.
struct PackedList {
  std::vector<std::int32_t> x, y, z;

  /// Copies the coordinates of `list`. Throws std::bad_alloc.
  explicit PackedList(const std::vector<const GeomWire*>& list);
  [[nodiscard]] std::size_t size() const noexcept { return x.size(); }
};

/// The batch form of the crossing test's cheap part: bit i (i < n <= 64) set
/// when wire (fx, fy, fz) and partner at + i share a non-zero component,
/// that is ((x == fx) & (fx != 0)) | ((y == fy) & (fy != 0)) | ((z == fz) &
/// (fz != 0)) with the partner's coordinates x, y, z. Every pair that
/// `wiresCrossCoord` finds crossing has its bit set.
using ShareMask = std::uint64_t (*)(const PackedList& list, std::size_t at, std::size_t n,
                                    std::int32_t fx, std::int32_t fy, std::int32_t fz) noexcept;

/// The portable form in plain C++, exact everywhere.
std::uint64_t shareMaskPortable(const PackedList& list, std::size_t at, std::size_t n,
                                std::int32_t fx, std::int32_t fy, std::int32_t fz) noexcept;

/// The form every processor of this build's architecture runs: SSE2 on
/// x86-64, the portable form elsewhere.
ShareMask shareMaskBaseline() noexcept;

/// The wide form, or null when this build or processor has none.
ShareMask shareMaskWide() noexcept;

/// The form the probe uses: the wide one when there is one and
/// VELMORA_BASELINE_PROBE is not 1, else the baseline one; chosen once.
ShareMask shareMaskInUse() noexcept;

/// Calls hit(position, point) for each partner of `wire` in the list packed
/// as `packed` that crosses it, in list order: the pairs whose bit `mask`
/// sets are tested by `source.wiresCrossCoord`, `point` set to (-1, -1, -1)
/// before each call. The partner passed to it is a wire of the packed
/// coordinates: the test reads only coordinates, and the copy spares a
/// scattered load of the list's own wire for every pair tested.
template <class Hit>
void forEachCrossing(const GeomDataSource& source, ShareMask mask, const GeomWire& wire,
                     const PackedList& packed, Hit&& hit) {
  const std::size_t n = packed.size();
  for (std::size_t block = 0; block < n; block += 64) {
    const std::size_t count = n - block < 64 ? n - block : 64;
    for (std::uint64_t bits = mask(packed, block, count, wire.x, wire.y, wire.z); bits != 0;
         bits &= bits - 1) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(bits));
      const GeomWire partner(0, packed.x[at], packed.y[at], packed.z[at]);
      Coordinates point{-1, -1, -1};
      if (source.wiresCrossCoord(wire, partner, point)) {
        hit(at, point);
      }
    }
  }
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_PACKED_H
