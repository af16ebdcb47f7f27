// harness.cpp - kvrsig-bench: the time of every exported call of one or more
// builds of the library, against the floor (libkvrsig-floor.so), all in one
// process, in random interleaved order.
//
//   kvrsig-bench [--workload sound|out-of-range|both] [--values 1024|65536]
//                [--rounds N] [--one-location] [--table] [--pairs] [LIBRARY.so...]
//
// Without a library it measures the one built beside it (or
// KVRSIG_BENCH_LIBRARY). Comparing two builds in two processes compares two
// placements as much as two builds: ASLR and the state of the machine move
// single pairs by 10 to 30 %. Here every build meets the same slow phases and
// the same floor, and every call is made from the same loop at the same
// address, through a pointer from dlsym, as a host makes it.
//
// For each build and workload it prints the median, mean and worst ratio to
// the floor over the 42 type-and-direction pairs and how many lie above 1.25
// and 2.0, then the other calls, and the state its copy met (below). With two
// builds or more, each later build's
// time over the first build's, per pair: the median over the 42 pairs of a
// workload and over all pairs of both. --table adds every ratio; --pairs
// prints one line per pair and build for scripts (bench/side-by-side.sh).
//
// By default every call has a result and quality location of its own.
// --one-location passes one result and one quality word for all calls and
// sets the quality to 0x00C0 before each, as a host does that converts into
// a few words on its stack. --values takes the calls' values from a table of
// that many (workload.h). Times are medians of the rounds (61 by default) of
// 32,768 calls each (65,536 with the longest table: every value once).
//
// A loaded copy of a library meets one of two states and keeps it for the
// process: its binary-count reads take 8 or 9 cycles where the floor takes
// 7, the same build's copies in one process need not agree, and nothing
// outside the copy (load, core, time, address layout) decides which. So a
// copy's figures are only comparable with its state named: each build's
// line "state" gives the median of its five never-flagged count reads over
// the floor and the state it names. bench/side-by-side.sh takes each pair's
// least figure over many processes, and compares builds by the median of
// in-process ratios, never by one copy's state.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kvrsig.h"
#include "workload.h"

