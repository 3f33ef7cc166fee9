// SPDX-License-Identifier: MIT
// A measured wire's set of records after a sequence of insertions and
// replacements, against a model list in which the first record of each key
// wins and records without a usable key are passed over.
#include <Velmora/GeomPhysicalWire.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "FuzzInput.h"

using namespace Velmora;

namespace {

// Compares bit patterns, since == on doubles would reject a NaN that was kept intact and accept
// -0.0 in place of 0.0. Empty vectors skip memcmp because their data() may be null.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Model {
  std::vector<DataMeasureStructure> held;

  void offer(const DataMeasureStructure& r) {
    // Every held record therefore has a first value that is not NaN, which the key comparison
    // below and the later sort both rely on.
    if (r.values.empty() || std::isnan(r.values[0])) {
      return;
    }
    for (const auto& h : held) {
      // Zeros of either sign are one key: after a record keyed 0.0, one keyed -0.0 is dropped.
      if (h.values[0] == r.values[0]) {
        return;
      }
    }
    held.push_back(r);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  GeomPhysicalWire wire(0, 0, 1, 1);
  Model model;
  for (int step = 0; !in.empty() && step < 64; ++step) {
    const std::uint8_t op = in.byte();
    // An even op makes exactly one record, so case 0 can index records[0]; an odd op makes 0 to 5.
    // For example, op 13 gives 13 >> 2 = 3 records and, as 13 % 4 is 1, inserts them as a list.
    std::vector<DataMeasureStructure> records(op % 2 == 0 ? 1 : (op >> 2) % 6);
    for (auto& r : records) {
      r = in.record();
    }
    // The expected results count records offered, including duplicates and those without a usable
    // key.
    const int offered = static_cast<int>(records.size());
    switch (op % 4) {
      case 0:
        fuzz::check(wire.addSingleWireData(records[0]) == 1, "addSingleWireData result");
        model.offer(records[0]);
        break;
      case 1:
      case 2:
        fuzz::check(wire.addWireDataSet(records) == offered, "addWireDataSet result");
        for (const auto& r : records) {
          model.offer(r);
        }
        break;
      default:
        fuzz::check(wire.InitializeWireDataSet(records) == offered, "InitializeWireDataSet result");
        model.held.clear();
        for (const auto& r : records) {
          model.offer(r);
        }
        break;
    }
    std::vector<DataMeasureStructure> expected = model.held;
    // Sorts a copy, so the model stays in offer order while the wire's set is expected in
    // ascending key order.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.values[0] < b.values[0]; });
    // Must precede the loop, which indexes expected by position in the wire's set.
    fuzz::check(wire.get_dataSet().size() == expected.size(), "set size");
    std::size_t k = 0;
    for (const DataMeasureStructure& r : wire.get_dataSet()) {
      fuzz::check(sameBits(r.values, expected[k].values) && r.tags == expected[k].tags,
                  "set content");
      ++k;
    }
  }
  return 0;
}
