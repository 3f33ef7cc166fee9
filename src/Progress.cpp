// SPDX-License-Identifier: MIT
#include <Velmora/Progress.h>

#include <memory>
#include <utility>

namespace Velmora {

Cancelled::Cancelled() : std::runtime_error("cancelled") {}

Cancelled::~Cancelled() = default;

namespace {

// The remains as a list: each thing kept, then what was kept before it.
struct Kept {
  std::shared_ptr<const void> what;
  std::shared_ptr<const void> before;
};

}  // namespace

std::shared_ptr<const void> Cancelled::remains() const noexcept { return remains_; }

void Cancelled::keep(std::shared_ptr<const void> what) {
  remains_ = std::make_shared<const Kept>(Kept{std::move(what), remains_});
}

}  // namespace Velmora
