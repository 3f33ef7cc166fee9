// SPDX-License-Identifier: MIT
// velmora_lattice: lays a full lattice of wires, registers and tiles it, and
// prints what it found.
//
//   velmora_lattice [SIDE] [--threads N] [--format text|json] [--arrays]
//
// SIDE (default 8, at most 256) is the number of lattice positions along
// each axis. The lattice has SIDE^2 wires along each of x, y and z; a
// duplicate and two ill-formed wires are offered too, to show what the
// registry refuses. The tiling runs in parts of the x-wires on N threads
// (default: the CPUs this process may run on, never more than the parts),
// each written in place; while they run, standard error shows one progress line per
// phase when it is a terminal.
//
// The tiling is built as maps (Tiling), the default, or with --arrays as
// the array form of the same result (TilingArrays), which finds the
// crossings through an index of the partner lists and holds them in flat
// arrays: the same figures in less than half the memory (side 256: about
// 2.2 GB at the peak, against 5.3 GB for the maps).
//
// The report goes to standard output as a table (text, the default) or as
// one JSON object (--format json) with the same figures and the seconds
// each step took.
//
// Exit status: 0 on success, 2 for a wrong argument (named, with the
// reason), 1 when memory or threads run out or the report cannot be
// written (one line on standard error).
#include <Velmora/Coordinates.h>
#include <Velmora/GeomCell.h>
#include <Velmora/GeomDataSource.h>
#include <Velmora/GeomWire.h>
#include <Velmora/ParallelTiling.h>
#include <Velmora/Progress.h>
#include <Velmora/TaskExecutor.h>
#include <Velmora/ThreadRunner.h>
#include <Velmora/Tiling.h>
#include <Velmora/TilingArrays.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef VELMORA_VERSION
#error "VELMORA_VERSION must be defined as the library's version (examples/CMakeLists.txt does)"
#endif

namespace {

constexpr const char* kProgram = "velmora_lattice";
constexpr int kDefaultSide = 8;
constexpr int kMaxSide = 256;
constexpr long kMaxThreads = 1024;

enum class Format { kText, kJson };

struct Options {
  int side = kDefaultSide;
  unsigned threads = 1;
  Format format = Format::kText;
  bool arrays = false;  // the array form (TilingArrays) rather than the maps
};

// The name the program was started by, without its directory, for messages;
// the canonical name when that is empty.
const char* programName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) {
    return kProgram;
  }
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash == nullptr ? argv[0] : slash + 1;
  return *name == '\0' ? kProgram : name;
}

