// SPDX-License-Identifier: MIT
#include "StoreKernels.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set on x86 alone, since the folded path uses x86 intrinsics. Elsewhere crc32 ignores `wide`, and
// detectWide returns false.
#define VELMORA_CRC32_FOLDS 1
#endif

namespace py = pybind11;

namespace Velmora::python {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes.
Tables makeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      // One step of the reflected CRC: the bit leaving at the low end decides whether the
      // polynomial is added. For i = 0x80, seven plain shifts bring the bit down to 1, and the
      // eighth step gives t[0][0x80] = 0xEDB88320.
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      // One more zero byte is one more table step with nothing mixed in, so t[0] must be complete
      // before this loop starts.
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
  return t;
}

// Never written after start-up, so threads can read it without a lock while the GIL is released.
const Tables kTables = makeTables();

std::uint32_t load32(const std::uint8_t* p) noexcept {
  // Put together byte by byte, so the value depends on neither the machine's byte order nor p's
  // alignment: bytes 01 02 03 04 give 0x04030201.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The CRC register (not inverted) carried over `size` bytes, eight at a time.
std::uint32_t crcTables(std::uint32_t c, const std::uint8_t* p, std::size_t size) noexcept {
  const Tables& t = kTables;
  for (; size >= 8; p += 8, size -= 8) {
    // The register affects only the first four bytes of the block. The first byte still has seven
    // after it, hence table 7 for it, down to table 0 for the last.
    const std::uint32_t lo = c ^ load32(p);
    const std::uint32_t hi = load32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; size > 0; ++p, --size) {
    c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  }
  return c;
}

#ifdef VELMORA_CRC32_FOLDS
// Enables these instructions for the marked functions alone, so the rest of the file still runs on
// a processor without them. Whoever calls a marked function must have checked crc32Wide() first.
#define VELMORA_FOLDS __attribute__((target("pclmul,sse4.1")))

VELMORA_FOLDS inline __m128i load16(const std::uint8_t* q) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x's two halves multiplied by k's, added to `next`.
VELMORA_FOLDS inline __m128i fold(__m128i x, __m128i k, __m128i next) noexcept {
  // In reflected order the low half holds the earlier bytes, which have further to move, so each
  // constant pair keeps its higher power in the low half.
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The CRC register carried over `size` bytes (at least 64, a multiple of
// 16): four 128-bit lanes folded forward by x^512, then into one, then
// reduced to 32 bits (Barrett), by carry-less multiplies.
VELMORA_FOLDS std::uint32_t crcFolded(std::uint32_t c, const std::uint8_t* p,
                                      std::size_t size) noexcept {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // x^(512+32), x^(512-32)
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // x^(128+32), x^(128-32)
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);              // x^64
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // mu, P
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  // The register enters through the first four bytes, as in crcTables, and the lanes carry it from
  // there on.
  __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load16(p + 16);
  __m128i x2 = load16(p + 32);
  __m128i x3 = load16(p + 48);
  // With 144 bytes, 64 are loaded above, one pass here takes 64 more, and the 16-byte loop below
  // folds the last 16.
  for (p += 64, size -= 64; size >= 64; p += 64, size -= 64) {
    x0 = fold(x0, k1k2, load16(p));
    x1 = fold(x1, k1k2, load16(p + 16));
    x2 = fold(x2, k1k2, load16(p + 32));
    x3 = fold(x3, k1k2, load16(p + 48));
  }
  // x0 holds the oldest bytes, so it is folded first, each fold moving the sum 16 bytes on to meet
  // the next lane.
  __m128i x = fold(fold(fold(x0, k3k4, x1), k3k4, x2), k3k4, x3);
  for (; size >= 16; p += 16, size -= 16) {
    x = fold(x, k3k4, load16(p));
  }
  // 128 bits to 64, then to 32 bits and the quotient's remainder.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(k3k4, x, 0x01));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  // The XOR cancels the lowest 32 bits, and the remainder stands in the next 32, which is element
  // 1.
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}
#endif

bool detectWide() noexcept {
#ifdef VELMORA_CRC32_FOLDS
  // Both are needed: the folds use the carry-less multiply, and the final extract is an SSE4.1
  // instruction.
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

// One Python buffer of contiguous bytes, held while it is read.
class Bytes {
 public:
  explicit Bytes(const py::object& data) {
    // On failure Python's error is already set and is passed on. The destructor does not run for a
    // constructor that throws, so only a filled view is released.
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ~Bytes() { PyBuffer_Release(&view_); }
  // A copy would release the same view twice.
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

}  // namespace

bool crc32Wide() noexcept {
  static const bool wide = detectWide();
  return wide;
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size,
                    bool wide) noexcept {
  // Undoes the closing inversion of the call before, so that a CRC can be continued piece by
  // piece. With no bytes the two inversions cancel and `crc` comes back unchanged.
  std::uint32_t c = ~crc;
#ifdef VELMORA_CRC32_FOLDS
  if (wide && size >= 64) {
    // Rounded down to a multiple of 16, as crcFolded requires: of 100 bytes 96 are folded, and the
    // tables take the last 4.
    const std::size_t folded = size & ~std::size_t{15};
    c = crcFolded(c, data, folded);
    data += folded;
    size -= folded;
  }
#else
  (void)wide;
#endif
  if (size > 0) {
    c = crcTables(c, data, size);
  }
  return ~c;
}

void cellOrder(const std::int32_t* cells, std::size_t m, std::int64_t* order) {
  if (m == 0) {
    return;
  }
  auto at = [cells](std::int64_t row, int axis) { return cells[3 * row + axis]; };
  auto yzLess = [&at](std::int64_t a, std::int64_t b) {
    return at(a, 1) != at(b, 1) ? at(a, 1) < at(b, 1) : at(a, 2) < at(b, 2);
  };
  std::int32_t low = cells[0];
  std::int32_t high = cells[0];
  for (std::size_t i = 1; i < m; ++i) {
    low = std::min(low, cells[3 * i]);
    high = std::max(high, cells[3 * i]);
  }
  // Taken in 64 bits, because the distance between two int32 values may not fit in int32.
  const std::size_t span = static_cast<std::size_t>(std::int64_t{high} - low) + 1;
  // Keeps the counting array in proportion to the rows: 10 rows are counted up to a span of 65556
  // and sorted directly beyond it.
  if (span > 2 * m + 65536) {
    std::iota(order, order + m, std::int64_t{0});
    std::stable_sort(order, order + m, [&at, &yzLess](std::int64_t a, std::int64_t b) {
      return at(a, 0) != at(b, 0) ? at(a, 0) < at(b, 0) : yzLess(a, b);
    });
    return;
  }
  // Counting by x: each run's end, once the rows are placed.
  std::vector<std::int64_t> next(span + 1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    // Counted one slot late, so that the partial sums give each run's start. For x = 5, 3, 5 the
    // counts 0, 1, 0, 2 sum to 0, 1, 1, 3. Placing the rows gives the order 1, 0, 2 and moves each
    // start to its run's end.
    ++next[static_cast<std::size_t>(cells[3 * i] - low) + 1];
  }
  std::partial_sum(next.begin(), next.end(), next.begin());
  for (std::size_t i = 0; i < m; ++i) {
    order[static_cast<std::size_t>(next[static_cast<std::size_t>(cells[3 * i] - low)]++)] =
        static_cast<std::int64_t>(i);
  }
  // Rows in rising (y, z, x) order, read in turn, leave each run rising.
  bool rising = true;
  for (std::size_t i = 1; rising && i < m; ++i) {
    const auto a = static_cast<std::int64_t>(i - 1);
    const auto b = static_cast<std::int64_t>(i);
    // Strict in x too, so a repeated point ends this shortcut; that costs only the check of each
    // run below.
    rising = yzLess(a, b) || (!yzLess(b, a) && at(a, 0) < at(b, 0));
  }
  if (rising) {
    return;
  }
  std::int64_t begin = 0;
  for (std::size_t x = 0; x < span; ++x) {
    const std::int64_t end = next[x];
    for (std::int64_t j = begin + 1; j < end; ++j) {
      // Equal neighbours also lead to the sort, which is stable and so leaves them in row order.
      // One sort settles the whole run, hence the break.
      if (!yzLess(order[j - 1], order[j])) {
        std::stable_sort(order + begin, order + end, yzLess);
        break;
      }
    }
    begin = end;
  }
}

void bindStoreKernels(py::module_& m) {
  m.def(
      "_crc32",
      [](const py::object& data, std::uint32_t value, std::optional<bool> wide) {
        const bool fold = wide.value_or(crc32Wide());
        // Refused here because crc32 itself does not check, and would run instructions that the
        // processor lacks.
        if (fold && !crc32Wide()) {
          throw py::value_error("_crc32: this processor has no carry-less multiply");
        }
        // Declared before the GIL is released, so it is destroyed after the GIL is taken back, as
        // releasing a Python buffer requires.
        const Bytes bytes(data);
        py::gil_scoped_release released;
        return crc32(value, bytes.data(), bytes.size(), fold);
      },
      py::arg("data"), py::arg("value") = 0, py::arg("wide") = py::none(),
      "zlib.crc32(data, value) of a contiguous buffer, the GIL released; wide: the folded path "
      "(None: where the processor has it).");
  m.def(
      "_cell_order",
      [](const py::array_t<std::int32_t, py::array::c_style>& cells) {
        if (cells.ndim() != 2 || cells.shape(1) != 3) {
          throw py::value_error("_cell_order: expected cells of shape (n, 3)");
        }
        const std::int32_t* rows = cells.data();
        const auto count = static_cast<std::size_t>(cells.shape(0));
        py::array_t<std::int64_t> out(static_cast<py::ssize_t>(count));
        // Both pointers are taken while the GIL is held; the loop then touches plain memory only,
        // which `cells` and `out` keep alive.
        std::int64_t* order = out.mutable_data();
        {
          py::gil_scoped_release released;
          cellOrder(rows, count, order);
        }
        return out;
      },
      py::arg("cells"),
      "The rows of int32 cells (n, 3) in rising (x, y, z) order, as int64, the GIL released.");
}

}  // namespace Velmora::python
