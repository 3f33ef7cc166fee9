// SPDX-License-Identifier: MIT
#include "SharedCells.h"

#include <algorithm>
#include <new>
#include <tuple>
#include <utility>

#include "Limits.h"
#include "RowLines.h"

namespace Velmora::tiling_internal {

std::int64_t SharedCells::numberOf(std::size_t k, std::int32_t c) const noexcept {
  const std::int32_t* later = laterCells.data() + laterStart[k];
  const std::int32_t* end = laterCells.data() + laterStart[k + 1];
  const std::int32_t* it = std::lower_bound(later, end, c);
  if (it != end && *it == c) {
    return laterNumbers[static_cast<std::size_t>(it - laterCells.data())];
  }
  return static_cast<std::int64_t>(newBase[k]) + c - (it - later);
}

OwnCells::OwnCells(const SharedCells& shared, std::size_t n) noexcept : s_(shared), n_(n) {
  k_ = rangeOf(s_.newBase, n);
  const std::size_t r = n - s_.newBase[k_];
  // Below the r-th own cell lie the q later finds x with laterCells[x] -
  // (x - start) <= r: it is cell r + q.
  const std::int32_t* later = s_.laterCells.data() + s_.laterStart[k_];
  const std::size_t count = s_.laterStart[k_ + 1] - s_.laterStart[k_];
  std::size_t lo = 0;
  std::size_t hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (static_cast<std::size_t>(later[mid]) - mid <= r) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  c_ = r + lo;
  next_ = s_.laterStart[k_] + lo;
}

namespace {

// A cell on an indexed line: the line's group, where the cell lies along
// it, its chunk and number; `query` for a cell that asks which positions of
// the group found its point, 0 for a cell of a row of the group.
struct LineCell {
  std::uint32_t group;
  std::int32_t along;
  std::uint32_t chunk;
  std::int32_t cell;
  std::uint8_t query;

  [[nodiscard]] bool operator<(const LineCell& o) const noexcept {
    return std::tie(group, along, chunk, cell, query) <
           std::tie(o.group, o.along, o.chunk, o.cell, o.query);
  }
};

// A later find: chunk k's cell c, first found as cell c0 of chunk k0 < k.
struct LaterFind {
  std::uint32_t k;
  std::int32_t c;
  std::uint32_t k0;
  std::int32_t c0;
};

// The parts' vectors appended in part order.
template <class T>
std::vector<T> joined(std::vector<std::vector<T>>& parts) {
  std::size_t total = 0;
  for (const auto& part : parts) {
    total += part.size();
  }
  std::vector<T> out;
  out.reserve(total);
  for (auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
    std::vector<T>().swap(part);
  }
  return out;
}

// Calls visit(c, point) for the cells of first-list row i of chunk `ch`.
template <class Visit>
void forRowCells(const ChunkView& ch, std::size_t i, Visit&& visit) {
  const ListView& v = ch.lists[0];
  for (std::int64_t at = v.cellOffsets[i]; at < v.cellOffsets[i + 1]; ++at) {
    visit(v.cells[at], ch.cells + 3 * static_cast<std::size_t>(v.cells[at]));
  }
}

// Adds to `later` the later finds that the cells on indexed lines show,
// sorted by (group, along, chunk): the cells of one point on one line in a
// run, the positions' rows' cells among them. A query whose chunk shows
// another cell at its point repeats that cell; a query of a chunk after the
// run's first has its first find there.
void resolveRuns(std::vector<LineCell>& cells, const std::string& single,
                 std::vector<LaterFind>& later) {
  std::sort(cells.begin(), cells.end());
  for (std::size_t a = 0; a < cells.size();) {
    std::size_t b = a;
    while (b < cells.size() && cells[b].group == cells[a].group &&
           cells[b].along == cells[a].along) {
      ++b;
    }
    const LineCell* first = nullptr;  // the run's first find
    for (std::size_t s = a; s < b;) {
      std::size_t t = s;
      const LineCell* found = nullptr;  // the chunk's cell at the point
      for (; t < b && cells[t].chunk == cells[s].chunk; ++t) {
        if (cells[t].query == 0) {
          if (found != nullptr && found->cell != cells[t].cell) {
            refuseRepeat(placeOf(cells[t].chunk, single), found->cell, cells[t].cell);
          }
          found = &cells[t];
        }
      }
      first = first == nullptr ? found : first;
      for (std::size_t q = s; q < t; ++q) {
        if (cells[q].query == 0) {
          continue;
        }
        if (found != nullptr && found->cell != cells[q].cell) {
          refuseRepeat(placeOf(cells[q].chunk, single), found->cell, cells[q].cell);
        }
        if (first != nullptr && first->chunk < cells[q].chunk) {
          later.push_back({cells[q].chunk, cells[q].cell, first->chunk, first->cell});
        }
      }
      s = t;
    }
    a = b;
  }
  std::vector<LineCell>().swap(cells);
}

// Each later find once, by (k, c), with its first chunk's find.
void uniqueLater(std::vector<LaterFind>& later) {
  std::sort(later.begin(), later.end(), [](const LaterFind& x, const LaterFind& y) {
    return std::tie(x.k, x.c, x.k0) < std::tie(y.k, y.c, y.k0);
  });
  later.erase(
      std::unique(later.begin(), later.end(),
                  [](const LaterFind& x, const LaterFind& y) { return x.k == y.k && x.c == y.c; }),
      later.end());
}

// The groups of a line index cut into buckets of consecutive groups, one
// task's work each.
struct Buckets {
  std::size_t groups;
  std::size_t count;

