// SPDX-License-Identifier: MIT
// The registry after a sequence of offers, against a model map of lattice
// wires in which the first offer of each wins.
#include <Velmora/GeomDataSource.h>

#include <map>
#include <tuple>

#include "FuzzInput.h"
#include "WireModel.h"

using namespace Velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  GeomDataSource source;
  std::map<std::tuple<int, int, int>, std::pair<Coordinates, int>> expected;
  for (int ident = 0; !in.empty() && ident < 256; ++ident) {
    const Coordinates c = in.coordinates();
    GeomWire w(ident, c.x, c.y, c.z);
    w.set_index(-ident);
    source.add_wire(w);
    if (const auto key = model::orderTuple(c.x, c.y, c.z)) {
      expected.emplace(*key, std::pair{c, ident});
    }
  }
  fuzz::check(source.get_wires().size() == expected.size(), "registry size");
  auto it = expected.begin();
  for (const GeomWire& w : source.get_wires()) {
    fuzz::check(w.get_coord() == it->second.first, "registry order");
    fuzz::check(w.ident == it->second.second && w.index == -w.ident, "first offer kept whole");
    ++it;
  }
  return 0;
}
