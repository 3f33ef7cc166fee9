// SPDX-License-Identifier: MIT
#include "CountingNew.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace Velmora::testing_alloc {
namespace {

// Replaces the global new and delete so that one chosen allocation can be made to fail and blocks
// left unfreed can be counted. The new operators go through allocate and the delete operators
// through release, and both work on the counters below. Constructing an Armed resets the counters
// and starts the counting; destroying it stops the counting but leaves the values to be read.
bool armed = false;
bool injected = false;
long long failAt = -1;
long long seen = 0;
long long live = 0;
std::size_t largest = 0;

// Stored just before every block handed out, so that delete knows where the
// raw block starts and whether the block was allocated while armed.
struct Header {
  std::size_t offset;
  std::size_t fromArmed;
};

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  // The armed test comes first so that seen advances only while armed. With failAt 2, requests 0
  // and 1 pass, request 2 fails, and seen is then past 2, so later ones pass. A negative failAt
  // never matches.
  if (armed && seen++ == failAt) {
    injected = true;
    if (nothrow) {
      return nullptr;
    }
    throw std::bad_alloc();
  }
  if (armed && size > largest) {
    largest = size;
  }
  if (alignment < alignof(std::max_align_t)) {
    alignment = alignof(std::max_align_t);
  }
  // The gap before the block must hold a Header.
  const std::size_t offset = alignment >= sizeof(Header) ? alignment : sizeof(Header);
  void* raw = std::malloc(size + offset + alignment);
  if (raw == nullptr) {
    if (nothrow) {
      return nullptr;
    }
    throw std::bad_alloc();
  }
  // Rounding up can move the block by up to alignment - 1 bytes, which the extra alignment in the
  // malloc size covers. With alignment 64 and raw at 0x1010, base goes from 0x1050 to 0x1080 and
  // the stored offset is 0x70.
  auto base = reinterpret_cast<std::uintptr_t>(raw) + offset;
  base = (base + alignment - 1) / alignment * alignment;
  auto* header = reinterpret_cast<Header*>(base) - 1;
  header->offset = base - reinterpret_cast<std::uintptr_t>(raw);
  // release tests this mark, not armed, so a block from an armed stretch still lowers live when
  // freed after disarming.
  header->fromArmed = armed ? 1 : 0;
  if (armed) {
    ++live;
  }
  return reinterpret_cast<void*>(base);
}

void release(void* p) noexcept {
  if (p == nullptr) {
    return;
  }
  const Header* header = static_cast<Header*>(p) - 1;
  if (header->fromArmed != 0) {
    --live;
  }
  std::free(static_cast<char*>(p) - header->offset);
}

}  // namespace

Armed::Armed(long long failAtCount) noexcept {
  failAt = failAtCount;
  seen = 0;
  live = 0;
  injected = false;
  largest = 0;
  armed = true;
}

Armed::~Armed() { armed = false; }

long long liveArmedAllocations() noexcept { return live; }
bool failureInjected() noexcept { return injected; }

std::size_t largestArmedRequest() noexcept { return largest; }

}  // namespace Velmora::testing_alloc

using Velmora::testing_alloc::allocate;
using Velmora::testing_alloc::release;

void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
// The nothrow forms must return null on failure, as an exception leaving a noexcept function ends
// the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a), true);
}
// The size and alignment arguments can be ignored below, because the header already says where the
// raw block starts.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