  [[nodiscard]] std::size_t of(std::uint32_t group) const noexcept {
    return static_cast<std::size_t>(std::uint64_t{group} * count / groups);
  }
  /// The first group of bucket b (b may be `count`).
  [[nodiscard]] std::size_t firstGroup(std::size_t b) const noexcept {
    return (b * groups + count - 1) / count;
  }
};

// The queries of the first-list positions [from, to): each cell of a row
// on the row's own line when other positions share it, and on the other
// lines through it when rows show lines of several kinds.
std::vector<LineCell> queriesOf(const std::vector<ChunkView>& chunks, const RowLineIndex& index,
                                std::size_t from, std::size_t to) {
  const bool crosses = index.crosses();
  std::vector<LineCell> out;
  index.forRows(from, to, [&](std::size_t k, std::size_t i, int kind, std::uint32_t group) {
    const bool several = index.groupSize(group) > 1;
    forRowCells(chunks[k], i, [&](std::int32_t c, const std::int32_t* p) {
      const auto chunk = static_cast<std::uint32_t>(k);
      if (several) {
        out.push_back({group, alongLine(p, kind), chunk, c, 1});
      }
      if (crosses) {
        index.otherLinesThrough(p, kind, [&](std::uint32_t other, std::int32_t along) {
          out.push_back({other, along, chunk, c, 1});
        });
      }
    });
  });
  return out;
}

// `queries` in bucket order; at[b] is where bucket b starts, at[count] their
// number.
std::vector<LineCell> inBuckets(const std::vector<LineCell>& queries, const Buckets& buckets,
                                std::vector<std::size_t>& at) {
  at.assign(buckets.count + 1, 0);
  for (const LineCell& q : queries) {
    ++at[buckets.of(q.group) + 1];
  }
  for (std::size_t b = 0; b < buckets.count; ++b) {
    at[b + 1] += at[b];
  }
  std::vector<LineCell> ordered(queries.size());
  std::vector<std::size_t> next(at.begin(), at.end() - 1);
  for (const LineCell& q : queries) {
    ordered[next[buckets.of(q.group)]++] = q;
  }
  return ordered;
}

// Adds to `cells` (the queries of groups [lo, hi)) the cells of the rows of
// every group queried.
void addQueriedRows(const std::vector<ChunkView>& chunks, const RowLineIndex& index, std::size_t lo,
                    std::size_t hi, std::vector<LineCell>& cells) {
  std::vector<std::uint8_t> queried(hi - lo, 0);
  for (const LineCell& q : cells) {
    queried[q.group - lo] = 1;
  }
  for (std::size_t group = lo; group < hi; ++group) {
    if (queried[group - lo] == 0) {
      continue;
    }
    const int kind = index.kindOf(group);
    index.forPositions(group, [&](std::size_t k, std::size_t i) {
      forRowCells(chunks[k], i, [&](std::int32_t c, const std::int32_t* p) {
        cells.push_back({static_cast<std::uint32_t>(group), alongLine(p, kind),
                         static_cast<std::uint32_t>(k), c, 0});
      });
    });
  }
}

// The later finds, by (k, c): the cells on the lines of other positions
// than those that found them are queries, cut by group into buckets; each
// bucket, with the cells of the rows of every line queried in it, is sorted
// and resolved by a task of its own.
std::vector<LaterFind> laterFinds(const std::vector<ChunkView>& chunks, const RowLineIndex& index,
                                  std::size_t positions, const Runner& workers,
                                  const std::string& single) {
  const Buckets buckets{index.groups(),
                        std::max<std::size_t>(1, partsFor(index.groups(), workers))};
  // 1. Each part's queries, in bucket order: counts[r][b] is where bucket b
  //    starts in part r.
  std::vector<std::vector<LineCell>> parts(partsFor(positions, workers));
  std::vector<std::vector<std::size_t>> counts(parts.size());
  forParts(positions, workers, [&](std::size_t r, std::size_t from, std::size_t to) {
    parts[r] = inBuckets(queriesOf(chunks, index, from, to), buckets, counts[r]);
  });
  // 2. Each bucket's queries and the rows of its groups queried, resolved.
  std::vector<std::vector<LaterFind>> found(buckets.count);
  forParts(buckets.count, workers, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t b = from; b < to; ++b) {
      std::vector<LineCell> cells;
      for (std::size_t r = 0; r < parts.size(); ++r) {
        cells.insert(cells.end(), parts[r].begin() + static_cast<std::ptrdiff_t>(counts[r][b]),
                     parts[r].begin() + static_cast<std::ptrdiff_t>(counts[r][b + 1]));
      }
      if (!cells.empty()) {
        addQueriedRows(chunks, index, buckets.firstGroup(b), buckets.firstGroup(b + 1), cells);
        resolveRuns(cells, single, found[b]);
      }
    }
  });
  std::vector<LaterFind> later = joined(found);
  uniqueLater(later);
  return later;
}

}  // namespace

