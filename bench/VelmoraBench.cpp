// SPDX-License-Identifier: MIT
// Benchmarks of the library's hot paths, each beside the floor it is judged
// against, with the ratios printed at the end of the run.
#include <Velmora/Column.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomPhysicalWire.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/ThreadRunner.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Lattice.h"
#include "tiling/Maps.h"
#include "tiling/Packed.h"

namespace {

using Velmora::Coordinates;
using Velmora::GeomDataSource;
using Velmora::GeomWire;
using WireList = std::vector<const GeomWire*>;

using Velmora::support::Lattice;

void setPerProbe(benchmark::State& state, double probes) {
  state.counters["per_probe"] = benchmark::Counter(
      probes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(static_cast<benchmark::IterationCount>(probes));
}

void BM_CreateCell(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const GeomDataSource source;
  Velmora::Tiling tiling;
  for (auto _ : state) {
    tiling.CreateCell(source, lattice.first, lattice.second, lattice.third);
    benchmark::DoNotOptimize(tiling.get_cells().data());
  }
  setPerProbe(state, lattice.probes());
}

// The array form by the indexed engine, made and released, as CreateCell's
// result is; per_probe still counts every pair, for comparison.
void BM_TileArrays(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const GeomDataSource source;
  Velmora::TilingArrays arrays;
  for (auto _ : state) {
    arrays = Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third);
    benchmark::DoNotOptimize(arrays.cells.data());
  }
  setPerProbe(state, lattice.probes());
}

// The floor: the same pointer lists, each pair loaded and passed to the
// inlined crossing test, only a count kept.
void BM_ProbeFloor(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const GeomDataSource source;
  for (auto _ : state) {
    std::size_t crossings = 0;
    for (const GeomWire* a : lattice.first) {
      for (const WireList* list : {&lattice.second, &lattice.third}) {
        for (const GeomWire* b : *list) {
          Coordinates point{-1, -1, -1};
          crossings += source.wiresCrossCoord(*a, *b, point) ? 1U : 0U;
        }
      }
    }
    benchmark::DoNotOptimize(crossings);
  }
  setPerProbe(state, lattice.probes());
}

// The packed probe floor: what CreateCell's probe costs with nothing
// recorded. The partner lists packed once per call, as CreateCell packs
// them, every pair through the batch test in use (wide, or the baseline
// with VELMORA_BASELINE_PROBE=1), the pairs that pass confirmed by
// wiresCrossCoord; only a count kept.
void BM_PackedProbeFloor(benchmark::State& state) {
  using namespace Velmora::tiling_internal;
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const GeomDataSource source;
  const ShareMask mask = shareMaskInUse();
  for (auto _ : state) {
    const PackedList second(lattice.second);
    const PackedList third(lattice.third);
    std::size_t crossings = 0;
    const auto count = [&](std::size_t, const Coordinates&) { ++crossings; };
    for (const GeomWire* a : lattice.first) {
      forEachCrossing(source, mask, *a, second, count);
      forEachCrossing(source, mask, *a, third, count);
    }
    benchmark::DoNotOptimize(crossings);
  }
  setPerProbe(state, lattice.probes());
}

// The sizes of one CreateCell result: its point lists, cells and the lists
// of its two cell/wire maps.
struct ResultShape {
  std::vector<std::size_t> first, second, third;  // points per key
  std::size_t cells = 0;
  std::vector<std::size_t> wiresPerCell, cellsPerWire;
  std::vector<const GeomWire*> wires;  // the keys of wireToCells

  explicit ResultShape(const Velmora::Tiling& t) : cells(t.get_cells().size()) {
    const auto sizes = [](const Velmora::Tiling::PointMap& m) {
      std::vector<std::size_t> out;
      for (const auto& entry : m) {
        out.push_back(entry.second.size());
      }
      return out;
    };
    first = sizes(t.get_firstWirePoints());
    second = sizes(t.get_secondWirePoints());
    third = sizes(t.get_thirdWirePoints());
    for (const auto& entry : t.get_cellToWires()) {
      wiresPerCell.push_back(entry.second.size());
    }
    for (const auto& entry : t.get_wireToCells()) {
      wires.push_back(entry.first);
      cellsPerWire.push_back(entry.second.size());
    }
  }
};

// Which containers of a result a floor builds: all of them, or one part,
// numbered as CreateCell's phases that build them (BM_CreateCellPhase).
enum FloorPart : int {
  kAllParts = 0,
  kPointMaps = 2,
  kCells = 3,
  kCellToWires = 4,
  kWireToCells = 5
};

// Containers of exactly a result's types and sizes, built in the cheapest
// way: hinted insertion at the end, each vector reserved once. A floor of
// one map alone keys it by `keyCells`, made beforehand.
struct OutputFloor {
  Velmora::Tiling::PointMap first, second, third;
  std::vector<Velmora::GeomCell> cells;
  Velmora::Tiling::CellToWires cellToWires;
  Velmora::Tiling::WireToCells wireToCells;

