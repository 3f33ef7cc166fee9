// SPDX-License-Identifier: MIT
#include <Velmora/GeomDataSource.h>

namespace Velmora {

// Adds a well-formed wire to `wires`; a malformed one is dropped silently.
void GeomDataSource::add_wire(const GeomWire& wire) {
  if (!wire.is_well_formed()) {
    return;
  }
  wires.insert(wire);
}

}  // namespace Velmora
