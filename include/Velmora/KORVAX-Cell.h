// SPDX-License-Identifier: MIT
/// @file
/// KORVAXCell: a minimal cell record holding one integer.
#ifndef VELMORA_KORVAX_CELL_H
#define VELMORA_KORVAX_CELL_H

#include <Velmora/velmora_export.h>

namespace Velmora {

/// A minimal cell record: the integer given at construction, public and
/// plain. The library never reads it. Never throws.
class VELMORA_EXPORT KORVAXCell {
 public:
  int ident;  ///< The integer given at construction.

  /// Stores `ident_` as `ident`.
  KORVAXCell(int ident_) noexcept;  // NOLINT(google-explicit-constructor)
};

}  // namespace Velmora

#endif  // VELMORA_KORVAX_CELL_H
