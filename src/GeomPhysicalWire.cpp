// SPDX-License-Identifier: MIT
#include <Velmora/GeomPhysicalWire.h>

#include <utility>

#include "CappedCount.h"

namespace Velmora {
namespace {

// Offers each record with a usable key to `set`, in vector order; returns
// the number offered, capped at INT_MAX. Records without a key are passed
// over: stored, they would be equivalent to every record.
int insertRecords(GeomPhysicalWire::DataSet& set,
                  const std::vector<DataMeasureStructure>& records) {
  for (const DataMeasureStructure& record : records) {
    if (hasMeasureKey(record)) {
      set.insert(record);
    }
  }
  return internal::cappedCount(records.size());
}

}  // namespace

GeomPhysicalWire::GeomPhysicalWire(int ident_, int x_, int y_, int z_,
                                   const std::vector<DataMeasureStructure>& records)
    : GeomWire(ident_, x_, y_, z_) {
  insertRecords(dataSet, records);
}

int GeomPhysicalWire::addWireDataSet(const std::vector<DataMeasureStructure>& records) {
  return insertRecords(dataSet, records);
}

int GeomPhysicalWire::InitializeWireDataSet(const std::vector<DataMeasureStructure>& records) {
  DataSet fresh;
  const int offered = insertRecords(fresh, records);
  dataSet.swap(fresh);
  return offered;
}

int GeomPhysicalWire::addSingleWireData(DataMeasureStructure record) {
  if (hasMeasureKey(record)) {
    dataSet.insert(std::move(record));
  }
  return 1;
}

}  // namespace Velmora
