// interleaved.cpp - kvrsig-bench-interleaved: several builds of the library
// against one floor, all 42 type-and-direction pairs of every build measured
// in one process, in random interleaved order.
//
//   kvrsig-bench-interleaved [--one-location] [--table] LIBRARY.so...
//
// Comparing two builds in two processes compares two placements as much as
// two builds: ASLR and the state of the machine move single pairs by 10 to
// 30 %. Here every build meets the same slow phases and the same floor.
//
// By default every call has a result and quality location of its own, as
// in kvrsig-bench. --one-location passes one result and one quality word
// for all calls and sets the quality to 0x00C0 before each, as a host does
// that converts into a few words on its stack.
//
// Per build it prints the median, mean and worst ratio to the floor over the
// 42 pairs and how many lie above 1.25 and 2.0; --table adds every ratio.
// Times are medians of 31 rounds of 32 x 1024 calls each.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kvrsig.h"
#include "workload.h"

namespace kvrsig_bench {
namespace {

constexpr int kRounds = 31;
constexpr int kPasses = 32;  // over the kValues values, per measurement
constexpr int kPairs = 2 * SIGCOND_COUNT;

struct Build {
  std::string path;
  InputFn input;
  OutputFn output;
};

// The values of the measurement under way, the results and the quality
// words at offsets whose low 12 address bits differ (as kvrsig-bench's
// Arena does), so that no store waits on a load of a later call that only
// looks alike to the processor (4K aliasing).
struct alignas(4096) Locations {
  bool one = false;
  std::array<uint32_t, kValues> raw{};
  std::array<float, kValues> eng{};
  alignas(4096) std::array<char, 1024> gap1{};
  std::array<float, kValues> engResults{};
  std::array<int32_t, kValues> rawResults{};
  alignas(4096) std::array<char, 3072> gap2{};
  std::array<uint16_t, kValues> quality{};
  float engResult = 0;
  int32_t rawResult = 0;
  uint16_t oneQuality = 0;
};

Locations g_at;
std::array<std::array<uint32_t, kValues>, SIGCOND_COUNT> g_raw;

// The loops stay out of line and shared by every build and the floor, so
// that all calls are made from the same code at the same addresses.
[[gnu::noinline]] void CallInput(InputFn fn, SigCondType type) {
  const uint32_t* raw = g_at.raw.data();
  for (int pass = 0; pass < kPasses; ++pass) {
    if (g_at.one) {
      for (uint32_t i = 0; i < kValues; ++i) {
        g_at.oneQuality = 0x00C0;
        fn(type, kEguLow, kEguSpan, raw[i], &g_at.engResult, 0, &g_at.oneQuality);
      }
    } else {
      for (uint32_t i = 0; i < kValues; ++i)
        fn(type, kEguLow, kEguSpan, raw[i], &g_at.engResults[i], 0, &g_at.quality[i]);
    }
  }
}
[[gnu::noinline]] void CallOutput(OutputFn fn, SigCondType type) {
  for (int pass = 0; pass < kPasses; ++pass) {
    if (g_at.one) {
      for (uint32_t i = 0; i < kValues; ++i) {
        g_at.oneQuality = 0x00C0;
        fn(type, kEguLow, kEguSpan, g_at.eng[i], &g_at.rawResult, 0, &g_at.oneQuality);
      }
    } else {
      for (uint32_t i = 0; i < kValues; ++i)
        fn(type, kEguLow, kEguSpan, g_at.eng[i], &g_at.rawResults[i], 0, &g_at.quality[i]);
    }
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace
}  // namespace kvrsig_bench

int main(int argc, char** argv) {
  using namespace kvrsig_bench;
  bool table = false;
  std::vector<Build> builds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-location") == 0) {
      g_at.one = true;
    } else if (std::strcmp(argv[i], "--table") == 0) {
      table = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s [--one-location] [--table] LIBRARY.so...\n", argv[0]);
      return 2;
    } else {
      Build build{argv[i], nullptr, nullptr};
      void* library = Open(argv[i]);
      Resolve(library, "InputSigCond32", build.input);
      Resolve(library, "OutputSigCond32", build.output);
      builds.push_back(build);
    }
  }
  if (builds.empty()) {
    std::fprintf(stderr, "usage: %s [--one-location] [--table] LIBRARY.so...\n", argv[0]);
    return 2;
  }
  const char* floorPath = std::getenv("KVRSIG_BENCH_FLOOR");
  InputFn floor = nullptr;
  Resolve(Open(floorPath != nullptr ? floorPath : KVRSIG_BENCH_FLOOR_PATH), "FloorSigCond32",
          floor);

  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) g_raw[type] = RawValues(type);
  g_at.eng = EngValues();

  // Case 0 is the floor; then each build's 21 inputs and 21 outputs.
  const size_t cases = 1 + kPairs * builds.size();
  const auto measure = [&](size_t c) {
    const auto pair = static_cast<SigCondType>(c == 0 ? SIGCOND_12BN : (c - 1) % kPairs);
    if (pair < SIGCOND_COUNT) g_at.raw = g_raw[pair];
    const auto start = std::chrono::steady_clock::now();
    if (c == 0) {
      CallInput(floor, SIGCOND_12BN);
    } else {
      const Build& build = builds[(c - 1) / kPairs];
      if (pair < SIGCOND_COUNT) {
        CallInput(build.input, pair);
      } else {
        CallOutput(build.output, pair - SIGCOND_COUNT);
      }
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / (kPasses * double{kValues});
  };

  std::vector<std::vector<double>> times(cases);
  std::vector<size_t> order(cases);
  std::iota(order.begin(), order.end(), size_t{0});
  for (size_t c = 0; c < cases; ++c) measure(c);  // warm every path once
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t c : order) times[c].push_back(measure(c));
  }

  const double floorNs = Median(times[0]);
  std::printf("floor %.2f ns per call (%s)\n", floorNs,
              g_at.one ? "one result and quality location" : "a location per call");
  for (size_t b = 0; b < builds.size(); ++b) {
    std::vector<double> ratios;
    for (int p = 0; p < kPairs; ++p) ratios.push_back(Median(times[1 + b * kPairs + p]) / floorNs);
    if (table) {
      for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
        std::printf("  %-4s %.2f / %.2f%s", kCodes[type], ratios[type],
                    ratios[SIGCOND_COUNT + type], type % 7 == 6 ? "\n" : "");
      }
    }
    const double mean = std::accumulate(ratios.begin(), ratios.end(), 0.0) / kPairs;
    const auto above = [&](double limit) {
      return std::count_if(ratios.begin(), ratios.end(), [&](double r) { return r > limit; });
    };
    std::printf("median %.2f  mean %.2f  worst %.2f  above 1.25: %td  above 2.0: %td  %s\n",
                Median(ratios), mean, *std::max_element(ratios.begin(), ratios.end()),
                above(1.25), above(2.0), builds[b].path.c_str());
  }
  return 0;
}
