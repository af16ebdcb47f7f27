// conversions_bench.cpp - kvrsig-bench: the cost of one call of each exported
// function, every conditioning type in both directions, measured against the
// floor (libkvrsig-floor.so) in the same run.
//
// Each benchmark iteration is one call through a dlsym pointer, on the next
// value of a table of 1024 realistic values, each call with its own result
// and quality location (see Arena for where they lie). The repetitions of all benchmarks run in random
// interleaved order, so a slow phase of the machine hits the floor and the
// conversions alike; the table at the end gives each pair's median time and
// its ratio to the floor's median.
//
//   kvrsig-bench [Google Benchmark flags]
//
// Without flags it runs 15 repetitions of 0.05 s each (about a minute).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvrsig.h"
#include "workload.h"

namespace kvrsig_bench {
namespace {

Api g_api;

struct InputCase {
  std::string name;
  SigCondType type;
  uint32_t rawFormat;
  std::array<uint32_t, kValues> raw;
};

// The values, results and quality words of a run, at fixed offsets in one
// page-aligned block: a store to a result then never shares its low 12
// address bits with a value loaded in the next few hundred calls, which
// would make the processor wait for it (4K aliasing). Left to malloc, that
// happened or not from one repetition to the next.
template <typename Value, typename Result>
struct Arena {
  static constexpr size_t kResultOffset = 4096 * 2 + 1024;
  static constexpr size_t kQualityOffset = 4096 * 4 + 3072;
  static constexpr size_t kSize = 4096 * 6;
  explicit Arena(const Value* source)
      : block(static_cast<unsigned char*>(std::aligned_alloc(4096, kSize))) {
    std::memcpy(block, source, sizeof(Value) * kValues);
    std::memset(block + kResultOffset, 0, sizeof(Result) * kValues);
    for (uint32_t i = 0; i < kValues; ++i) quality()[i] = 0x00C0u;
  }
  ~Arena() { std::free(block); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  const Value* values() const { return reinterpret_cast<const Value*>(block); }
  Result* results() { return reinterpret_cast<Result*>(block + kResultOffset); }
  uint16_t* quality() { return reinterpret_cast<uint16_t*>(block + kQualityOffset); }
  unsigned char* block;
};

void RunInput(benchmark::State& state, InputFn fn, const InputCase* c) {
  Arena<uint32_t, float> arena(c->raw.data());
  const uint32_t* raw = arena.values();
  float* results = arena.results();
  uint16_t* quality = arena.quality();
  const SigCondType type = c->type;
  const uint32_t rawFormat = c->rawFormat;
  uint32_t i = 0;
  for (auto _ : state) {
    fn(type, kEguLow, kEguSpan, raw[i], &results[i], rawFormat, &quality[i]);
    i = (i + 1) & (kValues - 1);
  }
  benchmark::DoNotOptimize(results);
  benchmark::DoNotOptimize(quality);
}

struct OutputCase {
  std::string name;
  SigCondType type;
  uint32_t rawFormat;
  std::array<float, kValues> eng;
};

void RunOutput(benchmark::State& state, OutputFn fn, const OutputCase* c) {
  Arena<float, int32_t> arena(c->eng.data());
  const float* eng = arena.values();
  int32_t* results = arena.results();
  uint16_t* quality = arena.quality();
  const SigCondType type = c->type;
  const uint32_t rawFormat = c->rawFormat;
  uint32_t i = 0;
  for (auto _ : state) {
    fn(type, kEguLow, kEguSpan, eng[i], &results[i], rawFormat, &quality[i]);
    i = (i + 1) & (kValues - 1);
  }
  benchmark::DoNotOptimize(results);
  benchmark::DoNotOptimize(quality);
}

// ParseSigCond over a list of codes, one code per call, in turn.
void RunParse(benchmark::State& state, std::vector<std::string> codes) {
  const ParseFn parse = g_api.parse;
  SigCondType type = 0;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse(codes[i].c_str(), &type));
    if (++i == codes.size()) i = 0;
  }
  benchmark::DoNotOptimize(type);
}

void RunDisplay(benchmark::State& state) {
  const DisplayFn display = g_api.display;
  char code[SIGCOND_CODE_CAPACITY];
  char desc[SIGCOND_DESC_CAPACITY];
  SigCondType type = 0;
  for (auto _ : state) {
    uint32_t codeLen = sizeof code;
    uint32_t descLen = sizeof desc;
    benchmark::DoNotOptimize(display(type, code, &codeLen, desc, &descLen));
    benchmark::ClobberMemory();
    if (++type == SIGCOND_COUNT) type = 0;
  }
}

// One iteration is a whole enumeration: GetFirstSigCond, then GetNextSigCond
// until SC_NO_MORE, 22 calls in all.
constexpr int kEnumerationCalls = 22;
void RunEnumeration(benchmark::State& state) {
  const EnumerateFn getFirst = g_api.getFirst;
  const EnumerateFn getNext = g_api.getNext;
  char code[SIGCOND_CODE_CAPACITY];
  char desc[SIGCOND_DESC_CAPACITY];
  for (auto _ : state) {
    uint32_t codeLen = sizeof code;
    uint32_t descLen = sizeof desc;
    int32_t rc = getFirst(code, &codeLen, desc, &descLen);
    while (rc != SC_NO_MORE) {
      codeLen = sizeof code;
      descLen = sizeof desc;
      rc = getNext(code, &codeLen, desc, &descLen);
    }
    benchmark::ClobberMemory();
  }
}

// Keeps the median time per iteration of every benchmark, for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const double ns = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      medians_[run.run_name.function_name] = ns;
    }
  }

  const std::map<std::string, double>& medians() const { return medians_; }

 private:
  static double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
  std::map<std::string, double> medians_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintTable(const std::map<std::string, double>& medians) {
  auto find = [&](const std::string& name) {
    const auto it = medians.find(name);
    return it == medians.end() ? std::nan("") : it->second;
  };
  const double floor = find("floor");
  if (!(floor > 0)) return;  // the floor was filtered out: no ratios

  std::printf("\nPer-call time, median over the repetitions; floor %.2f ns\n\n", floor);
  std::printf("| # | code | input ns | input / floor | output ns | output / floor |\n");
  std::printf("|---:|---|---:|---:|---:|---:|\n");
  std::vector<double> ratios;
  std::vector<std::string> above125, above200;
  std::string worstName;
  double worst = 0;
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    const std::string code = kCodes[type];
    const double in = find("in/" + code);
    const double out = find("out/" + code);
    std::printf("| %u | %s | %.2f | %.2f | %.2f | %.2f |\n", type, code.c_str(), in, in / floor,
                out, out / floor);
    for (const auto& [direction, ns] : {std::pair{"in", in}, std::pair{"out", out}}) {
      if (std::isnan(ns)) continue;
      const double ratio = ns / floor;
      const std::string name = code + " " + direction;
      ratios.push_back(ratio);
      if (ratio > 1.25) above125.push_back(name);
      if (ratio > 2.0) above200.push_back(name);
      if (ratio > worst) {
        worst = ratio;
        worstName = name;
      }
    }
  }
  if (ratios.empty()) return;
  double sum = 0;
  for (double r : ratios) sum += r;
  std::printf("\n%zu type/direction pairs: median ratio %.2f, mean %.2f, worst %.2f (%s)\n",
              ratios.size(), Median(ratios), sum / static_cast<double>(ratios.size()), worst,
              worstName.c_str());
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? std::string("none") : text;
  };
  std::printf("above 1.25: %zu (%s)\n", above125.size(), list(above125).c_str());
  std::printf("above 2.00: %zu (%s)\n", above200.size(), list(above200).c_str());

  std::printf("\nOther calls (ns per call)\n\n");
  for (const auto& [name, ns] : medians) {
    if (name == "floor" || name.rfind("in/", 0) == 0 || name.rfind("out/", 0) == 0) {
      if (name.find('/', name.find('/') + 1) == std::string::npos && name != "in/unknown" &&
          name != "out/unknown")
        continue;  // the 42 pairs and the floor are in the table above
    }
    if (name == "enumeration") {
      std::printf("  %-28s %7.2f  (%d calls: %.2f per call)\n", name.c_str(), ns,
                  kEnumerationCalls, ns / kEnumerationCalls);
    } else {
      std::printf("  %-28s %7.2f  (%.2f x floor)\n", name.c_str(), ns, ns / floor);
    }
  }
}

