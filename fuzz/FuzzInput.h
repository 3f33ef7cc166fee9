// SPDX-License-Identifier: MIT
// Decodes wires, records and lists from a fuzzer's bytes. Values are biased
// towards small ones, so that wires cross and keys collide, with the whole
// signed 32-bit range and the special doubles reachable.
#ifndef VELMORA_FUZZ_FUZZINPUT_H
#define VELMORA_FUZZ_FUZZINPUT_H

#include <Velmora/Coordinates.h>
#include <Velmora/DataMeasureStructure.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Velmora::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool empty() const { return at_ >= size_; }

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  // Mostly 0..4; sometimes -1, the extremes, or any 32-bit value.
  int coordinate() {
    const std::uint8_t b = byte();
    if (b < 160) {
      return b % 5;
    }
    if (b < 192) {
      return b & 1 ? -1 : INT_MAX;
    }
    if (b < 224) {
      return b & 1 ? INT_MIN : INT_MAX - 1;
    }
    return static_cast<int>(word());
  }

  Coordinates coordinates() { return {coordinate(), coordinate(), coordinate()}; }

  // Mostly small integers; sometimes NaN, +0.0, -0.0, infinities or raw bits.
  double value() {
    const std::uint8_t b = byte();
    if (b < 128) {
      return static_cast<double>(b % 6);
    }
    if (b < 160) {
      return b & 1 ? -0.0 : 0.0;
    }
    if (b < 192) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (b < 224) {
      return b & 1 ? std::numeric_limits<double>::infinity() : -1.5;
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(word()) << 32 | word();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // A record of 0..3 values and 0..2 tags.
  DataMeasureStructure record() {
    DataMeasureStructure r;
    const std::uint8_t shape = byte();
    for (int k = 0; k < shape % 4; ++k) {
      r.values.push_back(value());
    }
    for (int k = 0; k < (shape >> 2) % 3; ++k) {
      r.tags.push_back(static_cast<int>(byte()));
    }
    return r;
  }

 private:
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      w = w << 8 | byte();
    }
    return w;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Stops the run with a message when a comparison with the model fails.
[[noreturn]] inline void mismatch(const char* what) {
  __builtin_printf("model mismatch: %s\n", what);
  __builtin_trap();
}

inline void check(bool ok, const char* what) {
  if (!ok) {
    mismatch(what);
  }
}

}  // namespace Velmora::fuzz

#endif  // VELMORA_FUZZ_FUZZINPUT_H
