// SPDX-License-Identifier: MIT
// A stable sort by an unsigned key, in radix passes for long lists: the
// indexes that the tiling builds from its lists each sort their entries
// by a number (a wire's address, a line's key) once per call, on the
// path every call waits for.
#ifndef VELMORA_SRC_TILING_RADIXSORT_H
#define VELMORA_SRC_TILING_RADIXSORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velmora::tiling_internal {

/// Below this many items, sortByKey sorts by comparison: the radix passes'
/// table of counts would cost more than they save.
inline constexpr std::size_t kRadixSortFrom = 4096;

/// Sorts `items` by `key(item)` (a std::uint64_t), items of equal keys
/// keeping their order. Items already in order are left as they are after
/// one pass that sees it; long lists are sorted by a radix sort on each
/// key's offset from the lowest, 11 bits a pass, as many passes as the
/// keys' spread needs, a pass whose digit is the same for every item
/// skipped. Throws std::bad_alloc (`items` is then unchanged). Cost: O(n)
/// for n items (at most six passes), O(n log n) below kRadixSortFrom.
template <class T, class Key>
void sortByKey(std::vector<T>& items, Key&& key) {
  const auto byKey = [&](const T& a, const T& b) { return key(a) < key(b); };
  if (std::is_sorted(items.begin(), items.end(), byKey)) {
    return;
  }
  if (items.size() < kRadixSortFrom) {
    std::stable_sort(items.begin(), items.end(), byKey);
    return;
  }
  std::uint64_t lowest = key(items.front());
  std::uint64_t highest = lowest;
  for (const T& item : items) {
    lowest = std::min<std::uint64_t>(lowest, key(item));
    highest = std::max<std::uint64_t>(highest, key(item));
  }
  int bits = 0;  // of the spread
  while (bits < 64 && ((highest - lowest) >> bits) != 0) {
    ++bits;
  }
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::vector<T> other(items.size());
  std::vector<std::size_t> start(kDigits);
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    const auto digit = [&](const T& item) {
      return static_cast<std::size_t>(((key(item) - lowest) >> shift) & (kDigits - 1));
    };
    std::fill(start.begin(), start.end(), 0);
    for (const T& item : items) {
      ++start[digit(item)];
    }
    if (start[digit(items.front())] == items.size()) {
      continue;  // one digit for all: this pass would keep the order
    }
    std::size_t at = 0;
    for (std::size_t& s : start) {
      at += s;
      s = at - s;
    }
    for (const T& item : items) {
      other[start[digit(item)]++] = item;
    }
    items.swap(other);
  }
}

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_RADIXSORT_H
