// SPDX-License-Identifier: MIT
#include <Velmora/GeomWire.h>

namespace Velmora {

int GeomWire::set_index(int newIndex) noexcept {
  index = newIndex;
  return index;
}

}  // namespace Velmora
