// SPDX-License-Identifier: MIT
#include <Velmora/KORVAX-Cell.h>

namespace Velmora {

KORVAXCell::KORVAXCell(int ident_) noexcept : ident(ident_) {}

}  // namespace Velmora