  OutputFloor() = default;
  OutputFloor(const ResultShape& shape, int part, const Velmora::GeomCell* keyCells) {
    const auto points = [](Velmora::Tiling::PointMap& m, const std::vector<std::size_t>& sizes) {
      int key = 0;
      for (const std::size_t n : sizes) {
        m.emplace_hint(m.end(), key++, std::vector<Coordinates>(n, Coordinates{1, 1, 1}));
      }
    };
    if (part == kAllParts || part == kPointMaps) {
      points(first, shape.first);
      points(second, shape.second);
      points(third, shape.third);
    }
    if (part == kAllParts || part == kCells) {
      cells.reserve(shape.cells);
      for (std::size_t c = 0; c < shape.cells; ++c) {
        cells.emplace_back(1, 1, 1);
      }
    }
    const Velmora::GeomCell* keys = part == kAllParts ? cells.data() : keyCells;
    // The pointers' values do not matter, only the containers' sizes.
    if (part == kAllParts || part == kCellToWires) {
      for (std::size_t c = 0; c < shape.cells; ++c) {
        cellToWires.emplace_hint(cellToWires.end(), keys + c,
                                 std::vector<const GeomWire*>(shape.wiresPerCell[c], nullptr));
      }
    }
    if (part == kAllParts || part == kWireToCells) {
      for (std::size_t w = 0; w < shape.cellsPerWire.size(); ++w) {
        wireToCells.emplace_hint(
            wireToCells.end(), shape.wires[w],
            std::vector<const Velmora::GeomCell*>(shape.cellsPerWire[w], keys));
      }
    }
  }
};

// The output floor: building the result's containers and releasing the
// previous ones, which no implementation can skip. BM_OutputFloorPart
// builds one part alone (range 2), the floor of the phase that builds it.
void outputFloor(benchmark::State& state, int part) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  Velmora::Tiling reference;
  reference.CreateCell(GeomDataSource(), lattice.first, lattice.second, lattice.third);
  const ResultShape shape(reference);
  const std::vector<Velmora::GeomCell> keyCells(reference.get_cells());
  reference = Velmora::Tiling();
  OutputFloor previous(shape, part, keyCells.data());
  for (auto _ : state) {
    OutputFloor next(shape, part, keyCells.data());
    std::swap(previous, next);  // `next` now holds the previous result and releases it
  }
  setPerProbe(state, lattice.probes());
}

void BM_OutputFloor(benchmark::State& state) { outputFloor(state, kAllParts); }
void BM_OutputFloorPart(benchmark::State& state) {
  outputFloor(state, static_cast<int>(state.range(2)));
}

// One phase of CreateCell alone, on inputs made beforehand, its result
// made and released as CreateCell's is: 0 the array form (tileArrays on one
// thread: the probe, the count, the writing), 1 the wire numbering that the
// maps read, then the maps as CreateCell builds them from the array form:
// 2 the three point maps, 3 the cells, 4 cellToWires, 5 wireToCells (the
// parts of BM_OutputFloorPart).
void BM_CreateCellPhase(benchmark::State& state) {
  using namespace Velmora::tiling_internal;
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto phase = static_cast<int>(state.range(2));
  const GeomDataSource source;
  const WireList* const lists[3] = {&lattice.first, &lattice.second, &lattice.third};
  const WireNumbering wires = numberWires(lattice.first, lattice.second, lattice.third);
  const Velmora::TilingArrays arrays =
      Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third);
  const ArraysView view(arrays, lists, wires);
  const std::vector<Velmora::GeomCell> cells = makeCells(arrays.cells);
  for (auto _ : state) {
    switch (phase) {
      case 0:
        benchmark::DoNotOptimize(
            Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third).cells.data());
        break;
      case 1:
        benchmark::DoNotOptimize(
            numberWires(lattice.first, lattice.second, lattice.third).wire.data());
        break;
      case kPointMaps: {
        Velmora::Tiling::PointMap maps[3];
        for (int l = 0; l < 3; ++l) {
          pointMapRange(view, l, 0, view.listSize(l), maps[l]);
        }
        benchmark::DoNotOptimize(&maps);
        break;
      }
      case kCells:
        benchmark::DoNotOptimize(makeCells(arrays.cells).data());
        break;
      case kCellToWires: {
        Velmora::Tiling::CellToWires map;
        cellToWiresRange(view, cells.data(), 0, cells.size(), map);
        benchmark::DoNotOptimize(&map);
        break;
      }
      default: {
        Velmora::Tiling::WireToCells map;
        wireToCellsRange(view, cells.data(), 0, view.wires().wire.size(), map);
        benchmark::DoNotOptimize(&map);
        break;
      }
    }
  }
  setPerProbe(state, lattice.probes());
}

