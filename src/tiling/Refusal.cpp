// SPDX-License-Identifier: MIT
#include "Refusal.h"

#include <stdexcept>

namespace Velmora::tiling_internal {

void refuseAt(const std::string& where, const std::string& part, const std::string& what) {
  throw std::invalid_argument(where + ": " + part + ": " + what);
}

void refuse(std::size_t chunk, const std::string& part, const std::string& what) {
  refuseAt("join: chunk " + std::to_string(chunk), part, what);
}

}  // namespace Velmora::tiling_internal
