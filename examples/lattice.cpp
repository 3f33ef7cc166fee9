// SPDX-License-Identifier: MIT
// velmora_lattice: lays a full lattice of wires, registers and tiles it, and
// prints what it found.
//
//   velmora_lattice [SIDE] [--threads N]
//
// SIDE (default 8, at most 256) is the number of lattice positions along
// each axis. The lattice has SIDE^2 wires along each of x, y and z; a
// duplicate and two ill-formed wires are offered too, to show what the
// registry refuses. The tiling runs in chunks on N threads (default: the
// CPUs this process may run on, never more than the chunks) and the chunks
// are joined; while they run, a progress line goes to standard error when
// it is a terminal.
//
// Exit status: 0 on success, 2 for a wrong argument (named, with the
// reason), 1 when memory or threads run out (one line on standard error).
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Tiling.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultSide = 8;
constexpr int kMaxSide = 256;
constexpr long kMaxThreads = 1024;

struct Options {
  int side = kDefaultSide;
  unsigned threads = 1;
};

void printUsage(std::FILE* out, const char* program) {
  std::fprintf(out,
               "usage: %s [SIDE] [--threads N]\n"
               "\n"
               "Lays a full lattice of SIDE x SIDE wires along each axis, registers and tiles\n"
               "it, and prints what it found.\n"
               "\n"
               "  SIDE          positions along each axis, 1 to %d (default %d)\n"
               "  --threads N   threads for the tiling, 1 to %ld (default: the CPUs this\n"
               "                process may run on); never more than the chunks\n"
               "  -h, --help    this text\n",
               program, kMaxSide, kDefaultSide, kMaxThreads);
}

// A wrong argument: what was wrong, the usage line, exit status 2.
[[noreturn]] void refuse(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::fprintf(stderr, "usage: %s [SIDE] [--threads N]   (--help for more)\n", program);
  std::exit(2);
}