void phaseArgs(benchmark::internal::Benchmark* b) {
  for (const int shuffled : {0, 1}) {
    for (const int L : {16, 32, 64, 128}) {
      for (int phase = 0; phase <= kWireToCells; ++phase) {
        b->Args({L, shuffled, phase});
      }
    }
  }
  b->ArgNames({"L", "shuffled", "phase"})->Unit(benchmark::kMicrosecond);
}

void floorPartArgs(benchmark::internal::Benchmark* b) {
  for (const int shuffled : {0, 1}) {
    for (const int L : {16, 32, 64, 128}) {
      for (const int part : {kPointMaps, kCells, kCellToWires, kWireToCells}) {
        b->Args({L, shuffled, part});
      }
    }
  }
  b->ArgNames({"L", "shuffled", "phase"})->Unit(benchmark::kMicrosecond);
}

void latticeArgs(benchmark::internal::Benchmark* b) {
  for (const int shuffled : {0, 1}) {
    for (const int L : {8, 16, 32, 64, 128, 192}) {
      b->Args({L, shuffled});
    }
  }
  b->ArgNames({"L", "shuffled"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CreateCell)->Apply(latticeArgs);
BENCHMARK(BM_TileArrays)->Apply(latticeArgs)->Args({256, 0})->Args({256, 1});
BENCHMARK(BM_ProbeFloor)->Apply(latticeArgs);
BENCHMARK(BM_PackedProbeFloor)->Apply(latticeArgs);
BENCHMARK(BM_OutputFloor)->Apply(latticeArgs);
BENCHMARK(BM_CreateCellPhase)->Apply(phaseArgs);
BENCHMARK(BM_OutputFloorPart)->Apply(floorPartArgs);

// One thread per chunk: the executor a host would hand in.
void onThreads(std::size_t n, const std::function<void(std::size_t)>& task) {
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < n; ++k) {
    threads.emplace_back(task, k);
  }
  for (std::thread& t : threads) {
    t.join();
  }
}

// The whole parallel tiling, wall time: N chunks on N threads, then the
// join; the previous result is released as in BM_CreateCell.
void BM_ParallelTiling(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto threads = static_cast<std::size_t>(state.range(2));
  const GeomDataSource source;
  Velmora::Tiling tiling;
  for (auto _ : state) {
    tiling = Velmora::tileInChunks(source, lattice.first, lattice.second, lattice.third, threads,
                                   onThreads);
    benchmark::DoNotOptimize(tiling.get_cells().data());
  }
  setPerProbe(state, lattice.probes());
}

// The join alone, of N chunks made beforehand (not timed).
void BM_Join(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto chunks = static_cast<std::size_t>(state.range(2));
  const GeomDataSource source;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Velmora::Tiling> parts(chunks);
    Velmora::runInOrder(chunks, [&](std::size_t k) {
      const std::size_t n = lattice.first.size();
      parts[k].CreateCell(
          source,
          WireList(lattice.first.begin() + static_cast<std::ptrdiff_t>(n * k / chunks),
                   lattice.first.begin() + static_cast<std::ptrdiff_t>(n * (k + 1) / chunks)),
          lattice.second, lattice.third);
    });
    state.ResumeTiming();
    Velmora::Tiling joined = Velmora::Tiling::join(std::move(parts));
    state.PauseTiming();
    joined = Velmora::Tiling();
    parts.clear();
    state.ResumeTiming();
  }
}