namespace kvrsig_bench {
namespace {

constexpr uint32_t kCallsPerMeasurement = 32 * 1024;
constexpr uint32_t kPairs = 2 * SIGCOND_COUNT;

// The median of the five binary-count reads whose sound words are never
// flagged over the floor: 8/7 (1.14) in a copy's quick state, 9/7 (1.29) in
// its slow one; the state's name is the side of the midpoint it falls on.
constexpr SigCondType kStateTypes[] = {SIGCOND_12BN, SIGCOND_13BN, SIGCOND_15BN, SIGCOND_8BN,
                                       SIGCOND_REG};
constexpr double kSlowStateAbove = 8.5 / 7;
const char* StateName(double countReadsOverFloor) {
  return countReadsOverFloor > kSlowStateAbove ? "slow" : "quick";
}

// The values of the measurement under way, the results and the quality
// words at offsets whose low 12 address bits differ, so that no store waits
// on a load of a later call that only looks alike to the processor (4K
// aliasing). Left to malloc, that happened or not from one run to the next.
// Every table is a multiple of 4 KiB long, so that the offsets hold for
// every length of table used.
struct alignas(4096) Locations {
  bool one = false;
  uint32_t values = kValues;  // in use, of each table
  int passes = kCallsPerMeasurement / kValues;
  std::array<uint32_t, kMostValues> raw{};
  std::array<float, kMostValues> eng{};
  alignas(4096) std::array<char, 1024> gap1{};
  std::array<float, kMostValues> engResults{};
  std::array<int32_t, kMostValues> rawResults{};
  alignas(4096) std::array<char, 3072> gap2{};
  std::array<uint16_t, kMostValues> quality{};
  float engResult = 0;
  int32_t rawResult = 0;
  uint16_t oneQuality = 0;
};

Locations g_at;

void Place(const std::vector<uint32_t>& raw) { std::copy(raw.begin(), raw.end(), g_at.raw.begin()); }
void Place(const std::vector<float>& eng) { std::copy(eng.begin(), eng.end(), g_at.eng.begin()); }

// The loops stay out of line and shared by every build and the floor, so
// that all calls are made from the same code at the same addresses.
[[gnu::noinline]] void CallInput(InputFn fn, SigCondType type, uint32_t rawFormat) {
  const uint32_t* raw = g_at.raw.data();
  for (int pass = 0; pass < g_at.passes; ++pass) {
    if (g_at.one) {
      for (uint32_t i = 0; i < g_at.values; ++i) {
        g_at.oneQuality = 0x00C0;
        fn(type, kEguLow, kEguSpan, raw[i], &g_at.engResult, rawFormat, &g_at.oneQuality);
      }
    } else {
      for (uint32_t i = 0; i < g_at.values; ++i)
        fn(type, kEguLow, kEguSpan, raw[i], &g_at.engResults[i], rawFormat, &g_at.quality[i]);
    }
  }
}
[[gnu::noinline]] void CallOutput(OutputFn fn, SigCondType type, uint32_t rawFormat) {
  for (int pass = 0; pass < g_at.passes; ++pass) {
    if (g_at.one) {
      for (uint32_t i = 0; i < g_at.values; ++i) {
        g_at.oneQuality = 0x00C0;
        fn(type, kEguLow, kEguSpan, g_at.eng[i], &g_at.rawResult, rawFormat, &g_at.oneQuality);
      }
    } else {
      for (uint32_t i = 0; i < g_at.values; ++i)
        fn(type, kEguLow, kEguSpan, g_at.eng[i], &g_at.rawResults[i], rawFormat,
           &g_at.quality[i]);
    }
  }
}

// The catalogue calls, kCallsPerMeasurement each.
[[gnu::noinline]] void CallParse(const Library& library) {
  SigCondType type = 0;
  for (uint32_t n = 0; n < kCallsPerMeasurement; ++n) library.parse(kCodes[n % SIGCOND_COUNT], &type);
}
[[gnu::noinline]] void CallDisplay(const Library& library) {
  char code[SIGCOND_CODE_CAPACITY];
  char desc[SIGCOND_DESC_CAPACITY];
  for (uint32_t n = 0; n < kCallsPerMeasurement; ++n) {
    uint32_t codeLen = sizeof code, descLen = sizeof desc;
    library.display(n % SIGCOND_COUNT, code, &codeLen, desc, &descLen);
  }
}
[[gnu::noinline]] void CallEnumeration(const Library& library) {
  char code[SIGCOND_CODE_CAPACITY];
  char desc[SIGCOND_DESC_CAPACITY];
  for (uint32_t n = 0; n < kCallsPerMeasurement / 22; ++n) {  // 22 calls each
    uint32_t codeLen = sizeof code, descLen = sizeof desc;
    int32_t rc = library.getFirst(code, &codeLen, desc, &descLen);
    while (rc != SC_NO_MORE) {
      codeLen = sizeof code;
      descLen = sizeof desc;
      rc = library.getNext(code, &codeLen, desc, &descLen);
    }
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One thing to time: `prepare` puts its values in place, untimed; `run`
// makes g_at.passes x g_at.values calls (the catalogue calls
// kCallsPerMeasurement, an enumeration the whole ones that fit).
struct Case {
  std::string name;
  size_t build;  // index into the builds; the floor counts as build 0
  std::function<void()> prepare;
  std::function<void()> run;
  std::vector<double> ns;
};

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--workload sound|out-of-range|both] [--values 1024|65536] [--rounds N] "
               "[--one-location] [--table] [--pairs] [LIBRARY.so...]\n",
               program);
  return 2;
}

}  // namespace
}  // namespace kvrsig_bench