std::vector<InputCase> g_inputCases;
std::vector<OutputCase> g_outputCases;

void RegisterAll() {
  // Built first and never resized, so the registered pointers stay valid.
  const uint32_t linFormats[] = {RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT};
  const char* linNames[] = {"s16", "u32", "s32"};
  g_inputCases.reserve(SIGCOND_COUNT + 5);
  g_outputCases.reserve(SIGCOND_COUNT + 5);
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    g_inputCases.push_back({std::string("in/") + kCodes[type], type, 0, RawValues(type)});
    g_outputCases.push_back({std::string("out/") + kCodes[type], type, 0, EngValues()});
  }
  for (int f = 0; f < 3; ++f) {
    g_inputCases.push_back({std::string("in/Lin/") + linNames[f], SIGCOND_LIN, linFormats[f],
                            LinearRawValues(linFormats[f])});
    g_outputCases.push_back(
        {std::string("out/Lin/") + linNames[f], SIGCOND_LIN, linFormats[f], EngValues()});
  }
  g_inputCases.push_back({"in/unknown", SIGCOND_COUNT, 0, RawValues(SIGCOND_12BN)});
  g_outputCases.push_back({"out/unknown", SIGCOND_COUNT, 0, EngValues()});
  // The floor reads the counts of a 12-bit point, as it divides by 4095.
  static const InputCase floorCase{"floor", SIGCOND_12BN, 0, RawValues(SIGCOND_12BN)};

  benchmark::RegisterBenchmark(floorCase.name.c_str(), RunInput, g_api.floor, &floorCase);
  // The square-root yardstick reads the counts of an "SQR" point.
  static const InputCase rootCase{"floor/square root", SIGCOND_SQR, 0, RawValues(SIGCOND_SQR)};
  benchmark::RegisterBenchmark(rootCase.name.c_str(), RunInput, g_api.floorSquareRoot, &rootCase);
  for (const InputCase& c : g_inputCases)
    benchmark::RegisterBenchmark(c.name.c_str(), RunInput, g_api.input, &c);
  for (const OutputCase& c : g_outputCases)
    benchmark::RegisterBenchmark(c.name.c_str(), RunOutput, g_api.output, &c);

  std::vector<std::string> exact(kCodes, kCodes + SIGCOND_COUNT);
  benchmark::RegisterBenchmark("parse/each code", RunParse, exact);
  benchmark::RegisterBenchmark("parse/last code, lower case", RunParse,
                               std::vector<std::string>{"12cl"});
  benchmark::RegisterBenchmark("parse/unknown code", RunParse, std::vector<std::string>{"12B"});
  benchmark::RegisterBenchmark("display/each type", RunDisplay);
  benchmark::RegisterBenchmark("enumeration", RunEnumeration);
}

bool HasFlag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace
}  // namespace kvrsig_bench

int main(int argc, char** argv) {
  using namespace kvrsig_bench;
  g_api = LoadApi();

  // Defaults that make the table comparable from run to run; any flag given
  // on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string minTime = "--benchmark_min_time=0.05";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
    args.push_back(interleave.data());
  if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime.data());
  if (!HasFlag(argc, argv, "--benchmark_display_aggregates_only") &&
      !HasFlag(argc, argv, "--benchmark_report_aggregates_only"))
    args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RegisterAll();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter.medians());
  benchmark::Shutdown();
  return 0;
}
