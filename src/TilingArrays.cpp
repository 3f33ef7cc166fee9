// SPDX-License-Identifier: MIT
#include <Velmora/TilingArrays.h>

#include <cstdint>
#include <limits>
#include <new>

#include "tiling/Assembly.h"
#include "tiling/Index.h"

namespace Velmora {

TilingArrays tileArrays(const GeomDataSource& source, const std::vector<const GeomWire*>& first,
                        const std::vector<const GeomWire*>& second,
                        const std::vector<const GeomWire*>& third) {
  using namespace tiling_internal;
  ProbeResult found = probeIndexed(source, first, second, third);
  if (found.crossings.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // crossing numbers must fit 32 bits
  }
  return assemble(found, first, second, third);
}

}  // namespace Velmora
