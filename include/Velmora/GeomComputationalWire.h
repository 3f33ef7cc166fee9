// SPDX-License-Identifier: MIT
/// @file
/// GeomComputationalWire: a wire carrying one measurement record.
#ifndef VELMORA_GEOMCOMPUTATIONALWIRE_H
#define VELMORA_GEOMCOMPUTATIONALWIRE_H

#include <Velmora/DataMeasureStructure.h>
#include <Velmora/GeomWire.h>
#include <Velmora/velmora_export.h>

#include <cstddef>
#include <vector>

namespace Velmora {

/// A `GeomWire` that carries the `values` and `tags` of the measurement record
/// last given to `InitializeWireData` (both empty until then).
///
/// Public and plain; no virtual functions (destroy it as its own type). The
/// wire members behave exactly as in `GeomWire`. This class is
/// thread-compatible.
class VELMORA_EXPORT GeomComputationalWire : public GeomWire {
 public:
  std::vector<double> values;  ///< Values of the last record given.
  std::vector<int> tags;       ///< Tags of the last record given.

  /// Constructs the wire part from `ident`, `x`, `y`, `z`; no measurement data.
  GeomComputationalWire(int ident_, int x_, int y_, int z_) noexcept
      : GeomWire(ident_, x_, y_, z_) {}

  /// Replaces the wire's `values` and `tags` with those of `record` and
  /// returns the number of tags now held (whatever `values` holds).
  ///
  /// The record is taken by value and its sequences are moved into place, so
  /// the call itself cannot fail: the wire is either fully updated or, when
  /// copying the caller's record into the argument runs out of storage
  /// (`std::bad_alloc`, before the call), unchanged. Nothing of an earlier
  /// record remains.
  std::size_t InitializeWireData(DataMeasureStructure record) noexcept;
};

}  // namespace Velmora

#endif  // VELMORA_GEOMCOMPUTATIONALWIRE_H