int main(int argc, char** argv) {
  using namespace kvrsig_bench;
  bool table = false, pairs = false;
  int rounds = 61;
  std::vector<Workload> workloads(std::begin(kWorkloads), std::end(kWorkloads));
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--one-location") {
      g_at.one = true;
    } else if (arg == "--table") {
      table = true;
    } else if (arg == "--pairs") {
      pairs = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 100000) {
        std::fprintf(stderr, "%s: --rounds takes a number from 1 to 100000, not \"%s\"\n",
                     argv[0], argv[i]);
        return 2;
      }
      rounds = static_cast<int>(n);
    } else if (arg == "--values" && i + 1 < argc) {
      const std::string n = argv[++i];
      if (n != "1024" && n != "65536") {
        std::fprintf(stderr, "%s: --values takes 1024 or 65536, not \"%s\"\n", argv[0], n.c_str());
        return 2;
      }
      g_at.values = static_cast<uint32_t>(std::stoul(n));
      g_at.passes = static_cast<int>(std::max(uint32_t{1}, kCallsPerMeasurement / g_at.values));
    } else if (arg == "--workload" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == "sound") {
        workloads = {Workload::kSound};
      } else if (name == "out-of-range") {
        workloads = {Workload::kOutOfRange};
      } else if (name != "both") {
        std::fprintf(stderr, "%s: no workload \"%s\"\n", argv[0], name.c_str());
        return Usage(argv[0]);
      }
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
      return Usage(argv[0]);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) paths.push_back(DefaultLibraryPath());
  std::vector<Library> builds;
  for (size_t b = 0; b < paths.size(); ++b) builds.push_back(LoadOrExit(paths[b], b > 0));
  const InputFn floor = LoadFloor();
  // Not the floor, but the yardstick of the square-root inputs (floor.cpp).
  const InputFn floorSquareRoot = LoadFloor(true);

  // The values of every workload, made once.
  const uint32_t n = g_at.values;
  struct Values {
    std::array<std::vector<uint32_t>, SIGCOND_COUNT> raw;
    std::vector<float> eng;
  };
  std::vector<Values> values(workloads.size());
  for (size_t w = 0; w < workloads.size(); ++w) {
    for (SigCondType type = 0; type < SIGCOND_COUNT; ++type)
      values[w].raw[type] = RawValues(type, workloads[w], 1, n);
    values[w].eng = EngValues(workloads[w], 1, n);
  }
  const auto sound12 = RawValues(SIGCOND_12BN, Workload::kSound, 1, n);
  const auto soundEng = EngValues(Workload::kSound, 1, n);

  // Case 0 is the floor (the counts of a sound 12-bit point, as it divides
  // by 4095), case 1 the square-root yardstick; then per build and workload the 21 inputs and 21 outputs; then
  // per build the other calls.
  std::vector<Case> cases;
  cases.push_back({"floor", 0, [&] { Place(sound12); },
                   [&] { CallInput(floor, SIGCOND_12BN, 0); }, {}});
  const auto soundSqr = RawValues(SIGCOND_SQR, Workload::kSound, 1, n);
  cases.push_back({"square-root yardstick", 0, [&] { Place(soundSqr); },
                   [&] { CallInput(floorSquareRoot, SIGCOND_SQR, 0); }, {}});
  const size_t firstPair = cases.size();
  for (size_t b = 0; b < builds.size(); ++b) {
    for (size_t w = 0; w < workloads.size(); ++w) {
      for (uint32_t p = 0; p < kPairs; ++p) {
        const auto type = static_cast<SigCondType>(p % SIGCOND_COUNT);
        const Library& lib = builds[b];
        const Values& v = values[w];
        if (p < SIGCOND_COUNT) {
          cases.push_back({"in", b, [&v, type] { Place(v.raw[type]); },
                           [&lib, type] { CallInput(lib.input, type, 0); }, {}});
        } else {
          cases.push_back({"out", b, [&v] { Place(v.eng); },
                           [&lib, type] { CallOutput(lib.output, type, 0); }, {}});
        }
      }
    }
  }
  const size_t firstOther = cases.size();
  const uint32_t linFormats[] = {RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT};
  const char* linNames[] = {"s16", "u32", "s32"};
  std::array<std::vector<uint32_t>, 3> linRaw;
  for (size_t f = 0; f < 3; ++f) linRaw[f] = LinearRawValues(linFormats[f], 1, n);
  const auto setSound12 = [&] { Place(sound12); };
  const auto setSoundEng = [&] { Place(soundEng); };
  for (size_t b = 0; b < builds.size(); ++b) {
    const Library& lib = builds[b];
    for (size_t f = 0; f < 3; ++f) {
      const uint32_t format = linFormats[f];
      const auto* raw = &linRaw[f];
      cases.push_back({std::string("in/Lin/") + linNames[f], b, [raw] { Place(*raw); },
                       [&lib, format] { CallInput(lib.input, SIGCOND_LIN, format); }, {}});
      cases.push_back({std::string("out/Lin/") + linNames[f], b, setSoundEng,
                       [&lib, format] { CallOutput(lib.output, SIGCOND_LIN, format); }, {}});
    }
    cases.push_back({"in/unknown", b, setSound12,
                     [&lib] { CallInput(lib.input, SIGCOND_COUNT, 0); }, {}});
    cases.push_back({"out/unknown", b, setSoundEng,
                     [&lib] { CallOutput(lib.output, SIGCOND_COUNT, 0); }, {}});
    cases.push_back({"parse, each code", b, [] {}, [&lib] { CallParse(lib); }, {}});
    cases.push_back({"display, each type", b, [] {}, [&lib] { CallDisplay(lib); }, {}});
    cases.push_back({"enumeration, per call", b, [] {}, [&lib] { CallEnumeration(lib); }, {}});
  }

  const auto measure = [&](Case& c) {
    c.prepare();
    const auto start = std::chrono::steady_clock::now();
    c.run();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    const double calls = c.name.starts_with("enumeration") ? kCallsPerMeasurement / 22 * 22.0
                         : c.name.starts_with("parse") || c.name.starts_with("display")
                             ? double{kCallsPerMeasurement}
                             : g_at.passes * static_cast<double>(g_at.values);
    return took.count() / calls;
  };
  std::vector<size_t> order(cases.size());
  std::iota(order.begin(), order.end(), size_t{0});
  for (Case& c : cases) measure(c);  // warm every path once
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t c : order) cases[c].ns.push_back(measure(cases[c]));
  }

  const double floorNs = Median(cases[0].ns);
  std::printf("floor %.2f ns per call (%s, %u values), %d rounds; square-root yardstick %.2f ns "
              "(%.2f)\n",
              floorNs, g_at.one ? "one result and quality location" : "a location per call",
              g_at.values, rounds, Median(cases[1].ns), Median(cases[1].ns) / floorNs);
  const auto pairNs = [&](size_t b, size_t w, uint32_t p) {
    return Median(cases[firstPair + (b * workloads.size() + w) * kPairs + p].ns);
  };
  const auto summary = [](const std::vector<double>& ratios) {
    const double mean = std::accumulate(ratios.begin(), ratios.end(), 0.0) /
                        static_cast<double>(ratios.size());
    const auto above = [&](double limit) {
      return std::count_if(ratios.begin(), ratios.end(), [&](double r) { return r > limit; });
    };
    std::printf("median %.2f  mean %.2f  worst %.2f  above 1.25: %td  above 2.0: %td", Median(ratios),
                mean, *std::max_element(ratios.begin(), ratios.end()), above(1.25), above(2.0));
  };
  const auto printTable = [](const std::vector<double>& ratios) {
    for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
      std::printf("  %-4s %.2f / %.2f%s", kCodes[type], ratios[type], ratios[SIGCOND_COUNT + type],
                  type % 7 == 6 ? "\n" : "");
    }
  };

  // The state of build b's copy, from the first workload measured (the sound
  // one, unless only the other was asked for).
  const auto countReadsOverFloor = [&](size_t b) {
    std::vector<double> reads;
    for (SigCondType type : kStateTypes) reads.push_back(pairNs(b, 0, type) / floorNs);
    return Median(reads);
  };

  for (size_t b = 0; b < builds.size(); ++b) {
    std::printf("\n%s: %s state (count reads %.3f of the floor)\n", paths[b].c_str(),
                StateName(countReadsOverFloor(b)), countReadsOverFloor(b));
    for (size_t w = 0; w < workloads.size(); ++w) {
      std::vector<double> ratios;
      for (uint32_t p = 0; p < kPairs; ++p) ratios.push_back(pairNs(b, w, p) / floorNs);
      std::printf("  %-12s / floor: ", NameOf(workloads[w]));
      summary(ratios);
      std::printf("\n");
      if (table) printTable(ratios);
    }
    std::printf("  other calls, ns (/ floor):");
    for (size_t c = firstOther; c < cases.size(); ++c) {
      if (cases[c].build != b) continue;
      const double ns = Median(cases[c].ns);
      std::printf("%s %s %.2f (%.2f)", c == firstOther || cases[c - 1].build != b ? "" : ",",
                  cases[c].name.c_str(), ns, ns / floorNs);
    }
    std::printf("\n");
  }

  for (size_t b = 1; b < builds.size(); ++b) {
    std::printf("\n%s over %s, per pair\n", paths[b].c_str(), paths[0].c_str());
    std::vector<double> all;
    for (size_t w = 0; w < workloads.size(); ++w) {
      std::vector<double> ratios;
      for (uint32_t p = 0; p < kPairs; ++p) ratios.push_back(pairNs(b, w, p) / pairNs(0, w, p));
      all.insert(all.end(), ratios.begin(), ratios.end());
      std::printf("  %-12s: ", NameOf(workloads[w]));
      summary(ratios);
      std::printf("\n");
      if (table) printTable(ratios);
    }
    std::printf("  all %zu pairs: median %.3f\n", all.size(), Median(all));
  }

  if (pairs) {
    for (size_t b = 0; b < builds.size(); ++b)
      std::printf("state %zu %s %.4f %s\n", b, StateName(countReadsOverFloor(b)),
                  countReadsOverFloor(b), NameOf(workloads[0]));
    for (size_t b = 0; b < builds.size(); ++b)
      for (size_t w = 0; w < workloads.size(); ++w)
        for (uint32_t p = 0; p < kPairs; ++p)
          std::printf("pair %zu %s %s %s %.4f %.4f %.4f\n", b, NameOf(workloads[w]),
                      kCodes[p % SIGCOND_COUNT], p < SIGCOND_COUNT ? "in" : "out",
                      pairNs(b, w, p), pairNs(b, w, p) / floorNs,
                      pairNs(b, w, p) / pairNs(0, w, p));
  }
  return 0;
}
