// SPDX-License-Identifier: MIT
#include "Refusal.h"

#include <utility>

namespace Velmora::tiling_internal {

RefusalPlace RefusalPlace::ofChunk(std::size_t k) {
  // `k` is kept both as text and as a number: 2 gives "join: chunk 2" and chunk 2.
  return RefusalPlace{"join: chunk " + std::to_string(k), k};
}

void refuseAt(const RefusalPlace& place, std::size_t column, std::int64_t row, std::string reason) {
  throw ArraysRefusal(place.where, place.chunk, column, row, std::move(reason));
}

void refuseNaming(const RefusalPlace& place, std::size_t column, std::int64_t row,
                  std::string reason, std::size_t named, std::string after) {
  // `named` goes on as a column number; no name is looked up or joined to `reason` here.
  throw ArraysRefusal(place.where, place.chunk, column, row, std::move(reason), named,
                      std::move(after));
}

// For joins only: kNoChunk passed as `chunk` would be spelled out as a number in the refusal's
// words.
void refuse(std::size_t chunk, std::size_t column, std::int64_t row, std::string reason) {
  refuseAt(RefusalPlace::ofChunk(chunk), column, row, std::move(reason));
}

}  // namespace Velmora::tiling_internal
