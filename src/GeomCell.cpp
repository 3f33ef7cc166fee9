// SPDX-License-Identifier: MIT
#include <Velmora/GeomCell.h>

#include <ostream>
#include <utility>

namespace Velmora {

int GeomCell::set_index(int newIndex) noexcept {
  index = newIndex;
  return index;
}

std::size_t GeomCell::InitializeCellData(DataMeasureStructure record) noexcept {
  // Move assignment of a std::vector with the default allocator cannot fail,
  // so both sequences are replaced or, if the argument's copy failed at the
  // call site, neither is.
  values = std::move(record.values);
  tags = std::move(record.tags);
  return tags.size();
}

std::ostream& operator<<(std::ostream& out, const GeomCell& cell) {
  return out << "cell " << cell.get_coord() << " index " << cell.index << ", " << cell.values.size()
             << " values, " << cell.tags.size() << " tags";
}

}  // namespace Velmora
