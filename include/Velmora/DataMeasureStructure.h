// SPDX-License-Identifier: MIT
/// @file
/// DataMeasureStructure: a measurement record, and the order of records by key.
#ifndef VELMORA_DATAMEASURESTRUCTURE_H
#define VELMORA_DATAMEASURESTRUCTURE_H

#include <cmath>
#include <vector>

namespace Velmora {

/// A measurement record: real values and integer tags, public and plain.
///
/// The first element of `values`, when there is one, is the record's key;
/// nothing else takes part in ordering. Either member may be empty and their
/// lengths are independent. Copying copies both sequences (and may throw
/// `std::bad_alloc`); moving never throws.
struct DataMeasureStructure {
  std::vector<double> values;  ///< The real values; the first one is the key.
  std::vector<int> tags;       ///< The integer tags; never part of the order.
};

/// True when `record` has a usable key: a first value that is not NaN.
/// Records without one are never stored in a `GeomPhysicalWire`.
[[nodiscard]] inline bool hasMeasureKey(const DataMeasureStructure& record) noexcept {
  return !record.values.empty() && !std::isnan(record.values.front());
}

/// The ordering of measurement records by key: the ordering parameter of a
/// `GeomPhysicalWire`'s set of records.
///
/// True when both records have a non-empty `values` and the first value of
/// `a` is less than that of `b` by IEEE 754 comparison: false when either is
/// NaN, and +0.0 and -0.0 are equal. So a record without a usable key is
/// equivalent to every record; over records with one, this is a strict weak
/// ordering by key. Tags and later values are ignored.
///
/// Both operands are taken by value, so each call copies both records:
/// `std::bad_alloc` can leave it when storage runs out. No data members.
struct compareDataMeasure {
  /// True when `a` orders strictly before `b` (see the class comment).
  [[nodiscard]] bool operator()(DataMeasureStructure a, DataMeasureStructure b) const {
    if (a.values.empty() || b.values.empty()) {
      return false;
    }
    return a.values.front() < b.values.front();
  }
};

}  // namespace Velmora

#endif  // VELMORA_DATAMEASURESTRUCTURE_H
