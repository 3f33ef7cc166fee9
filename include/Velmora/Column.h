// SPDX-License-Identifier: MIT
/// @file
/// Column: the storage of one array of a result (`TilingArrays`), a
/// `std::vector` whose allocator leaves new elements uninitialised and
/// advises large blocks as transparent huge pages, so that the threads that
/// write a result are the ones that fault its pages in, and at a fraction
/// of the faults.
#ifndef VELMORA_COLUMN_H
#define VELMORA_COLUMN_H

#include <Velmora/velmora_export.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Velmora {

/// Blocks of at least this many bytes are aligned to it and advised as
/// transparent huge pages (2 MiB, the huge page of x86-64 and of most
/// arm64 kernels).
inline constexpr std::size_t kColumnHugeBlock = std::size_t{2} << 20;

/// Whether `ColumnAllocator` advises its large blocks as transparent huge
/// pages (true at start). Sets the advice for blocks allocated from now on
/// and returns the previous setting; thread-safe. The advice takes effect
/// where the kernel allows it (on Linux, `transparent_hugepage` set to
/// `madvise` or `always`); elsewhere it changes nothing. For measuring and
/// for hosts that keep huge pages for themselves.
VELMORA_EXPORT bool setColumnHugePages(bool advise) noexcept;

/// `bytes` of storage for a column, aligned to `kColumnHugeBlock` when
/// `bytes` is at least that, the whole 2 MiB pages of it advised as huge
/// pages (see `setColumnHugePages`); the tail past the last whole huge page
/// keeps small pages, so a column's resident size stays its bytes. Smaller
/// blocks are plain `operator new`. Throws `std::bad_alloc`.
VELMORA_EXPORT void* allocateColumnBytes(std::size_t bytes);

/// Releases `p`, from `allocateColumnBytes(bytes)` with the same `bytes`.
VELMORA_EXPORT void releaseColumnBytes(void* p, std::size_t bytes) noexcept;

/// The allocator of `Column`: storage from `allocateColumnBytes`, and
/// elements constructed without arguments are default-initialised, not
/// value-initialised. So `resize(n)` of a column of numbers or `Coordinates`
/// leaves the new elements indeterminate (and their pages untouched) for the
/// caller to write; `resize(n, value)` and `assign(n, value)` fill. Stateless:
/// all instances are equal.
template <class T>
struct ColumnAllocator {
  using value_type = T;  ///< the element type

  /// Stateless: nothing to make.
  ColumnAllocator() noexcept = default;
  /// The allocator of another element type: the same storage.
  template <class U>
  ColumnAllocator(const ColumnAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are

  /// Storage for n elements. Throws `std::bad_alloc` (also when n * sizeof(T)
  /// overflows).
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(allocateColumnBytes(n * sizeof(T)));
  }
  /// Releases `p`, from `allocate(n)` with the same n.
  void deallocate(T* p, std::size_t n) noexcept { releaseColumnBytes(p, n * sizeof(T)); }

  /// Default-initialises: a no-op for numbers and `Coordinates`.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  /// Constructs from `args`, as `std::allocator` does.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  /// All instances are equal: storage from one is released by any other.
  friend bool operator==(const ColumnAllocator&, const ColumnAllocator&) noexcept { return true; }
  /// Never unequal.
  friend bool operator!=(const ColumnAllocator&, const ColumnAllocator&) noexcept { return false; }
};

/// One array of a result: a `std::vector` in every way (indexing, `size()`,
/// iteration, `data()`, `==`, `resize`, `push_back`, `assign`...), except
/// that `resize(n)` leaves the new elements uninitialised (see
/// `ColumnAllocator`). The library writes every element of the columns it
/// returns. Changing it changes the library's ABI.
template <class T>
using Column = std::vector<T, ColumnAllocator<T>>;

/// A column and a `std::vector` are equal when they hold the same elements
/// in the same order.
template <class T>
bool operator==(const Column<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
/// The same, the vector first.
template <class T>
bool operator==(const std::vector<T>& a, const Column<T>& b) {
  return b == a;
}
/// Not equal: a different element, or a different size.
template <class T>
bool operator!=(const Column<T>& a, const std::vector<T>& b) {
  return !(a == b);
}
/// The same, the vector first.
template <class T>
bool operator!=(const std::vector<T>& a, const Column<T>& b) {
  return !(b == a);
}

}  // namespace Velmora

#endif  // VELMORA_COLUMN_H