// Flushes standard output and says whether all of it was written: 0, or 1
// after a line on standard error naming the reason (a full disk, a closed
// stream, a pipe whose reader left).
int finishOutput(const char* program) {
  const int error = std::fflush(stdout) != 0 ? errno : 0;
  if (std::ferror(stdout) == 0 && error == 0) {
    return 0;
  }
  std::fprintf(stderr, "%s: cannot write the report: %s\n", program,
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}

void printUsage(std::FILE* out, const char* program) {
  std::fprintf(out,
               "usage: %s [SIDE] [--threads N] [--format text|json] [--arrays]\n"
               "\n"
               "Lays a full lattice of SIDE x SIDE wires along each axis, registers and tiles\n"
               "it, and prints what it found.\n"
               "\n"
               "  SIDE          positions along each axis, 1 to %d (default %d)\n"
               "  --threads N   threads for the tiling, 1 to %ld (default: the CPUs this\n"
               "                process may run on); never more than the chunks\n"
               "  --format F    text (default): a table; json: one JSON object with the\n"
               "                same figures and the seconds of each step\n"
               "  --arrays      tile into the array form (TilingArrays) rather than the maps\n"
               "                (Tiling): the same figures in less than half the memory,\n"
               "                which large sides need (side 256: about 2.2 GB at the peak,\n"
               "                against 5.3 GB for the maps)\n"
               "  --version     the program's name and the library's version\n"
               "  -h, --help    this text\n",
               program, kMaxSide, kDefaultSide, kMaxThreads);
}

// A wrong argument: what was wrong, the usage line, exit status 2.
[[noreturn]] void refuse(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::fprintf(stderr,
               "usage: %s [SIDE] [--threads N] [--format text|json] [--arrays]   (--help for "
               "more)\n",
               program);
  std::exit(2);
}

// The whole number `text` from `low` to `high` for the argument `name`, or
// the refusal that says why it is not one. Only decimal digits, with a
// leading '-' for a number out of range, are read: no sign '+', no spaces,
// nothing after the digits ("8x"), no base prefix.
long parseNumber(const char* program, const char* name, const char* text, long low, long high) {
  const std::string given = std::string(name) + " '" + text + "'";
  const char* digits = text[0] == '-' ? text + 1 : text;
  if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) {
    refuse(program, given + " is not a whole number");
  }
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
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

// The value of the option `name` at argv[k], given as "NAME=VALUE" or as
// "NAME VALUE" (then k moves past it); null when argv[k] is another
// argument. An option without its value is refused.
const char* optionValue(const char* program, const char* name, int argc, char** argv, int& k) {
  const std::size_t length = std::strlen(name);
  const char* arg = argv[k];
  if (std::strncmp(arg, name, length) != 0 || (arg[length] != '\0' && arg[length] != '=')) {
    return nullptr;
  }
  if (arg[length] == '=') {
    return arg + length + 1;
  }
  if (k + 1 >= argc) {
    refuse(program, std::string(name) + " needs a value");
  }
  return argv[++k];
}

Options parseOptions(int argc, char** argv, const char* program) {
  Options o;
  o.threads = usableCpus();
  bool sideGiven = false;
  for (int k = 1; k < argc; ++k) {
    const char* arg = argv[k];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      printUsage(stdout, program);
      std::exit(finishOutput(program));
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s %s\n", kProgram, VELMORA_VERSION);
      std::exit(finishOutput(program));
    }
    if (std::strcmp(arg, "--arrays") == 0) {
      o.arrays = true;
      continue;
    }
    if (const char* threads = optionValue(program, "--threads", argc, argv, k)) {
      o.threads = static_cast<unsigned>(parseNumber(program, "--threads", threads, 1, kMaxThreads));
    } else if (const char* format = optionValue(program, "--format", argc, argv, k)) {
      if (std::strcmp(format, "text") == 0) {
        o.format = Format::kText;
      } else if (std::strcmp(format, "json") == 0) {
        o.format = Format::kJson;
      } else {
        refuse(program, std::string("--format '") + format + "' must be text or json");
      }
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

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where a long run stands, on one terminal line per phase. It is fed
// (phase, done, total) as the library's progress hook is: the line of a
// phase is redrawn in place as `done` grows, and closed with the phase's
// time when another phase begins or `finish` is called. Within a phase the
// count shown never goes back, so the line never restarts under its label;
// a total of 0 means that the phase does not know its total, and the count
// alone is shown. A known total is redrawn only when its percentage moves,
// at most about 100 times a phase. With a null stream nothing is drawn.
// Not thread-safe: one call at a time, as the hook is called.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out) : out_(out) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { finish(); }

  void operator()(const char* phase, std::size_t done, std::size_t total) {
    if (out_ == nullptr) {
      return;
    }
    const bool first = !open_ || phase_ != phase;
    if (first) {
      finish();
      phase_ = phase;
      start_ = Clock::now();
      done_ = 0;
      width_ = 0;
      open_ = true;
    }
    const std::size_t shown = done_;
    done_ = std::max(done_, done);
    total_ = total;
    if (first || (done_ != shown && (total_ == 0 || percent(done_) != percent(shown)))) {
      draw(false);
    }
  }

  // Closes the open line, if any, with its last count and its time.
  void finish() {
    if (open_) {
      draw(true);
      open_ = false;
    }
  }

 private:
  std::size_t percent(std::size_t done) const { return total_ == 0 ? done : done * 100 / total_; }

  void draw(bool last) {
    char text[160];
    const int n = total_ == 0 ? std::snprintf(text, sizeof text, "\r%s: %zu", phase_.c_str(), done_)
                              : std::snprintf(text, sizeof text, "\r%s: %zu/%zu", phase_.c_str(),
                                              done_, total_);
    if (n < 0) {
      return;
    }
    // Spaces over what a longer text drawn before left, should the total shrink.
    std::fprintf(out_, "%s%*s", text, std::max(0, width_ - n), "");
    width_ = std::max(width_, n);
    if (last) {
      std::fprintf(out_, " in %.2f s\n", secondsSince(start_));
    }
    std::fflush(out_);
  }

  std::FILE* out_;
  bool open_ = false;
  std::string phase_;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  int width_ = 0;  // the longest text drawn on the open line
  Clock::time_point start_{};
};

// The memory a run takes at its peak, roughly, per stored crossing point
// (three per cell): the maps' nodes, or the arrays' rows and the counts of
// their parts.
constexpr double kMapsBytesPerPoint = 100.0;
constexpr double kArraysBytesPerPoint = 45.0;

// Warns before a run that takes long or needs much memory, and tells how to
// run in less. The figures are rough: about 3 ns per probe of the maps on
// one core of a current x86-64 machine (the arrays probe only the pairs
// that can cross).
void warnIfLarge(int side, bool arrays) {
  const double probes = 2.0 * side * side * static_cast<double>(side) * side;
  const double seconds = probes * 3e-9;
  const double points = 3.0 * side * side * static_cast<double>(side);
  const double gib = points * (arrays ? kArraysBytesPerPoint : kMapsBytesPerPoint) / (1 << 30);
  if (arrays) {
    if (gib > 1.0) {
      std::fprintf(stderr, "side %d: about %.1f GiB of memory for the arrays\n", side, gib);
    }
  } else if (seconds > 5.0 || gib > 1.0) {
    std::fprintf(stderr,
                 "side %d: %.2g probes, roughly %.0f s on one core, and about %.1f GiB of "
                 "memory for the maps (--arrays: the same figures in about %.1f GiB)\n",
                 side, probes, seconds, gib, points * kArraysBytesPerPoint / (1 << 30));
  }
}

// What a run found, for either format.
struct Report {
  int side = 0;
  std::size_t registered = 0;
  std::size_t repeated = 0;
  std::size_t illFormed = 0;
  unsigned long long probes = 0;
  unsigned threads = 0;
  std::size_t chunks = 0;
  std::size_t points = 0;
  std::size_t cells = 0;
  std::size_t tripleCells = 0;
  bool arrays = false;                         // found as arrays rather than maps
  const Velmora::GeomWire* chosen = nullptr;   // the x-wire through the middle
  std::vector<Velmora::GeomCell> chosenCells;  // its cells, in the order found, with their numbers
  double layTime = 0, registerTime = 0, tileTime = 0, countTime = 0;
};

void printText(const Report& r) {
  std::printf("%-26s %12d  positions along each axis\n", "lattice side", r.side);
  std::printf("%-26s %12zu  one copy per lattice wire, %d x %d along each axis\n",
              "wires registered", r.registered, r.side, r.side);
  std::printf(
      "%-26s %12zu  %zu repeating a registered wire, %zu ill-formed (no zero, or negative)\n",
      "wires refused", r.repeated + r.illFormed, r.repeated, r.illFormed);
  if (r.arrays) {
    std::printf(
        "%-26s %12llu  pairs tested: each x-wire with the y-wires at its z and the z-wires "
        "at its y\n",
        "probes made", r.probes);
  } else {
    std::printf("%-26s %12llu  pairs tested: each x-wire with each y-wire and z-wire\n",
                "probes made", r.probes);
  }
  std::printf("%-26s %12u  in %zu chunks of the x-wires, each written in place\n", "threads",
              r.threads, r.chunks);
  if (r.arrays) {
    std::printf("%-26s %12s  TilingArrays: the same result in compressed rows\n", "result form",
                "arrays");
  }
  std::printf("%-26s %12zu  each cell's point once per wire through it\n", "crossing points stored",
              r.points);
  std::printf("%-26s %12zu  distinct lattice points where wires cross\n", "cells", r.cells);
  std::printf("%-26s %12zu  cells crossed by one wire of each axis\n", "cells where 3 wires meet",
              r.tripleCells);
  std::printf("%-26s %12.3f  laying %.3f, registering %.3f, tiling %.3f, counting %.3f\n",
              "seconds", r.layTime + r.registerTime + r.tileTime + r.countTime, r.layTime,
              r.registerTime, r.tileTime, r.countTime);

  std::printf("\ncells on x-wire (%d, %d, %d), in the order found:\n", r.chosen->x, r.chosen->y,
              r.chosen->z);
  for (const Velmora::GeomCell& cell : r.chosenCells) {
    std::printf("  cell %-6d at (%d, %d, %d)\n", cell.index, cell.x, cell.y, cell.z);
  }
}

// One JSON object; every value is a number but the program's name and
// version, which need no escaping.
void printJson(const Report& r) {
  std::printf("{\"program\": \"%s\", \"version\": \"%s\",\n", kProgram, VELMORA_VERSION);
  std::printf(" \"side\": %d, \"threads\": %u, \"chunks\": %zu,%s\n", r.side, r.threads, r.chunks,
              r.arrays ? " \"form\": \"arrays\"," : "");
  std::printf(
      " \"wires\": %zu, \"wires_refused\": %zu, \"wires_repeated\": %zu, "
      "\"wires_ill_formed\": %zu,\n",
      r.registered, r.repeated + r.illFormed, r.repeated, r.illFormed);
  std::printf(
      " \"probes\": %llu, \"crossing_points\": %zu, \"cells\": %zu, \"cells_3_wires\": %zu,\n",
      r.probes, r.points, r.cells, r.tripleCells);
  std::printf(
      " \"seconds\": {\"lay\": %.6f, \"register\": %.6f, \"tile\": %.6f, \"count\": %.6f, "
      "\"total\": %.6f},\n",
      r.layTime, r.registerTime, r.tileTime, r.countTime,
      r.layTime + r.registerTime + r.tileTime + r.countTime);
  std::printf(" \"middle_x_wire\": {\"id\": %d, \"x\": %d, \"y\": %d, \"z\": %d, \"cells\": [",
              r.chosen->ident, r.chosen->x, r.chosen->y, r.chosen->z);
  const char* separator = "";
  for (const Velmora::GeomCell& cell : r.chosenCells) {
    std::printf("%s\n  {\"index\": %d, \"x\": %d, \"y\": %d, \"z\": %d}", separator, cell.index,
                cell.x, cell.y, cell.z);
    separator = ",";
  }
  std::printf("]}}\n");
}

int run(const Options& options) {
  using namespace Velmora;
  const int side = options.side;
  warnIfLarge(side, options.arrays);
  Report report;
  report.side = side;
  report.arrays = options.arrays;

  // The wires of a full lattice: for every pair of positions (a, b), one wire
  // along each axis. The caller owns the wires; the tiling only points at them.
  Clock::time_point start = Clock::now();
  std::vector<GeomWire> xWires, yWires, zWires;
  int ident = 0;
  for (int a = 1; a <= side; ++a) {
    for (int b = 1; b <= side; ++b) {
      xWires.emplace_back(ident++, 0, a, b);
      yWires.emplace_back(ident++, a, 0, b);
      zWires.emplace_back(ident++, a, b, 0);
    }
  }
  report.layTime = secondsSince(start);

  // The registry keeps one copy per lattice wire and refuses ill-formed
  // wires; a repeat and two bad wires are offered to show it.
  start = Clock::now();
  GeomDataSource source;
  std::size_t offered = 0;
  const auto offer = [&](const GeomWire& w) {
    source.add_wire(w);
    ++offered;
    report.illFormed += w.is_well_formed() ? 0U : 1U;
  };
  for (const auto* list : {&xWires, &yWires, &zWires}) {
    for (const GeomWire& w : *list) {
      offer(w);
    }
  }
  offer(GeomWire(ident++, 0, 1, 1));   // the same lattice wire as the first x-wire
  offer(GeomWire(ident++, 1, 2, 3));   // no zero coordinate: ill-formed
  offer(GeomWire(ident++, 0, -1, 3));  // negative coordinate: ill-formed
  report.registered = source.get_wires().size();
  report.repeated = offered - report.registered - report.illFormed;
  report.registerTime = secondsSince(start);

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
  report.chunks =
      std::min(xWires.size(), options.threads == 1 ? 1 : 4 * std::size_t{options.threads});
  report.threads = static_cast<unsigned>(std::min<std::size_t>(options.threads, report.chunks));
  start = Clock::now();
  ProgressLine line(isatty(2) != 0 ? stderr : nullptr);
  // The library reports each phase from done = 0 to its total, one call at
  // a time, on whichever thread finished a piece.
  const ProgressHook progress = [&line](const Velmora::Progress& p) {
    line(p.phase, p.done, p.total);
    return true;
  };
  const TaskExecutor executor = Velmora::executorOnThreads(report.threads);
  report.chosen = &xWires[xWires.size() / 2];
  if (options.arrays) {
    const TilingArrays arrays = tileArrays(source, pointers(xWires), pointers(yWires),
                                           pointers(zWires), report.chunks, executor, progress);
    line.finish();
    report.tileTime = secondsSince(start);

    start = Clock::now();
    // The pairs that the index offers: for each x-wire (0, y, z), the
    // y-wires at its z and the z-wires at its y.
    std::map<int, unsigned long long> yWiresAtZ, zWiresAtY;
    for (const GeomWire& w : yWires) {
      ++yWiresAtZ[w.z];
    }
    for (const GeomWire& w : zWires) {
      ++zWiresAtY[w.y];
    }
    for (const GeomWire& w : xWires) {
      report.probes += yWiresAtZ[w.z] + zWiresAtY[w.y];
    }
    for (const TilingArrays::List& list : arrays.lists) {
      report.points += list.points.size();
    }
    for (std::size_t k = 0; k < arrays.cells.size(); ++k) {
      if (arrays.cellWireOffsets[k + 1] - arrays.cellWireOffsets[k] == 3) {
        ++report.tripleCells;
      }
    }
    report.cells = arrays.cells.size();
    const TilingArrays::List& first = arrays.lists[0];
    const std::size_t at = xWires.size() / 2;
    for (std::int64_t i = first.cellOffsets[at]; i < first.cellOffsets[at + 1]; ++i) {
      const std::int32_t k = first.cells[static_cast<std::size_t>(i)];
      const Coordinates& c = arrays.cells[static_cast<std::size_t>(k)];
      report.chosenCells.emplace_back(c.x, c.y, c.z);
      report.chosenCells.back().set_index(k);
    }
    report.countTime = secondsSince(start);
  } else {
    const Tiling tiling = tileInChunks(source, pointers(xWires), pointers(yWires), pointers(zWires),
                                       report.chunks, executor, progress);
    line.finish();
    report.tileTime = secondsSince(start);

    start = Clock::now();
    report.probes =
        static_cast<unsigned long long>(xWires.size()) * (yWires.size() + zWires.size());
    for (const auto* map : {&tiling.get_firstWirePoints(), &tiling.get_secondWirePoints(),
                            &tiling.get_thirdWirePoints()}) {
      for (const auto& entry : *map) {
        report.points += entry.second.size();
      }
    }
    for (const auto& entry : tiling.get_cellToWires()) {
      if (entry.second.size() == 3) {
        ++report.tripleCells;
      }
    }
    report.cells = tiling.get_cells().size();
    for (const GeomCell* cell : tiling.get_wireToCells().at(report.chosen)) {
      report.chosenCells.emplace_back(cell->x, cell->y, cell->z);
      report.chosenCells.back().set_index(cell->index);
    }
    report.countTime = secondsSince(start);
  }

  if (options.format == Format::kJson) {
    printJson(report);
  } else {
    printText(report);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = programName(argc, argv);
  const Options options = parseOptions(argc, argv, program);
  try {
    const int status = run(options);
    return status != 0 ? status : finishOutput(program);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory for a lattice of side %d\n", program, options.side);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s: cannot start %u threads: %s\n", program, options.threads,
                 e.code().message().c_str());
  }
  return 1;
}
