// SPDX-License-Identifier: MIT
#include "ArrayJoin.h"

#include <Velmora/Coordinates.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <unordered_map>

#include "tiling/Numbering.h"

namespace Velmora::array_join {

namespace {

// Rows [0, n) cut into parts for `workers` threads: a few parts per thread,
// so that an uneven part does not hold the others up.
std::size_t partsFor(std::size_t n, unsigned workers) {
  return std::min<std::size_t>(n, std::size_t{4} * workers);
}

std::size_t partBegin(std::size_t n, std::size_t parts, std::size_t r) {
  // n * r / parts, without the product overflowing.
  return parts == 0 ? 0 : n / parts * r + n % parts * r / parts;
}

// Runs task(from, to) over `n` rows cut into parts.
void forParts(std::size_t n, unsigned workers,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& task) {
  const std::size_t parts = partsFor(n, workers);
  runTasks(parts, workers,
           [&](std::size_t r) { task(r, partBegin(n, parts, r), partBegin(n, parts, r + 1)); });
}

// The most shards the numbering uses: shards are numbered in a byte.
constexpr unsigned kMaxShards = 64;

unsigned shardOf(const Coordinates& p, unsigned shards) noexcept {
  // The high half of the hash: the tables index buckets by its low bits.
  const std::uint64_t high = static_cast<std::uint64_t>(std::hash<Coordinates>()(p)) >> 32;
  return static_cast<unsigned>((high * shards) >> 32);
}

Coordinates pointOf(const std::int32_t* p) noexcept { return Coordinates{p[0], p[1], p[2]}; }

// The range r with starts[r] <= i < starts[r + 1] (the last such r when
// empty ranges share a start). REQUIRES: starts[0] <= i < starts.back().
std::size_t rangeOf(const std::vector<std::size_t>& starts, std::size_t i) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), i) -
                                  starts.begin() - 1);
}

// The ranges of increasing indices: searched for the first index, then
// stepped forward.
class RangeWalk {
 public:
  explicit RangeWalk(const std::vector<std::size_t>& starts) : starts_(starts) {}

  std::size_t operator()(std::size_t i) {
    if (!started_) {
      r_ = rangeOf(starts_, i);
      started_ = true;
    }
    while (starts_[r_ + 1] <= i) {
      ++r_;
    }
    return r_;
  }

 private:
  const std::vector<std::size_t>& starts_;
  std::size_t r_ = 0;
  bool started_ = false;
};

// Order-keeping removal of repeats among cells found by more than one
// chunk: true the first time row `row` offers `cell`.
class RowRepeats {
 public:
  bool first(std::int64_t cell, std::size_t row) {
    const auto [it, added] = lastRow_.try_emplace(cell, row);
    if (added) {
      return true;
    }
    if (it->second == row) {
      return false;
    }
    it->second = row;
    return true;
  }

 private:
  std::unordered_map<std::int64_t, std::size_t> lastRow_;
};

