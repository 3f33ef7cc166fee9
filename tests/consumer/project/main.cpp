// SPDX-License-Identifier: MIT
// Links the installed library and checks one crossing, one tiling, and one
// tiling in parts on the library's threads.
#include <Velmora/GeomDataSource.h>
#include <Velmora/ThreadRunner.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <cstdio>

int main() {
  using namespace Velmora;
  const GeomWire x(1, 0, 2, 3);
  const GeomWire y(2, 5, 0, 3);
  const GeomWire z(3, 5, 2, 0);
  GeomDataSource source;
  source.add_wire(x);
  Coordinates point{-1, -1, -1};
  if (!source.wiresCrossCoord(x, y, point) || point != Coordinates{5, 2, 3}) {
    std::puts("consumer: wrong crossing");
    return 1;
  }
  Tiling tiling;
  tiling.CreateCell(source, {&x}, {&y}, {&z});
  if (tiling.get_cells().size() != 1 || tiling.get_cellToWires().begin()->second.size() != 3) {
    std::puts("consumer: wrong tiling");
    return 1;
  }
  const GeomWire x2(4, 0, 7, 3);  // a second x-wire, for a second part
  const TilingArrays arrays = tileArrays(source, {&x, &x2}, {&y}, {&z}, 2, executorOnThreads(2));
  if (arrays.cells.size() != 2) {
    std::puts("consumer: wrong tiling on threads");
    return 1;
  }
  std::puts("consumer: ok");
  return 0;
}
