// SPDX-License-Identifier: MIT
#include <Velmora/Coordinates.h>

#include <ostream>

namespace Velmora {

// Writes a point under the stream's own number formatting, such as (1, 2, 3).
std::ostream& operator<<(std::ostream& out, const Coordinates& p) {
  return out << '(' << p.x << ", " << p.y << ", " << p.z << ')';
}

}  // namespace Velmora
