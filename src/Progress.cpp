// SPDX-License-Identifier: MIT
#include <Velmora/Progress.h>

namespace Velmora {

Cancelled::Cancelled() : std::runtime_error("cancelled") {}

Cancelled::~Cancelled() = default;

}  // namespace Velmora