void parallelArgs(benchmark::internal::Benchmark* b) {
  const auto cores = static_cast<std::int64_t>(std::thread::hardware_concurrency());
  for (const int L : {64, 128}) {
    for (const int shuffled : {0, 1}) {
      for (const std::int64_t n : {1, 2, 4, 8}) {
        if (n <= std::max<std::int64_t>(cores, 1)) {
          b->Args({L, shuffled, n});
        }
      }
    }
  }
  b->ArgNames({"L", "shuffled", "N"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
// tileInChunks against one CreateCell at the sides of the figures.
void chunkArgs(benchmark::internal::Benchmark* b) {
  for (const int L : {128, 192}) {
    for (const int shuffled : {0, 1}) {
      for (const std::int64_t n : {1, 2, 4, 8}) {
        b->Args({L, shuffled, n});
      }
    }
  }
  b->ArgNames({"L", "shuffled", "N"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ParallelTiling)->Apply(chunkArgs);

// Minor page faults of this process so far.
double minorFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// The array form in N parts written in place, one thread per part, wall
// time, the previous result released as in BM_TileArrays; N = 0 is the
// one-call tileArrays beside it. Page faults per call as a counter.
void BM_TileArraysParts(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto parts = static_cast<std::size_t>(state.range(2));
  const GeomDataSource source;
  Velmora::TilingArrays arrays;
  const double faults = minorFaults();
  for (auto _ : state) {
    arrays = parts == 0 ? Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third)
                        : Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third,
                                              parts, onThreads);
    benchmark::DoNotOptimize(arrays.cells.data());
  }
  state.counters["faults"] =
      benchmark::Counter(minorFaults() - faults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TileArraysParts)
    ->ArgsProduct({{128, 192}, {0, 1}, {0, 1, 2, 4, 8}})
    ->ArgNames({"L", "shuffled", "N"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same on N threads of one pool (the library's runOnThreads, as
// velmora.tile runs), with S x N as the call's `parallel`: the library cuts
// two parts per task and hands the pool S x N tasks that take them in turn,
// which its N threads run.
void BM_TileArraysSpread(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto parts = static_cast<std::size_t>(state.range(3)) * threads;
  const GeomDataSource source;
  const Velmora::TaskExecutor pool = Velmora::executorOnThreads(threads);
  Velmora::TilingArrays arrays;
  const double faults = minorFaults();
  for (auto _ : state) {
    arrays = Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third, parts, pool);
    benchmark::DoNotOptimize(arrays.cells.data());
  }
  state.counters["faults"] =
      benchmark::Counter(minorFaults() - faults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TileArraysSpread)
    ->ArgsProduct({{128, 192}, {0, 1}, {2, 4, 8}, {1, 2, 4}})
    ->ArgNames({"L", "shuffled", "N", "S"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// What the machine gives in the same run: a pure compute loop (a
// dependent chain of multiplies and adds on registers, no memory) of a
// fixed amount of work, cut into kLoopPieces pieces that `threads` threads
// of one pool (runOnThreads, as the tiling's) take in turn. Its speed-up on
// N threads over 1 is what N pinned cores offer beside the other jobs of
// the moment; a parallel call's speed-up means something beside it.
constexpr std::size_t kLoopPieces = 256;
constexpr std::uint64_t kLoopSteps = std::uint64_t{1} << 19;  // per piece: about 0.7 ms

double computeLoopSeconds(unsigned threads) {
  std::vector<std::uint64_t> results(kLoopPieces);
  const auto start = std::chrono::steady_clock::now();
  Velmora::runOnThreads(kLoopPieces, threads, [&](std::size_t piece) {
    std::uint64_t x = piece + 1;
    for (std::uint64_t k = 0; k < kLoopSteps; ++k) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      benchmark::DoNotOptimize(x);
    }
    results[piece] = x;
  });
  const auto stop = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(results.data());
  return std::chrono::duration<double>(stop - start).count();
}

// The loop alone on N threads, for bench/python_bench.py, which runs it
// between its calls of velmora.tile.
void BM_ComputeLoop(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeLoopSeconds(threads));
  }
}
BENCHMARK(BM_ComputeLoop)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How much of the machine tileArrays uses: in each iteration, in turn,
// tileArrays on 1 thread (the one call) and on N threads of one pool (N
// tasks at once), then the compute loop on 1 and on N threads; each
// previous result released inside the timed call. Counters: the four
// times (ms per iteration), the tiling's speed-up, the loop's, and their
// ratio ("of_loop"): the share of what the cores offered that the tiling
// took. Alternated so that both see the same load.
void BM_CoreUse(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto threads = static_cast<unsigned>(state.range(2));
  const GeomDataSource source;
  const Velmora::TaskExecutor one = Velmora::executorOnThreads(1);
  const Velmora::TaskExecutor pool = Velmora::executorOnThreads(threads);
  Velmora::TilingArrays alone;
  Velmora::TilingArrays shared;
  double tile1 = 0;
  double tileN = 0;
  double loop1 = 0;
  double loopN = 0;
  const auto timed = [](auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    tile1 += timed([&] {
      alone = Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third, 1, one);
    });
    tileN += timed([&] {
      shared =
          Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third, threads, pool);
    });
    benchmark::DoNotOptimize(alone.cells.data());
    benchmark::DoNotOptimize(shared.cells.data());
    loop1 += computeLoopSeconds(1);
    loopN += computeLoopSeconds(threads);
  }
  const auto ms = [&](double seconds) {
    return benchmark::Counter(1e3 * seconds / static_cast<double>(state.iterations()));
  };
  state.counters["tile_1"] = ms(tile1);
  state.counters["tile_N"] = ms(tileN);
  state.counters["loop_1"] = ms(loop1);
  state.counters["loop_N"] = ms(loopN);
  state.counters["speedup"] = tile1 / tileN;
  state.counters["loop_speedup"] = loop1 / loopN;
  state.counters["of_loop"] = (tile1 / tileN) / (loop1 / loopN);
}
BENCHMARK(BM_CoreUse)
    ->ArgsProduct({{128, 192}, {0, 1}, {4, 8}})
    ->ArgNames({"L", "shuffled", "N"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// Building the chunks is not timed but takes long: a fixed count of joins.
BENCHMARK(BM_Join)->Apply(parallelArgs)->Iterations(3);

// joinArrays alone, checked, of N array chunks made beforehand (not timed),
// one thread per chunk; the previous result released as in BM_TileArrays.
void BM_JoinArrays(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto chunks = static_cast<std::size_t>(state.range(2));
  const GeomDataSource source;
  std::vector<Velmora::TilingArrays> parts(chunks);
  const std::size_t n = lattice.first.size();
  for (std::size_t k = 0; k < chunks; ++k) {
    parts[k] = Velmora::tileArrays(
        source,
        WireList(lattice.first.begin() + static_cast<std::ptrdiff_t>(n * k / chunks),
                 lattice.first.begin() + static_cast<std::ptrdiff_t>(n * (k + 1) / chunks)),
        lattice.second, lattice.third);
  }
  Velmora::TilingArrays joined;
  const double faults = minorFaults();
  for (auto _ : state) {
    joined = Velmora::joinArrays(parts, chunks, onThreads);
    benchmark::DoNotOptimize(joined.cells.data());
  }
  state.counters["faults"] =
      benchmark::Counter(minorFaults() - faults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JoinArrays)->Apply(parallelArgs);

// The bytes of a result's arrays (their elements, not their capacity).
double arrayBytes(const Velmora::TilingArrays& a) {
  const auto bytes = [](const auto& column) {
    return static_cast<double>(column.size() * sizeof(column[0]));
  };
  double total = bytes(a.cells) + bytes(a.cellWireOffsets) + bytes(a.cellWireLists) +
                 bytes(a.cellWirePositions);
  for (const auto& list : a.lists) {
    total +=
        bytes(list.pointOffsets) + bytes(list.points) + bytes(list.cellOffsets) + bytes(list.cells);
  }
  return total;
}

// tileArrays in N parts (N = 0: the one call) with the columns' huge-page
// advice on or off (range 3), the previous result released first: the page
// faults per call with and without huge pages.
void BM_TileArraysPages(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto parts = static_cast<std::size_t>(state.range(2));
  const bool before = Velmora::setColumnHugePages(state.range(3) != 0);
  const GeomDataSource source;
  double faults = 0;
  for (auto _ : state) {
    const double start = minorFaults();
    Velmora::TilingArrays arrays =
        parts == 0 ? Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third)
                   : Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third,
                                         parts, onThreads);
    benchmark::DoNotOptimize(arrays.cells.data());
    faults += minorFaults() - start;
  }
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  Velmora::setColumnHugePages(before);
}
BENCHMARK(BM_TileArraysPages)
    ->ArgsProduct({{128, 192}, {0}, {0, 8}, {0, 1}})
    ->ArgNames({"L", "shuffled", "N", "huge"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of storage that its writers fault in: the bytes of the result
// of tileArrays at side L written into fresh pages (small, or advised as
// huge pages, range 3) by N threads (0: the calling thread), each a
// contiguous share, then released.
void BM_WriteFloor(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), false);
  const auto bytes = static_cast<std::size_t>(arrayBytes(
      Velmora::tileArrays(GeomDataSource(), lattice.first, lattice.second, lattice.third)));
  const auto threads = static_cast<std::size_t>(state.range(2));
  const bool huge = state.range(3) != 0;
  const std::size_t block = Velmora::kColumnHugeBlock;
  double faults = 0;
  for (auto _ : state) {
    const double start = minorFaults();
    // A fresh mapping, aligned to the huge page, as the columns' storage.
    const std::size_t mapped = bytes + block;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    auto* at = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + block - 1) / block *
                                       block);
    madvise(at, bytes / block * block, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    const auto write = [&](std::size_t k, std::size_t n) {
      const std::size_t from = bytes / n * k;
      const std::size_t to = k + 1 == n ? bytes : bytes / n * (k + 1);
      std::memset(at + from, 0x5a, to - from);
    };
    if (threads == 0) {
      write(0, 1);
    } else {
      onThreads(threads, [&](std::size_t k) { write(k, threads); });
    }
    benchmark::DoNotOptimize(at);
    munmap(raw, mapped);
    faults += minorFaults() - start;
  }
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_WriteFloor)
    ->ArgsProduct({{128, 192}, {0}, {0, 8}, {0, 1}})
    ->ArgNames({"L", "shuffled", "N", "huge"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A figure of this process from /proc/self/status ("VmRSS", "VmHWM"), bytes.
double statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      return 1024.0 * std::stod(line.substr(key.size()));
    }
  }
  return 0;
}

// Resident bytes of the pages that hold `column`'s elements (mincore).
template <class Column>
double residentBytes(const Column& column) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(column.data()) / page * page;
  const auto to = reinterpret_cast<std::uintptr_t>(column.data() + column.size());
  if (column.empty()) {
    return 0;
  }
  std::vector<unsigned char> in((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) {
    return 0;
  }
  return static_cast<double>(page) *
         static_cast<double>(
             std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

double residentBytes(const Velmora::TilingArrays& a) {
  double total = residentBytes(a.cells) + residentBytes(a.cellWireOffsets) +
                 residentBytes(a.cellWireLists) + residentBytes(a.cellWirePositions);
  for (const auto& list : a.lists) {
    total += residentBytes(list.pointOffsets) + residentBytes(list.points) +
             residentBytes(list.cellOffsets) + residentBytes(list.cells);
  }
  return total;
}

// Memory of one tileArrays call in N parts (N = 0: the one call), huge-page
// advice on or off (range 3), not timed: the result's resident size (the
// pages of its columns, mincore) against its arrays' bytes, the call's peak
// (VmHWM above VmRSS before the call, the peak reset by clear_refs 5)
// against the result's bytes, and what the process's resident size grew
// by. Run each in a fresh process (`--benchmark_filter` one at a time): a
// warm heap can hold the result in pages already resident.
void BM_TileArraysMemory(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), false);
  const auto parts = static_cast<std::size_t>(state.range(2));
  const bool advice = Velmora::setColumnHugePages(state.range(3) != 0);
  const GeomDataSource source;
  for (auto _ : state) {
    malloc_trim(0);
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    const double before = statusBytes("VmRSS");
    auto* arrays = new Velmora::TilingArrays(
        parts == 0 ? Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third)
                   : Velmora::tileArrays(source, lattice.first, lattice.second, lattice.third,
                                         parts, onThreads));
    const double grown = statusBytes("VmRSS") - before;
    const double peak = statusBytes("VmHWM") - before;
    const double bytes = arrayBytes(*arrays);
    const double resident = residentBytes(*arrays);
    delete arrays;
    state.counters["MiB"] = bytes / (1 << 20);
    state.counters["resident_vs_bytes"] = resident / bytes;
    state.counters["peak_vs_result"] = peak / bytes;
    state.counters["rss_grown_vs_bytes"] = grown / bytes;
  }
  Velmora::setColumnHugePages(advice);
}
BENCHMARK(BM_TileArraysMemory)
    ->ArgsProduct({{128, 192}, {0}, {0, 8}, {0, 1}})
    ->ArgNames({"L", "shuffled", "N", "huge"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Memory held by one CreateCell result and by the output floor's containers
// of the same sizes, counted by the allocator (in-use heap, chunk overhead
// included), per stored crossing point; not timed.
double inUseBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_CreateCellMemory(benchmark::State& state) {
  const Lattice lattice(static_cast<int>(state.range(0)), false);
  const GeomDataSource source;
  double result = 0;
  double floor = 0;
  double points = 0;
  for (auto _ : state) {
    const double before = inUseBytes();
    auto* tiling = new Velmora::Tiling();
    tiling->CreateCell(source, lattice.first, lattice.second, lattice.third);
    result = inUseBytes() - before;
    const ResultShape shape(*tiling);
    points = 0;
    for (const auto* sizes : {&shape.first, &shape.second, &shape.third}) {
      for (const std::size_t n : *sizes) {
        points += static_cast<double>(n);
      }
    }
    delete tiling;
    const double beforeFloor = inUseBytes();
    auto* containers = new OutputFloor(shape, kAllParts, nullptr);
    floor = inUseBytes() - beforeFloor;
    delete containers;
  }
  state.counters["bytes_per_point"] = result / points;
  state.counters["floor_bytes_per_point"] = floor / points;
  state.counters["vs_floor"] = result / floor;
}
BENCHMARK(BM_CreateCellMemory)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->ArgName("L")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 3 L^2 distinct lattice wires in shuffled order.
std::vector<GeomWire> shuffledWires(int L) {
  const Lattice lattice(L, false);
  std::vector<GeomWire> all;
  for (const auto* list : {&lattice.xs, &lattice.ys, &lattice.zs}) {
    all.insert(all.end(), list->begin(), list->end());
  }
  std::mt19937 rng(777);
  std::shuffle(all.begin(), all.end(), rng);
  return all;
}

void BM_AddWire(benchmark::State& state) {
  const std::vector<GeomWire> wires = shuffledWires(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    GeomDataSource source;
    for (const GeomWire& w : wires) {
      source.add_wire(w);
    }
    benchmark::DoNotOptimize(source.get_wires().size());
  }
  state.counters["per_offer"] = benchmark::Counter(
      static_cast<double>(wires.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor for the registry: a set of plain integer keys of the same wires
// (axis rank, then the two placing coordinates in order).
void BM_AddWirePlainKeys(benchmark::State& state) {
  const std::vector<GeomWire> wires = shuffledWires(static_cast<int>(state.range(0)));
  std::vector<std::uint64_t> keys;
  for (const GeomWire& w : wires) {
    const auto rank = static_cast<std::uint64_t>(w.axis());
    const int major = w.axis() == Velmora::WireAxis::Z ? w.y : w.z;
    const int minor = w.axis() == Velmora::WireAxis::X ? w.y : w.x;
    keys.push_back(rank << 62 | static_cast<std::uint64_t>(major) << 31 |
                   static_cast<std::uint64_t>(minor));
  }
  for (auto _ : state) {
    std::set<std::uint64_t> set;
    for (const std::uint64_t k : keys) {
      set.insert(k);
    }
    benchmark::DoNotOptimize(set.size());
  }
  state.counters["per_offer"] = benchmark::Counter(
      static_cast<double>(keys.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddWire)->Arg(8)->Arg(32)->Arg(64)->ArgName("L")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddWirePlainKeys)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->ArgName("L")
    ->Unit(benchmark::kMicrosecond);

// The crossing test alone on a stream of mixed pairs (crossing, parallel,
// missing, ill-formed).
void BM_WiresCrossCoord(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> small(0, 4);
  std::vector<GeomWire> wires;
  for (int k = 0; k < 4096; ++k) {
    wires.emplace_back(k, small(rng), small(rng), small(rng));
  }
  const GeomDataSource source;
  for (auto _ : state) {
    std::size_t crossings = 0;
    for (std::size_t k = 0; k + 1 < wires.size(); ++k) {
      Coordinates point{-1, -1, -1};
      crossings += source.wiresCrossCoord(wires[k], wires[k + 1], point) ? 1U : 0U;
      benchmark::DoNotOptimize(point);
    }
    benchmark::DoNotOptimize(crossings);
  }
  state.counters["per_pair"] = benchmark::Counter(
      static_cast<double>(wires.size() - 1),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WiresCrossCoord);

std::vector<Velmora::DataMeasureStructure> records(std::int64_t n) {
  std::vector<Velmora::DataMeasureStructure> out;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (std::int64_t k = 0; k < n; ++k) {
    out.push_back({{value(rng), 1.0}, {static_cast<int>(k)}});
  }
  return out;
}

void BM_AddWireDataSet(benchmark::State& state) {
  const auto input = records(state.range(0));
  for (auto _ : state) {
    Velmora::GeomPhysicalWire wire(0, 0, 1, 1);
    benchmark::DoNotOptimize(wire.addWireDataSet(input));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InitializeWireDataSet(benchmark::State& state) {
  const auto input = records(state.range(0));
  Velmora::GeomPhysicalWire wire(0, 0, 1, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(wire.InitializeWireDataSet(input));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddWireDataSet)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitializeWireDataSet)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Console output as usual, then the ratio of each benchmark to its floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for a benchmark; otherwise its
    // single run does.
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        // In seconds: the benchmarks report in different units.
        times_[run.run_name.str()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios to the floor (real time, same run; medians with repetitions):\n");
    const std::string create = "BM_CreateCell/";
    for (const auto& [name, time] : times_) {
      if (name.compare(0, create.size(), create) != 0) {
        continue;
      }
      const std::string args = name.substr(create.size());
      const auto probe = times_.find("BM_ProbeFloor/" + args);
      const auto packed = times_.find("BM_PackedProbeFloor/" + args);
      const auto output = times_.find("BM_OutputFloor/" + args);
      if (packed != times_.end() && output != times_.end()) {
        std::printf("  %-40s %8.1f ms: packed probe %7.1f ms + output %7.1f ms, %.2fx of their sum",
                    name.c_str(), 1e3 * time, 1e3 * packed->second, 1e3 * output->second,
                    time / (packed->second + output->second));
        if (probe != times_.end()) {
          std::printf("; %.2fx of the pointer probe floor", time / probe->second);
        }
        std::printf("\n");
      }
    }
    // Each phase of CreateCell beside the floor of the containers it builds.
    const std::string phase = "BM_CreateCellPhase/";
    for (const auto& [name, time] : times_) {
      if (name.compare(0, phase.size(), phase) != 0) {
        continue;
      }
      const auto floor = times_.find("BM_OutputFloorPart/" + name.substr(phase.size()));
      std::printf("  %-40s %8.2f ms", name.c_str(), 1e3 * time);
      if (floor != times_.end()) {
        std::printf(", its containers' floor %8.2f ms, %.2fx", 1e3 * floor->second,
                    time / floor->second);
      }
      std::printf("\n");
    }
    // Speed-up of the parallel tiling over one CreateCell, and the join's
    // share of one CreateCell.
    const std::string parallel = "BM_ParallelTiling/";
    for (const auto& [name, time] : times_) {
      if (name.compare(0, parallel.size(), parallel) != 0) {
        continue;
      }
      // "L:128/shuffled:0/N:4/real_time" -> "L:128/shuffled:0"
      const std::string args = name.substr(parallel.size());
      const std::string lattice = args.substr(0, args.find("/N:"));
      const auto one = times_.find(create + lattice);
      std::string joinArgs = args;  // BM_Join runs a fixed count of iterations
      joinArgs.insert(joinArgs.find("/real_time"), "/iterations:3");
      const auto join = times_.find("BM_Join/" + joinArgs);
      if (one != times_.end() && time > 0) {
        std::printf("  %-40s %.2fx speed-up over one CreateCell", name.c_str(), one->second / time);
        if (join != times_.end()) {
          std::printf(", join %.1f %% of one CreateCell", 100.0 * join->second / one->second);
        }
        std::printf("\n");
      }
    }
    // The array form in N parts against 1 part and against one call.
    const std::string inParts = "BM_TileArraysParts/";
    for (const auto& [name, time] : times_) {
      if (name.compare(0, inParts.size(), inParts) != 0 || time <= 0) {
        continue;
      }
      const std::string args = name.substr(inParts.size());
      const std::size_t at = args.find("/N:");
      const std::string lattice = args.substr(0, at);
      const std::string rest = args.substr(args.find('/', at + 1));
      const auto one = times_.find(inParts + lattice + "/N:1" + rest);
      const auto call = times_.find(inParts + lattice + "/N:0" + rest);
      if (one != times_.end() && call != times_.end()) {
        std::printf("  %-44s %.2fx over 1 part, %.2fx over one tileArrays\n", name.c_str(),
                    one->second / time, call->second / time);
      }
    }
    // tileArrays beside the floor of writing its bytes into fresh pages, for
    // information: "L:128/shuffled:0/N:8/huge:1/real_time" in both.
    const std::string pages = "BM_TileArraysPages/";
    for (const auto& [name, time] : times_) {
      if (name.compare(0, pages.size(), pages) != 0) {
        continue;
      }
      const auto floor = times_.find("BM_WriteFloor/" + name.substr(pages.size()));
      if (floor != times_.end()) {
        std::printf("  %-44s %8.1f ms, writing its bytes into fresh pages %6.1f ms\n", name.c_str(),
                    1e3 * time, 1e3 * floor->second);
      }
    }
    for (const auto& [name, time] : times_) {
      for (const auto& [what, floor] : {std::pair{"BM_AddWire/", "BM_AddWirePlainKeys/"}}) {
        const std::string prefix(what);
        if (name.compare(0, prefix.size(), prefix) != 0) {
          continue;
        }
        const auto base = times_.find(floor + name.substr(prefix.size()));
        if (base != times_.end() && base->second > 0) {
          std::printf("  %-40s %.2fx\n", name.c_str(), time / base->second);
        }
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