namespace {

// The joined numbering of `chunks` with `later` their later finds (by
// (k, c)): where each chunk's own cells start, and each later find with
// the number of its first find.
void numberLaterFinds(const std::vector<ChunkView>& chunks, const std::vector<LaterFind>& later,
                      SharedCells& out) {
  const std::size_t count = chunks.size();
  out.laterStart.assign(count + 1, 0);
  for (const LaterFind& f : later) {
    ++out.laterStart[f.k + 1];
  }
  out.newBase.assign(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k) {
    out.laterStart[k + 1] += out.laterStart[k];
    out.newBase[k + 1] =
        out.newBase[k] + chunks[k].cellCount - (out.laterStart[k + 1] - out.laterStart[k]);
  }
  out.cellCount = out.newBase[count];
  if (out.cellCount > kMaxItems) {
    throw std::bad_alloc();  // cell numbers must fit an int
  }
  out.laterCells.reserve(later.size());
  for (const LaterFind& f : later) {
    out.laterCells.push_back(f.c);
  }
  // A first find is no later find (its chunk is the first to find the
  // point); were it one, of an earlier chunk, its number is set already.
  out.laterNumbers.reserve(later.size());
  for (const LaterFind& f : later) {
    out.laterNumbers.push_back(out.numberOf(f.k0, f.c0));
  }
}

// The shared cells of `out`'s later finds (numbered): each with its first
// find and its later finds in chunk order.
void groupSharedCells(const std::vector<LaterFind>& later, SharedCells& out) {
  std::vector<std::size_t> byNumber(later.size());
  for (std::size_t x = 0; x < later.size(); ++x) {
    byNumber[x] = x;
  }
  std::sort(byNumber.begin(), byNumber.end(), [&](std::size_t x, std::size_t y) {
    return std::tie(out.laterNumbers[x], later[x].k) < std::tie(out.laterNumbers[y], later[y].k);
  });
  out.laterShared.resize(later.size());
  for (const std::size_t x : byNumber) {
    const std::int64_t n = out.laterNumbers[x];
    if (out.sharedNumbers.empty() || out.sharedNumbers.back() != n) {
      out.sharedNumbers.push_back(n);
      out.firstChunks.push_back(later[x].k0);
      out.firstCells.push_back(later[x].c0);
      out.findStart.push_back(out.findChunks.size());
    }
    out.laterShared[x] = out.sharedNumbers.size() - 1;
    out.findChunks.push_back(later[x].k);
    out.findCells.push_back(later[x].c);
  }
  out.findStart.push_back(out.findChunks.size());
}

}  // namespace

SharedCells findShared(const std::vector<ChunkView>& chunks, const Runner& workers,
                       const std::string& single) {
  std::vector<std::size_t> firstBase(chunks.size() + 1, 0);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    firstBase[k + 1] = firstBase[k] + chunks[k].lists[0].wires();
  }
  std::vector<LaterFind> later;
  {
    const RowLineIndex index(chunks, firstBase, workers, single);
    if (index.crosses() || index.anyGroupOfTwo()) {
      later = laterFinds(chunks, index, firstBase.back(), workers, single);
    }
  }
  SharedCells out;
  numberLaterFinds(chunks, later, out);
  groupSharedCells(later, out);
  return out;
}

}  // namespace Velmora::tiling_internal
