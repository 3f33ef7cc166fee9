// SPDX-License-Identifier: MIT
#include <Velmora/GeomComputationalWire.h>

#include <utility>

namespace Velmora {

std::size_t GeomComputationalWire::InitializeWireData(DataMeasureStructure record) noexcept {
  // Moves cannot fail: the wire is either fully updated or unchanged.
  values = std::move(record.values);
  tags = std::move(record.tags);
  return tags.size();
}

}  // namespace Velmora
