// SPDX-License-Identifier: MIT
/// @file
/// GeomPhysicalWire: a wire carrying an ordered set of measurement records.
#ifndef VELMORA_GEOMPHYSICALWIRE_H
#define VELMORA_GEOMPHYSICALWIRE_H

#include <Velmora/DataMeasureStructure.h>
#include <Velmora/GeomWire.h>
#include <Velmora/velmora_export.h>

#include <set>
#include <vector>

namespace Velmora {

/// A `GeomWire` that carries a set of measurement records ordered by key (the
/// first element of `values`), at most one record per key.
///
/// Invariant: every stored record has a usable key (`hasMeasureKey`): a
/// non-empty `values` whose first element is not NaN. A record without one
/// would be equivalent to every record and would silently block every record
/// offered after it, so all adding operations pass such records over. Of
/// several records with equal keys (+0.0 and -0.0 are equal) the set keeps
/// the first one offered; later ones are passed over whatever their other
/// values and tags. The counts returned are the numbers of records offered,
/// not accepted; compare `get_dataSet().size()` to see what was stored.
///
/// No virtual functions (destroy it as its own type). This class is
/// thread-compatible.
class VELMORA_EXPORT GeomPhysicalWire : public GeomWire {
 public:
  /// The stored records, in ascending key order.
  using DataSet = std::set<DataMeasureStructure, compareDataMeasure>;

  /// Constructs the wire part from `ident`, `x`, `y`, `z`; no records.
  GeomPhysicalWire(int ident_, int x_, int y_, int z_) noexcept : GeomWire(ident_, x_, y_, z_) {}

  /// Constructs the wire part, then stores the records of `records` as
  /// `InitializeWireDataSet` does. On `std::bad_alloc` nothing is leaked and
  /// no object results.
  GeomPhysicalWire(int ident_, int x_, int y_, int z_,
                   const std::vector<DataMeasureStructure>& records);

  /// The stored records in ascending key order.
  [[nodiscard]] const DataSet& get_dataSet() const noexcept { return dataSet; }

  /// Offers a copy of each record of `records` in vector order; returns the
  /// number of records offered, `records.size()`, capped at 2,147,483,647
  /// (larger vectors are still inserted in full: the count never cuts the
  /// loop short). An empty vector changes nothing and returns 0.
  ///
  /// Cost: O(n log(n + m)) comparisons, each copying two records.
  /// Exceptions: on `std::bad_alloc` the records accepted before the failing
  /// one stay, and the later ones are not offered (basic guarantee).
  int addWireDataSet(const std::vector<DataMeasureStructure>& records);

  /// Replaces the whole set with the records of `records` that are accepted
  /// when offered in vector order to an empty set; returns what
  /// `addWireDataSet` returns for the vector.
  ///
  /// The new set is built aside and swapped in, so on `std::bad_alloc` the
  /// wire keeps its previous records exactly (strong guarantee).
  int InitializeWireDataSet(const std::vector<DataMeasureStructure>& records);

  /// Offers `record` to the set; returns 1, whether or not it was stored.
  ///
  /// Exceptions: on `std::bad_alloc` the set is unchanged (strong guarantee).
  int addSingleWireData(DataMeasureStructure record);

 private:
  DataSet dataSet;
};

}  // namespace Velmora

#endif  // VELMORA_GEOMPHYSICALWIRE_H