// The state the parts of one join share.
class Join {
 public:
  Join(const std::vector<ChunkView>& chunks, unsigned workers)
      : chunks_(chunks), workers_(std::max(1U, workers)), firstOffset_(chunks.size() + 1, 0) {
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      firstOffset_[k + 1] = firstOffset_[k] + chunks[k].lists[0].wires;
    }
    numbering_ = numberCells(chunks, workers_);
  }

  JoinedArrays run() {
    JoinedArrays out;
    out.cells = cellPoints();
    for (int l = 0; l < 3; ++l) {
      out.lists[l] = list(l);
    }
    cellWires(out);
    return out;
  }

 private:
  // Row k of the joined cells: the point of its first find.
  Buffer<std::int32_t> cellPoints() const {
    Buffer<std::int32_t> points(3 * numbering_.cellCount);
    forParts(numbering_.cellCount, workers_, [&](std::size_t, std::size_t from, std::size_t to) {
      RangeWalk chunkOf(numbering_.base);
      for (std::size_t n = from; n < to; ++n) {
        const std::size_t f = ownerFlat(n);
        const std::size_t k = chunkOf(f);
        std::copy_n(chunks_[k].cells + 3 * (f - numbering_.base[k]), 3, points.at(3 * n));
      }
    });
    return points;
  }

  // Calls visit(chunk, wire of the chunk) for the pieces of joined wire i of
  // list l in order: one piece for a first-list wire, one per chunk else.
  template <class Visit>
  void forPieces(int l, std::size_t i, Visit&& visit) const {
    if (l == 0) {
      const std::size_t k = rangeOf(firstOffset_, i);
      visit(chunks_[k].lists[0], k, i - firstOffset_[k]);
    } else {
      for (std::size_t k = 0; k < chunks_.size(); ++k) {
        visit(chunks_[k].lists[l], k, i);
      }
    }
  }

  // Calls emit(n) for the distinct joined cells of wire i of list l, in order.
  template <class Emit>
  void forCellsOf(int l, std::size_t i, RowRepeats& repeats, Emit&& emit) const {
    forPieces(l, i, [&](const ListView& v, std::size_t k, std::size_t j) {
      const std::int64_t* number = numbering_.number.at(numbering_.base[k]);
      for (std::int64_t at = v.cellOffsets[j]; at < v.cellOffsets[j + 1]; ++at) {
        const std::int64_t n = number[v.cells[at]];
        if (n >= 0) {
          emit(n);
        } else if (repeats.first(~n, i)) {
          emit(~n);
        }
      }
    });
  }

  ListArrays list(int l) const {
    const std::size_t rows =
        l == 0 ? firstOffset_.back() : (chunks_.empty() ? 0 : chunks_[0].lists[l].wires);
    ListArrays a;
    a.offsets = buildRows(
        rows, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          for (std::size_t i = from; i < to; ++i) {
            std::int64_t c = 0;
            forPieces(l, i, [&](const ListView& v, std::size_t, std::size_t j) {
              c += v.offsets[j + 1] - v.offsets[j];
            });
            counts[i - from] = c;
          }
        },
        [&](std::size_t total) { a.points = Buffer<std::int32_t>(3 * total); },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          for (std::size_t i = from; i < to; ++i) {
            std::int32_t* o = a.points.at(3 * static_cast<std::size_t>(offsets[i]));
            forPieces(l, i, [&](const ListView& v, std::size_t, std::size_t j) {
              const auto c = static_cast<std::size_t>(v.offsets[j + 1] - v.offsets[j]);
              o = std::copy_n(v.points + 3 * v.offsets[j], 3 * c, o);
            });
          }
        });
    a.cellOffsets = buildRows(
        rows, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          RowRepeats repeats;
          for (std::size_t i = from; i < to; ++i) {
            std::int64_t c = 0;
            forCellsOf(l, i, repeats, [&](std::int64_t) { ++c; });
            counts[i - from] = c;
          }
        },
        [&](std::size_t total) { a.cells = Buffer<std::int64_t>(total); },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          RowRepeats repeats;
          for (std::size_t i = from; i < to; ++i) {
            std::int64_t* o = a.cells.at(static_cast<std::size_t>(offsets[i]));
            forCellsOf(l, i, repeats, [&](std::int64_t n) { *o++ = n; });
          }
        });
    return a;
  }

  // Calls emit(list, position) for the distinct wires of joined cell n in
  // order: those of its first find, then those of each later find that are
  // not listed yet; first-list positions offset by the chunks before.
  template <class Emit>
  void forWiresOf(std::size_t n, std::size_t k0,
                  std::vector<std::pair<std::int8_t, std::int64_t>>& seen, Emit&& emit) const {
    const auto find = [&](std::size_t k, std::size_t f, bool check) {
      const ChunkView& ch = chunks_[k];
      const std::size_t c = f - numbering_.base[k];
      for (std::int64_t at = ch.wireOffsets[c]; at < ch.wireOffsets[c + 1]; ++at) {
        const std::int8_t l = ch.wireLists[at];
        const std::int64_t position =
            ch.wirePositions[at] + (l == 0 ? static_cast<std::int64_t>(firstOffset_[k]) : 0);
        // First-list wires of different chunks are different wires.
        if (check && l != 0) {
          const std::pair<std::int8_t, std::int64_t> wire{l, position};
          if (std::find(seen.begin(), seen.end(), wire) != seen.end()) {
            continue;
          }
          seen.push_back(wire);
        }
        emit(l, position);
      }
    };
    const std::size_t f0 = ownerFlat(n);
    if (numbering_.number[f0] >= 0) {
      find(k0, f0, false);
      return;
    }
    seen.clear();
    find(k0, f0, true);
    const auto r = static_cast<std::size_t>(std::lower_bound(numbering_.repeatedCells.begin(),
                                                             numbering_.repeatedCells.end(),
                                                             static_cast<std::int64_t>(n)) -
                                            numbering_.repeatedCells.begin());
    for (auto at = numbering_.repeatOffsets[r]; at < numbering_.repeatOffsets[r + 1]; ++at) {
      const auto f = static_cast<std::size_t>(numbering_.repeatFlats[static_cast<std::size_t>(at)]);
      find(numbering_.chunkOf(f), f, true);
    }
  }

  void cellWires(JoinedArrays& out) const {
    // Runs visit(n, k0, emit) over the cells of a part, k0 the chunk of n's
    // first find (first finds increase with n).
    const auto overPart = [&](std::size_t from, std::size_t to, auto&& visit) {
      RangeWalk chunkOf(numbering_.base);
      std::vector<std::pair<std::int8_t, std::int64_t>> seen;
      for (std::size_t n = from; n < to; ++n) {
        visit(n, chunkOf(ownerFlat(n)), seen);
      }
    };
    out.wireOffsets = buildRows(
        numbering_.cellCount, workers_,
        [&](std::size_t from, std::size_t to, std::int64_t* counts) {
          overPart(from, to, [&](std::size_t n, std::size_t k0, auto& seen) {
            std::int64_t c = 0;
            forWiresOf(n, k0, seen, [&](std::int8_t, std::int64_t) { ++c; });
            counts[n - from] = c;
          });
        },
        [&](std::size_t total) {
          out.wireLists = Buffer<std::int8_t>(total);
          out.wirePositions = Buffer<std::int64_t>(total);
        },
        [&](std::size_t from, std::size_t to, const std::int64_t* offsets) {
          overPart(from, to, [&](std::size_t n, std::size_t k0, auto& seen) {
            auto at = static_cast<std::size_t>(offsets[n]);
            forWiresOf(n, k0, seen, [&](std::int8_t l, std::int64_t position) {
              out.wireLists[at] = l;
              out.wirePositions[at] = position;
              ++at;
            });
          });
        });
  }

  [[nodiscard]] std::size_t ownerFlat(std::size_t n) const {
    return static_cast<std::size_t>(numbering_.ownerFlat[n]);
  }

  const std::vector<ChunkView>& chunks_;
  unsigned workers_;
  std::vector<std::size_t> firstOffset_;
  Numbering numbering_;
};

}  // namespace

