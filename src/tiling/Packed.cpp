// SPDX-License-Identifier: MIT
#include "Packed.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Switches on the two vector forms below. GCC or Clang is needed besides x86-64, because the code
// relies on the gnu::target attribute and __builtin_cpu_supports.
#define VELMORA_WIDE_PROBE 1
#endif

namespace Velmora::tiling_internal {

// Dereferences every pointer, so none may be null. Ill-formed wires are copied too, which keeps
// index i equal to the wire's list position.
PackedList::PackedList(const std::vector<const GeomWire*>& list) {
  x.resize(list.size());
  y.resize(list.size());
  z.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    x[i] = list[i]->x;
    y[i] = list[i]->y;
    z[i] = list[i]->z;
  }
}

// REQUIRES: at + n <= list.size(). Also finishes the tails of the vector forms. Wire (5, 0, 7)
// against partners (5, 2, 0), (3, 0, 0), (0, 4, 7) gives 0b101: the second agrees only on y = 0,
// which ny discards.
std::uint64_t shareMaskPortable(const PackedList& list, std::size_t at, std::size_t n,
                                std::int32_t fx, std::int32_t fy, std::int32_t fz) noexcept {
  const std::int32_t* xs = list.x.data() + at;
  const std::int32_t* ys = list.y.data() + at;
  const std::int32_t* zs = list.z.data() + at;
  const bool nx = fx != 0;
  const bool ny = fy != 0;
  const bool nz = fz != 0;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool share = ((xs[i] == fx) & nx) | ((ys[i] == fy) & ny) | ((zs[i] == fz) & nz);
    // Widened before the shift, since i can reach 63 and a shift of a plain int by that much is
    // undefined.
    bits |= static_cast<std::uint64_t>(share) << i;
  }
  return bits;
}

#ifdef VELMORA_WIDE_PROBE

namespace {

// Four pairs per step with SSE2, which every x86-64 processor has: the
// baseline path of the x86-64 packages.
std::uint64_t shareMaskSse2(const PackedList& list, std::size_t at, std::size_t n, std::int32_t fx,
                            std::int32_t fy, std::int32_t fz) noexcept {
  const std::int32_t* xs = list.x.data() + at;
  const std::int32_t* ys = list.y.data() + at;
  const std::int32_t* zs = list.z.data() + at;
  const __m128i vx = _mm_set1_epi32(fx);
  const __m128i vy = _mm_set1_epi32(fy);
  const __m128i vz = _mm_set1_epi32(fz);
  // All ones or all zeros per component: the AND in the loop then drops every match of a zero
  // component, as nx, ny and nz do in the portable form.
  const __m128i mx = _mm_set1_epi32(fx != 0 ? -1 : 0);
  const __m128i my = _mm_set1_epi32(fy != 0 ? -1 : 0);
  const __m128i mz = _mm_set1_epi32(fz != 0 ? -1 : 0);
  std::uint64_t bits = 0;
  std::size_t i = 0;
  // Stops before a load would pass pair n. The loads are unaligned ones because `at` and the
  // vectors' storage promise no 16-byte alignment.
  for (; i + 4 <= n; i += 4) {
    const __m128i ex = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + i)), vx), mx);
    const __m128i ey = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + i)), vy), my);
    const __m128i ez = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zs + i)), vz), mz);
    const __m128i any = _mm_or_si128(_mm_or_si128(ex, ey), ez);
    // Each lane is all ones or zero, so its sign bit is the answer; lane 0, the lowest index,
    // lands in bit 0.
    const auto lanes = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(any)));
    bits |= static_cast<std::uint64_t>(lanes) << i;
  }
  // With n = 10 the loop ends at i = 8 and the last two results move up to bits 8 and 9. With n =
  // 64 nothing is left, and the test avoids an undefined shift by 64.
  if (i < n) {
    bits |= shareMaskPortable(list, at + i, n - i, fx, fy, fz) << i;
  }
  return bits;
}

// Eight pairs per step: the three equalities of a component each, kept only
// for the wire's non-zero components (a zero component of the wire can never
// be shared), then one bit per pair.
[[gnu::target("avx2")]] std::uint64_t shareMaskAvx2(const PackedList& list, std::size_t at,
                                                    std::size_t n, std::int32_t fx, std::int32_t fy,
                                                    std::int32_t fz) noexcept {
  const std::int32_t* xs = list.x.data() + at;
  const std::int32_t* ys = list.y.data() + at;
  const std::int32_t* zs = list.z.data() + at;
  const __m256i vx = _mm256_set1_epi32(fx);
  const __m256i vy = _mm256_set1_epi32(fy);
  const __m256i vz = _mm256_set1_epi32(fz);
  const __m256i mx = _mm256_set1_epi32(fx != 0 ? -1 : 0);
  const __m256i my = _mm256_set1_epi32(fy != 0 ? -1 : 0);
  const __m256i mz = _mm256_set1_epi32(fz != 0 ? -1 : 0);
  std::uint64_t bits = 0;
  std::size_t i = 0;
  // For n = 13 one step runs and five pairs go to the portable form.
  for (; i + 8 <= n; i += 8) {
    const __m256i ex = _mm256_and_si256(
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i)), vx), mx);
    const __m256i ey = _mm256_and_si256(
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i)), vy), my);
    const __m256i ez = _mm256_and_si256(
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(zs + i)), vz), mz);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(ex, ey), ez);
    const auto lanes = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(any)));
    bits |= static_cast<std::uint64_t>(lanes) << i;
  }
  if (i < n) {
    bits |= shareMaskPortable(list, at + i, n - i, fx, fy, fz) << i;
  }
  return bits;
}

}  // namespace

ShareMask shareMaskBaseline() noexcept { return &shareMaskSse2; }

ShareMask shareMaskWide() noexcept {
  // Only shareMaskAvx2 is compiled for AVX2, so its address is handed out only after the processor
  // check; calling it elsewhere would hit an illegal instruction.
  return __builtin_cpu_supports("avx2") ? &shareMaskAvx2 : nullptr;
}

#else

ShareMask shareMaskBaseline() noexcept { return &shareMaskPortable; }

ShareMask shareMaskWide() noexcept { return nullptr; }

#endif

ShareMask shareMaskInUse() noexcept {
  // A static local is initialised once, even with concurrent first callers; later changes to the
  // environment have no effect.
  static const ShareMask chosen = [] {
    const char* baseline = std::getenv("VELMORA_BASELINE_PROBE");
    const ShareMask wide = shareMaskWide();
    // Only the exact text "1" forces the baseline; unset, empty or "0" keeps the wide form.
    return wide != nullptr && (baseline == nullptr || std::strcmp(baseline, "1") != 0)
               ? wide
               : shareMaskBaseline();
  }();
  return chosen;
}

}  // namespace Velmora::tiling_internal
