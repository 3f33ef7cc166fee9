// SPDX-License-Identifier: MIT
#include <Velmora/Column.h>

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Velmora {

namespace {

std::atomic<bool> hugePages{true};

}  // namespace

bool setColumnHugePages(bool advise) noexcept { return hugePages.exchange(advise); }

void* allocateColumnBytes(std::size_t bytes) {
  if (bytes < kColumnHugeBlock) {
    return ::operator new(bytes);
  }
  // Aligned so that every whole 2 MiB of the block is one huge page; the
  // advice precedes the first write, which is what faults the pages in.
  void* p = ::operator new (bytes, std::align_val_t{kColumnHugeBlock});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (hugePages.load(std::memory_order_relaxed)) {
    // Only the whole huge pages: a huge tail page would be resident in full.
    // Advice that the kernel refuses leaves small pages, which is no error.
    (void)::madvise(p, bytes / kColumnHugeBlock * kColumnHugeBlock, MADV_HUGEPAGE);
  }
#endif
  return p;
}

void releaseColumnBytes(void* p, std::size_t bytes) noexcept {
  if (bytes < kColumnHugeBlock) {
    ::operator delete(p);
  } else {
    ::operator delete (p, std::align_val_t{kColumnHugeBlock});
  }
}

}  // namespace Velmora