// The whole number `text` from `low` to `high` for the argument `name`, or
// the refusal that says why it is not one.
long parseNumber(const char* program, const char* name, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  const std::string given = std::string(name) + " '" + text + "'";
  if (end == text || *end != '\0') {
    refuse(program, given + " is not a whole number");
  }
  if (errno == ERANGE || value < low || value > high) {
    refuse(program, given + " must be from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

// The CPUs this process may run on (taskset, cgroups' cpusets), at least 1.
unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// True when `text` reads as a number, so that "-5" is a side out of range
// rather than an unknown option.
bool looksNumeric(const char* text) {
  return text[0] == '-' && std::isdigit(static_cast<unsigned char>(text[1])) != 0;
}

Options parseOptions(int argc, char** argv) {
  const char* program = argv[0];
  Options o;
  o.threads = usableCpus();
  bool sideGiven = false;
  for (int k = 1; k < argc; ++k) {
    const char* arg = argv[k];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      printUsage(stdout, program);
      std::exit(0);
    }
    if (std::strcmp(arg, "--threads") == 0 || std::strncmp(arg, "--threads=", 10) == 0) {
      const char* value = arg[9] == '=' ? arg + 10 : (k + 1 < argc ? argv[++k] : nullptr);
      if (value == nullptr) {
        refuse(program, "--threads needs a value");
      }
      o.threads = static_cast<unsigned>(parseNumber(program, "--threads", value, 1, kMaxThreads));
    } else if (arg[0] == '-' && !looksNumeric(arg)) {
      refuse(program, std::string("unknown option '") + arg + "'");
    } else if (sideGiven) {
      refuse(program, std::string("unexpected argument '") + arg + "': SIDE is given once");
    } else {
      o.side = static_cast<int>(parseNumber(program, "SIDE", arg, 1, kMaxSide));
      sideGiven = true;
    }
  }
  return o;
}

// Runs the chunks on `threads` threads, each taking the next chunk when it is
// done with one, and shows "tiling: k/n chunks" on standard error when that
// is a terminal. When a thread cannot start, no further chunk is begun, the
// threads started are joined and the std::system_error is rethrown.
class ThreadExecutor {
 public:
  explicit ThreadExecutor(unsigned threads) : threads_(threads), progress_(isatty(2) != 0) {}

  void operator()(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex report;
    const auto work = [&] {
      for (std::size_t k = next++; k < count; k = next++) {
        task(k);
        const std::lock_guard<std::mutex> lock(report);
        ++done;
        if (progress_) {
          std::fprintf(stderr, "\rtiling: %zu/%zu chunks", done, count);
        }
      }
    };
    std::vector<std::thread> pool;
    std::exception_ptr failure;
    try {
      pool.reserve(threads_);
      for (unsigned t = 1; t < threads_; ++t) {
        pool.emplace_back(work);
      }
      work();
    } catch (...) {  // a thread that could not start, or no room for the pool
      failure = std::current_exception();
      next = count;
    }
    for (std::thread& t : pool) {
      t.join();
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    if (progress_) {
      std::fprintf(stderr, "\r%-40s\r", "");
    }
  }

 private:
  unsigned threads_;
  bool progress_;
};

// Warns before a run that takes long or needs much memory. The figures are
// rough: about 3 ns per probe on one core of a current x86-64 machine, and
// about 100 bytes of result per stored crossing point (three per cell).
void warnIfLarge(int side) {
  const double probes = 2.0 * side * side * static_cast<double>(side) * side;
  const double seconds = probes * 3e-9;
  const double gib = 3.0 * side * side * static_cast<double>(side) * 100.0 / (1 << 30);
  if (seconds > 5.0 || gib > 1.0) {
    std::fprintf(stderr,
                 "side %d: %.2g probes, roughly %.0f s on one core, and about %.1f GiB of "
                 "memory for the result\n",
                 side, probes, seconds, gib);
  }
}

int run(const Options& options) {
  using namespace Velmora;
  const int side = options.side;
  warnIfLarge(side);

  // The wires of a full lattice: for every pair of positions (a, b), one wire
  // along each axis. The caller owns the wires; the tiling only points at them.
  std::vector<GeomWire> xWires, yWires, zWires;
  int ident = 0;
  for (int a = 1; a <= side; ++a) {
    for (int b = 1; b <= side; ++b) {
      xWires.emplace_back(ident++, 0, a, b);
      yWires.emplace_back(ident++, a, 0, b);
      zWires.emplace_back(ident++, a, b, 0);
    }
  }

  // The registry keeps one copy per lattice wire and refuses ill-formed
  // wires; a repeat and two bad wires are offered to show it.
  GeomDataSource source;
  std::size_t offered = 0;
  std::size_t illFormed = 0;
  const auto offer = [&](const GeomWire& w) {
    source.add_wire(w);
    ++offered;
    illFormed += w.is_well_formed() ? 0U : 1U;
  };
  for (const auto* list : {&xWires, &yWires, &zWires}) {
    for (const GeomWire& w : *list) {
      offer(w);
    }
  }
  offer(GeomWire(ident++, 0, 1, 1));   // the same lattice wire as the first x-wire
  offer(GeomWire(ident++, 1, 2, 3));   // no zero coordinate: ill-formed
  offer(GeomWire(ident++, 0, -1, 3));  // negative coordinate: ill-formed
  const std::size_t registered = source.get_wires().size();

  // Tile: every x-wire against every y-wire and every z-wire.
  const auto pointers = [](const std::vector<GeomWire>& wires) {
    std::vector<const GeomWire*> out;
    out.reserve(wires.size());
    for (const GeomWire& w : wires) {
      out.push_back(&w);
    }
    return out;
  };
  // A few chunks per thread, so that a thread that finishes early takes the
  // next; one thread tiles in one piece.
  const std::size_t chunks =
      std::min(xWires.size(), options.threads == 1 ? 1 : 4 * std::size_t{options.threads});
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(options.threads, chunks));
  const Tiling tiling = tileInChunks(source, pointers(xWires), pointers(yWires), pointers(zWires),
                                     chunks, ThreadExecutor(threads));

  const unsigned long long probes =
      static_cast<unsigned long long>(xWires.size()) * (yWires.size() + zWires.size());
  std::size_t points = 0;
  for (const auto* map : {&tiling.get_firstWirePoints(), &tiling.get_secondWirePoints(),
                          &tiling.get_thirdWirePoints()}) {
    for (const auto& entry : *map) {
      points += entry.second.size();
    }
  }
  std::size_t tripleCells = 0;
  for (const auto& entry : tiling.get_cellToWires()) {
    if (entry.second.size() == 3) {
      ++tripleCells;
    }
  }

  std::printf("%-26s %12d  positions along each axis\n", "lattice side", side);
  std::printf("%-26s %12zu  one copy per lattice wire, %d x %d along each axis\n",
              "wires registered", registered, side, side);
  std::printf(
      "%-26s %12zu  %zu repeating a registered wire, %zu ill-formed (no zero, or negative)\n",
      "wires refused", offered - registered, offered - registered - illFormed, illFormed);
  std::printf("%-26s %12llu  pairs tested: each x-wire with each y-wire and z-wire\n",
              "probes made", probes);
  std::printf("%-26s %12u  in %zu chunks of the x-wires, joined\n", "threads", threads, chunks);
  std::printf("%-26s %12zu  each cell's point once per wire through it\n", "crossing points stored",
              points);
  std::printf("%-26s %12zu  distinct lattice points where wires cross\n", "cells",
              tiling.get_cells().size());
  std::printf("%-26s %12zu  cells crossed by one wire of each axis\n", "cells where 3 wires meet",
              tripleCells);

  // The cells on one wire: the x-wire through the middle of the lattice.
  const GeomWire& chosen = xWires[xWires.size() / 2];
  std::printf("\ncells on x-wire (%d, %d, %d), in the order found:\n", chosen.x, chosen.y,
              chosen.z);
  for (const GeomCell* cell : tiling.get_wireToCells().at(&chosen)) {
    std::printf("  cell %-6d at (%d, %d, %d)\n", cell->index, cell->x, cell->y, cell->z);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory for a lattice of side %d\n", argv[0], options.side);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s: cannot start %u threads: %s\n", argv[0], options.threads, e.what());
  }
  return 1;
}
