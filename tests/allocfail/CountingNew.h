// SPDX-License-Identifier: MIT
// A global operator new that counts allocations and can be armed to throw
// std::bad_alloc at the Nth allocation made while armed.
#ifndef VELMORA_TESTS_COUNTINGNEW_H
#define VELMORA_TESTS_COUNTINGNEW_H

#include <cstddef>

namespace Velmora::testing_alloc {

// Arms the counter: allocation number `failAt` (counting from 0) made while
// armed throws std::bad_alloc; every later one succeeds. Disarms on
// destruction.
class Armed {
 public:
  explicit Armed(long long failAt) noexcept;
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// Allocations made while armed that are not yet freed.
long long liveArmedAllocations() noexcept;
// Whether the armed failure has been thrown since the last arming.
bool failureInjected() noexcept;
// The largest single request made while armed since the last arming.
std::size_t largestArmedRequest() noexcept;

}  // namespace Velmora::testing_alloc

#endif  // VELMORA_TESTS_COUNTINGNEW_H