void runTasks(std::size_t tasks, unsigned workers, const std::function<void(std::size_t)>& task) {
  if (tasks == 0) {
    return;
  }
  const std::size_t threads = std::min<std::size_t>(std::max(1U, workers), tasks);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written once, by the thread that set `failed`
  const auto run = [&]() noexcept {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tasks) {
        return;
      }
      try {
        task(t);
      } catch (...) {
        if (!failed.exchange(true)) {
          error = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> started;
  std::exception_ptr startError;
  try {
    started.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
      started.emplace_back(run);
    }
  } catch (...) {
    startError = std::current_exception();
    failed.store(true);
  }
  if (!startError) {
    run();
  }
  for (std::thread& th : started) {
    th.join();
  }
  if (startError) {
    std::rethrow_exception(startError);
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

Buffer<std::int64_t> buildRows(
    std::size_t rows, unsigned workers,
    const std::function<void(std::size_t, std::size_t, std::int64_t*)>& count,
    const std::function<void(std::size_t)>& allocate,
    const std::function<void(std::size_t, std::size_t, const std::int64_t*)>& fill) {
  Buffer<std::int64_t> offsets(rows + 1);
  offsets[0] = 0;
  const std::size_t parts = partsFor(rows, workers);
  std::vector<std::int64_t> partStart(parts + 1, 0);
  forParts(rows, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    count(from, to, offsets.at(from + 1));
    std::int64_t sum = 0;
    for (std::size_t i = from; i < to; ++i) {
      sum += offsets[i + 1];
    }
    partStart[r + 1] = sum;
  });
  for (std::size_t r = 0; r < parts; ++r) {
    partStart[r + 1] += partStart[r];
  }
  allocate(static_cast<std::size_t>(partStart[parts]));
  // Every offset is final before any part is filled: a part reads the
  // offset that ends the part before it.
  forParts(rows, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    std::int64_t at = partStart[r];
    for (std::size_t i = from; i < to; ++i) {
      at += offsets[i + 1];
      offsets[i + 1] = at;
    }
  });
  forParts(rows, workers,
           [&](std::size_t, std::size_t from, std::size_t to) { fill(from, to, offsets.data()); });
  return offsets;
}

std::size_t Numbering::chunkOf(std::size_t flat) const { return rangeOf(base, flat); }

Numbering numberCells(const std::vector<ChunkView>& chunks, unsigned workers) {
  workers = std::max(1U, workers);
  Numbering out;
  out.base.assign(chunks.size() + 1, 0);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    out.base[k + 1] = out.base[k] + chunks[k].cellCount;
  }
  const std::size_t cells = out.base.back();
  // Calls visit(flat, point) for flat indices [from, to).
  const auto forCells = [&](std::size_t from, std::size_t to, auto&& visit) {
    RangeWalk chunkOf(out.base);
    for (std::size_t f = from; f < to; ++f) {
      const std::size_t k = chunkOf(f);
      visit(f, chunks[k].cells + 3 * (f - out.base[k]));
    }
  };

  // Each point's shard, then each shard's first finds in a table of its own:
  // first[f] is the flat index that found f's point first.
  const unsigned shards = std::min(workers, kMaxShards);
  Buffer<std::uint8_t> shard(cells);
  forParts(cells, workers, [&](std::size_t, std::size_t from, std::size_t to) {
    forCells(from, to, [&](std::size_t f, const std::int32_t* p) {
      shard[f] = static_cast<std::uint8_t>(shardOf(pointOf(p), shards));
    });
  });
  Buffer<std::int64_t> first(cells);
  runTasks(shards, workers, [&](std::size_t s) {
    tiling_internal::HashedCells table(cells / shards + 1);
    std::vector<std::int64_t> firstFind;  // by the table's number
    forCells(0, cells, [&](std::size_t f, const std::int32_t* p) {
      if (shard[f] != s) {
        return;
      }
      const std::uint32_t local = table.find_or_add(pointOf(p));
      if (local == firstFind.size()) {
        firstFind.push_back(static_cast<std::int64_t>(f));
      }
      first[f] = firstFind[local];
    });
  });

  // First finds ranked in flat order, then later finds given their number.
  const std::size_t parts = partsFor(cells, workers);
  std::vector<std::size_t> partStart(parts + 1, 0);
  forParts(cells, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    std::size_t owners = 0;
    for (std::size_t f = from; f < to; ++f) {
      owners += first[f] == static_cast<std::int64_t>(f) ? std::size_t{1} : std::size_t{0};
    }
    partStart[r + 1] = owners;
  });
  for (std::size_t r = 0; r < parts; ++r) {
    partStart[r + 1] += partStart[r];
  }
  out.cellCount = partStart[parts];
  out.number = Buffer<std::int64_t>(cells);
  out.ownerFlat = Buffer<std::int64_t>(out.cellCount);
  forParts(cells, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    auto n = static_cast<std::int64_t>(partStart[r]);
    for (std::size_t f = from; f < to; ++f) {
      if (first[f] == static_cast<std::int64_t>(f)) {
        out.ownerFlat[static_cast<std::size_t>(n)] = static_cast<std::int64_t>(f);
        out.number[f] = n++;
      }
    }
  });
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> later(parts);  // (n, flat)
  forParts(cells, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    for (std::size_t f = from; f < to; ++f) {
      if (first[f] != static_cast<std::int64_t>(f)) {
        out.number[f] = out.number[static_cast<std::size_t>(first[f])];
        later[r].emplace_back(out.number[f], static_cast<std::int64_t>(f));
      }
    }
  });

  // The cells found more than once, their later finds in flat order, and
  // their numbers marked.
  std::vector<std::pair<std::int64_t, std::int64_t>> repeats;
  for (auto& part : later) {
    repeats.insert(repeats.end(), part.begin(), part.end());
    std::vector<std::pair<std::int64_t, std::int64_t>>().swap(part);
  }
  if (repeats.empty()) {
    return out;
  }
  std::stable_sort(repeats.begin(), repeats.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> repeated(out.cellCount, 0);
  out.repeatFlats.reserve(repeats.size());
  for (const auto& [n, f] : repeats) {
    if (out.repeatedCells.empty() || out.repeatedCells.back() != n) {
      out.repeatedCells.push_back(n);
      out.repeatOffsets.push_back(static_cast<std::int64_t>(out.repeatFlats.size()));
      repeated[static_cast<std::size_t>(n)] = 1;
    }
    out.repeatFlats.push_back(f);
  }
  out.repeatOffsets.push_back(static_cast<std::int64_t>(out.repeatFlats.size()));
  forParts(cells, workers, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t f = from; f < to; ++f) {
      if (repeated[static_cast<std::size_t>(out.number[f])] != 0) {
        out.number[f] = ~out.number[f];
      }
    }
  });
  return out;
}

JoinedArrays joinChunks(const std::vector<ChunkView>& chunks, unsigned workers) {
  return Join(chunks, workers).run();
}

}  // namespace Velmora::array_join
