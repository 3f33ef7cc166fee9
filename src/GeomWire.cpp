// SPDX-License-Identifier: MIT
#include <Velmora/GeomWire.h>

#include <ostream>

namespace Velmora {

// Sets a wire's index and prints a wire as its axis name, coordinate, ident and index.
int GeomWire::set_index(int newIndex) noexcept {
  index = newIndex;
  return index;
}

std::ostream& operator<<(std::ostream& out, const GeomWire& wire) {
  static constexpr const char* names[] = {"x-wire", "y-wire", "z-wire"};
  const WireAxis axis = wire.axis();
  // None is tested first, as names holds entries only for 0 to 2.
  out << (axis == WireAxis::None ? "ill-formed wire" : names[static_cast<int>(axis)]);
  return out << ' ' << wire.get_coord() << " ident " << wire.ident << " index " << wire.index;
}

}  // namespace Velmora
